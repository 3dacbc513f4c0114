// A real SMTP server for mail tests: tests/smtp_server.py (aiosmtpd) started on loopback in plain,
// STARTTLS or implicit-TLS mode (IPv4 or IPv6), with the events it records (logins, messages) read back as JSON.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/utils/status.h"

namespace testsupport {

struct SmtpServerOptions {
  std::string mode = "plain";  // "plain", "starttls" or "tls"
  std::string ip = "127.0.0.1";
  int port = 0;                // 0: one the system picks
  std::string cert_file;       // for the TLS modes
  std::string key_file;
  std::string user;
  std::string password;
  std::string mechanisms = "CRAM-MD5,LOGIN,PLAIN";
  bool auth_required = false;  // refuse mail from clients that did not log in
};

class SmtpServer {
 public:
  // Starts the server and waits until it listens; the error says why it could not.
  static utils::Result<std::unique_ptr<SmtpServer>> Start(const SmtpServerOptions& options);
  ~SmtpServer();
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  int port() const { return port_; }
  // Every event so far, oldest first.
  std::vector<nlohmann::json> Events() const;
  // Only the {"event": "message"} ones.
  std::vector<nlohmann::json> Messages() const;
  // True once n messages have arrived, false when the time runs out first.
  bool WaitForMessages(size_t n, std::chrono::milliseconds timeout) const;

 private:
  SmtpServer() = default;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
  std::string dir_;
  std::string events_file_;
};

}  // namespace testsupport
