// A real MariaDB server for tests: a fresh data folder made by mariadb-install-db, mariadbd on
// 127.0.0.1 with an ephemeral port, and a password-protected account with every privilege.
// The server dies with the process that started it, even when that process crashes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"

namespace testsupport {

class MariaDbServer {
 public:
  struct Options {
    // Parent of the private folder; empty means /dev/shm when present (no fsync cost), else TMPDIR.
    std::string base_dir;
    std::string buffer_pool = "16M";
  };

  // Fails with the server's own log when it cannot be started.
  static utils::Result<std::unique_ptr<MariaDbServer>> Start(const Options& options);
  static utils::Result<std::unique_ptr<MariaDbServer>> Start() { return Start(Options{}); }
  // The server of this test program, started on first use and stopped at exit.
  static utils::Result<MariaDbServer*> Shared();

  ~MariaDbServer();
  MariaDbServer(const MariaDbServer&) = delete;
  MariaDbServer& operator=(const MariaDbServer&) = delete;

  const std::string& host() const { return host_; }
  int port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  const std::string& dir() const { return dir_; }
  pid_t pid() const { return pid_; }

  // Runs statements (several allowed) as root over the server's socket.
  utils::Status Exec(const std::string& sql) const;
  // Rows of one query as root, each column as text ("NULL" for NULL).
  utils::Result<std::vector<std::vector<std::string>>> Query(const std::string& sql) const;

 private:
  MariaDbServer() = default;
  utils::Status Launch(const Options& options);
  void Stop();

  std::string dir_;
  std::string socket_;
  std::string host_ = "127.0.0.1";
  int port_ = 0;
  std::string user_ = "morvik";
  std::string password_;
  pid_t pid_ = -1;
};

}  // namespace testsupport
