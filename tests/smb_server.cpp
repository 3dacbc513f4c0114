/*
 * Runs smbd in the foreground as a child process, with its configuration and state in a temporary
 * folder. Start takes the port lock, writes the configuration, adds the account and only then
 * launches smbd. A Start that fails early may still hold the lock, which Stop or the destructor
 * releases.
 */
#include "tests/smb_server.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace testsupport {
namespace {

constexpr int kSmbPort = 445;
constexpr auto kStartTimeout = std::chrono::seconds(30);
constexpr const char* kPortLockFile = "/tmp/morvik-test-smb445.lock";

}  // namespace

SmbServer::~SmbServer() { Stop(); }

void SmbServer::Stop() {
  // smbd is stopped before the lock is released, so that the next run waiting for the lock does
  // not meet this smbd on the port.
  process_.Stop();
  if (port_lock_ >= 0) {
    ::close(port_lock_);
    port_lock_ = -1;
  }
}

std::string SmbServer::Start() {
  // flock blocks until another holder lets go. O_CLOEXEC keeps the descriptor out of smbd, which
  // could otherwise hold the lock after it is closed here.
  port_lock_ = ::open(kPortLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (port_lock_ < 0 || ::flock(port_lock_, LOCK_EX) != 0) {
    return std::string("cannot take the lock file ") + kPortLockFile;
  }
  const std::string d = dir_.path();
  ::chmod(d.c_str(), 0755);
  for (const char* sub : {"private", "lock", "state", "cache", "pid", "ncalrpc", "binddns", "share"}) {
    std::filesystem::create_directories(dir_ / sub);
  }
  const std::string conf = dir_ / "smb.conf";
  WriteFile(conf, "[global]\n"
                  "  workgroup = WORKGROUP\n  netbios name = MORVIKTEST\n  server role = standalone server\n"
                  "  interfaces = 127.0.0.1\n  bind interfaces only = yes\n  smb ports = 445\n"
                  "  disable netbios = yes\n  server min protocol = SMB2_02\n  map to guest = never\n"
                  "  load printers = no\n  printing = bsd\n  printcap name = /dev/null\n  disable spoolss = yes\n"
                  "  private dir = " + d + "/private\n  lock directory = " + d + "/lock\n"
                  "  state directory = " + d + "/state\n  cache directory = " + d + "/cache\n"
                  "  pid directory = " + d + "/pid\n  ncalrpc dir = " + d + "/ncalrpc\n"
                  "  binddns dir = " + d + "/binddns\n  log file = " + d + "/log.%m\n  log level = 1\n"
                  "  passdb backend = tdbsam:" + d + "/private/passdb.tdb\n"
                  "  username map = " + d + "/users.map\n"
                  "[" + std::string(kShare) + "]\n  path = " + share_dir() + "\n  read only = no\n"
                  "  valid users = root\n");
  // Clients log in as kUser but are looked up as root, so smbpasswd and "valid users" both name
  // root.
  WriteFile(dir_ / "users.map", std::string("root = ") + kUser + "\n");
  // With -s, smbpasswd reads the new password and its repetition from standard input, hence the
  // two lines.
  auto added = RunCommand({"smbpasswd", "-c", conf, "-s", "-a", "root"},
                          std::string(kPassword) + "\n" + kPassword + "\n");
  if (added.exit_code != 0) return "smbpasswd failed: " + added.output;

  // Checked before the launch, because a foreign server on the port could otherwise satisfy
  // WaitForPort.
  if (PortInUse(kSmbPort)) {
    return "127.0.0.1:445 is already taken (a leftover smbd, or the system's own: stop it first)";
  }
  if (auto err = process_.Start({"smbd", "-s", conf, "--foreground", "--no-process-group", "--debug-stdout"},
                                dir_ / "smbd.log");
      !err.empty()) {
    return err;
  }
  if (!process_.WaitForPort(kSmbPort, kStartTimeout)) {
    const std::string log = Log();
    Stop();
    return "smbd did not listen on 127.0.0.1:445 (is another server holding the port?); its log:\n" + log;
  }
  return "";
}

}  // namespace testsupport
