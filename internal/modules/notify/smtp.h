// Mail delivery over SMTP on libcurl: implicit TLS on port 465, STARTTLS on other ports, the
// server's certificate checked against its host name, then CRAM-MD5, PLAIN or LOGIN.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "internal/modules/utils/status.h"

namespace notify {

inline constexpr std::chrono::seconds kSmtpConnectTimeout{10};
// A server that stops answering for this long ends the attempt.
inline constexpr std::chrono::seconds kSmtpStallTimeout{60};
inline constexpr int kImplicitTlsPort = 465;

struct SmtpServer {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
  // Certificate authorities trusted in addition to the system's; empty for none.
  std::string extra_ca_file;
};

struct MailMessage {
  std::string from;
  std::vector<std::string> to;
  std::string subject;
  std::string html_body;
};

// Sends the message to every receiver in one transaction. The error names the server and says
// what failed; it never contains the password.
utils::Status SendMail(const SmtpServer& server, const MailMessage& msg);

// The message as sent: headers, a blank line and the base64 body, CRLF line ends.
utils::Result<std::string> FormatMail(const MailMessage& msg);

// Whether a connection to host:port must be encrypted before a password may be sent. Only
// loopback servers may take one in clear, and only when they offer no STARTTLS.
bool RequiresTls(const std::string& host, int port);

}  // namespace notify
