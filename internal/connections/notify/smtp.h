// Mail delivery over SMTP on libcurl: implicit TLS on port 465, STARTTLS on other ports when the
// server offers it, the server's certificate checked against its host name, then CRAM-MD5, PLAIN
// or LOGIN. A password never crosses the network in clear.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"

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

// Sends the message to every receiver in one transaction. The host may be a name or an address,
// an IPv6 one with or without brackets ("[::1]"). Without STARTTLS the mail goes in clear, logged
// in only by CRAM-MD5 (or any mechanism to this machine), else without login. The error names the
// server and says what failed; it never contains the password. reply, when given, receives the
// server's last answer on success ("250 OK ...").
utils::Status SendMail(const SmtpServer& server, const MailMessage& msg, std::string* reply = nullptr);

// The message as sent: headers, a blank line and the base64 body, CRLF line ends.
utils::Result<std::string> FormatMail(const MailMessage& msg);

// Whether a password may go in clear (PLAIN, LOGIN) to a server that offers no STARTTLS: only to
// a loopback address or "localhost", where it never leaves the machine.
bool PasswordMayCrossInClear(const std::string& host);

}  // namespace notify
