// Helpers shared by the FTP, SMB and Qiniu test fixtures: private temporary folders, commands
// run to completion, long-running server processes with their logs, free loopback ports and a
// throw-away certificate authority made with the openssl command.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/free_port.h"
#include "tests/temp_dir.h"

namespace testsupport {

struct CommandResult {
  int exit_code = -1;  // -1 when the command could not be started or was killed
  std::string output;  // standard output and standard error, interleaved
};
// Runs argv[0] (searched on PATH) with the text on its standard input and waits for it.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input = "",
                         const std::vector<std::string>& extra_env = {});

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
// Bytes that compress a little but not to nothing: repeated text with random runs.
std::string SampleBytes(size_t size, unsigned seed);

// True when something accepts connections on 127.0.0.1:port.
bool PortInUse(int port);

// A server started in the background with its output going to a log file. Stop (or the
// destructor) terminates it and waits; a server that ignores SIGTERM is killed after a while.
class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess() { Stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Empty on success, otherwise why it could not start.
  std::string Start(const std::vector<std::string>& argv, const std::string& log_path);
  // Waits until 127.0.0.1:port accepts connections; false when the time runs out or the process
  // ends first. The caller then fails with Log() in its message.
  bool WaitForPort(int port, std::chrono::milliseconds timeout);
  bool Running();
  void Stop();
  std::string Log() const;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string log_path_;
};

// A CA certificate and a server certificate for 127.0.0.1 (and "localhost") signed by it.
struct TlsFiles {
  std::string ca_cert;
  std::string server_cert;
  std::string server_key;
};
// Empty on success, otherwise openssl's complaint.
std::string MakeTlsFiles(const std::string& dir, TlsFiles* files);

}  // namespace testsupport
