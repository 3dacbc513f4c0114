/*
 * Runs the test node's program as a child process and owns it until destruction. Start hands the
 * port over as an argument, reads the port really served from the child's standard output and
 * keeps the write end of its standard input. The returned object ties together the pid, that pipe
 * end and the port; destroying it kills and reaps the child.
 */
#include "tests/grpc_node_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace testsupport {
namespace {

constexpr int kStartWaitMs = 20000;

std::string ProgramPath() { return std::string(MORVIK_BINARY_DIR) + "/bin/grpc_node_process"; }

}  // namespace

utils::Result<std::unique_ptr<GrpcNodeProcess>> GrpcNodeProcess::Start(int port) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return utils::Status::Error("grpc node process: pipe");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return utils::Status::Error("grpc node process: pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both pipes are close-on-exec; the copies made on 0 and 1 are not, so of the pipes the child
  // keeps just these two ends.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string path = ProgramPath();
  const std::string port_text = std::to_string(port);
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(port_text.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return utils::Status::Error("grpc node process: cannot start " + path);
  }
  std::string line;
  pollfd p{out[0], POLLIN, 0};
  char c = 0;
  // The wait applies to each byte. A child that exits without printing gives end of file, as the
  // parent's copy of out[1] is closed, and atoi then yields 0.
  while (line.find('\n') == std::string::npos && ::poll(&p, 1, kStartWaitMs) > 0 && ::read(out[0], &c, 1) == 1)
    line.push_back(c);
  ::close(out[0]);
  const int got = std::atoi(line.c_str());
  if (got <= 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(in[1]);
    return utils::Status::Error("grpc node process: did not start serving on port " + port_text);
  }
  return std::unique_ptr<GrpcNodeProcess>(new GrpcNodeProcess(pid, in[1], got));
}

GrpcNodeProcess::~GrpcNodeProcess() {
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  ::close(stdin_fd_);
}

}  // namespace testsupport
