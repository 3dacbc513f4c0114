// A real Samba smbd on 127.0.0.1:445 with a private configuration, password database and share
// folder. It needs root and the fixed port 445, so tests that use it carry RESOURCE_LOCK smb445,
// and the server holds a machine-wide lock file so test runs of other build folders wait for it.
#pragma once

#include <string>

#include "tests/ftp_support.h"

namespace testsupport {

class SmbServer {
 public:
  static constexpr const char* kShare = "backup";
  // The account clients log in with; the private user map makes it the local root account.
  static constexpr const char* kUser = "morvik";
  static constexpr const char* kPassword = "Smb-Pa55word";

  ~SmbServer();
  // Empty on success, otherwise why smbd did not come up, with its log.
  std::string Start();
  void Stop();

  // The folder served as \\127.0.0.1\backup.
  std::string share_dir() const { return dir_ / "share"; }
  std::string Log() const { return process_.Log(); }

 private:
  TempDir dir_{"smb"};
  ServerProcess process_;
  int port_lock_ = -1;
};

}  // namespace testsupport
