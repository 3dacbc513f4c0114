// A real PostgreSQL server for tests: a fresh cluster made by initdb in a private folder, run by
// the unprivileged `postgres` system user on 127.0.0.1 with a free port, password logins (scram)
// only. The server dies with the process that started it, and its folder is removed when stopped.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"

namespace testsupport {

class PostgresServer {
 public:
  // The folder holding the server programs of the installed major version.
  static constexpr const char* kBinDir = "/usr/lib/postgresql/15/bin";

  // Fails with initdb's or the server's own log when it cannot be started. `base_dir` is the
  // parent of its private folder; empty means /dev/shm when present (no fsync cost), else TMPDIR.
  static utils::Result<std::unique_ptr<PostgresServer>> Start(const std::string& base_dir = "");
  // The server of this test program, started on first use and stopped at exit.
  static utils::Result<PostgresServer*> Shared();

  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  const std::string& host() const { return host_; }
  int port() const { return port_; }
  // A superuser that logs in with its password.
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  pid_t pid() const { return pid_; }

  // The folder of the cluster and its logs, owned by the server's system user.
  const std::string& dir() const { return dir_; }
  // Runs statements (several allowed) as the superuser in `database`.
  utils::Status Exec(const std::string& sql, const std::string& database = "postgres") const;
  // Rows of one query as the superuser in `database`, each column as text ("NULL" for NULL).
  utils::Result<std::vector<std::vector<std::string>>> Query(const std::string& sql,
                                                             const std::string& database = "postgres") const;

 private:
  PostgresServer() = default;
  utils::Status Launch();
  void Stop();

  std::string dir_;
  std::string host_ = "127.0.0.1";
  int port_ = 0;
  std::string user_ = "morvik";
  std::string password_;
  pid_t pid_ = -1;
};

// Makes <root>/15/bin with pg_dump, pg_dumpall and pg_restore that append one line per call to
// `log` ("<tool> PGPASSWORD=<value or unset> <arguments>") and then run the installed tool: a
// client root for the code under test that shows how the tools were called.
utils::Status MakeRecordingPgClients(const std::string& root, const std::string& log);

}  // namespace testsupport
