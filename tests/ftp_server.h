// A real vsftpd on 127.0.0.1 and an ephemeral port, in one of its three modes, with a private
// configuration, a virtual user checked by PAM against a private password file, and a chroot
// folder the test can inspect. Needs root (vsftpd, /etc/pam.d).
#pragma once

#include <string>
#include <vector>

#include "tests/ftp_support.h"

namespace testsupport {

enum class FtpMode { kPlain, kImplicitTls, kExplicitTls };

// Behaviours of servers met in the field, all off by default.
struct FtpOptions {
  // Commands refused after the login with "550 Permission denied.", e.g. {"RNFR", "RNTO"}.
  std::vector<std::string> denied_commands = {};
  // Seconds before the server answers a password, right or wrong.
  int login_delay_seconds = 0;
  // Largest file the server can write (0: no limit); a larger upload breaks off at this size.
  long long file_size_limit = 0;
  // A rename onto an existing file fails instead of replacing it.
  bool rename_keeps_existing = false;
  // Logins as "anonymous" (no password asked) are let in too, chrooted to root() as the guest
  // account, which may store, rename and delete files in folders made by MakeFolder but not in
  // root() itself.
  bool anonymous_upload = false;
  // Seconds a session may sit idle before the server says "421 Timeout." and closes it (0: the
  // server's default of five minutes).
  int idle_session_seconds = 0;
};

class FtpServer {
 public:
  static constexpr const char* kUser = "morvik";
  static constexpr const char* kPassword = "Ftp-Pa55word";

  FtpServer();
  ~FtpServer();

  // Empty on success, otherwise why the server did not come up, with its log.
  std::string Start(FtpMode mode, const FtpOptions& options = {});
  void Stop();

  int port() const { return port_; }
  // The folder the user sees as "/".
  std::string root() const { return dir_ / "root"; }
  // A folder below root() that the FTP user may write in, as one it had made itself.
  void MakeFolder(const std::string& relative) const;
  // A file below root(), as if the FTP user had stored it (its folders made by MakeFolder).
  void PutFile(const std::string& relative, const std::string& content) const;
  // The CA that signed the server's certificate (TLS modes).
  const std::string& ca_file() const { return tls_.ca_cert; }
  std::string Log() const { return process_.Log(); }

 private:
  TempDir dir_{"ftp"};
  std::string pam_service_;
  TlsFiles tls_;
  int port_ = 0;
  ServerProcess process_;
};

}  // namespace testsupport
