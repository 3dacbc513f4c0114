/*
 * Runs systemd-analyze in a forked child, gathers both of its output streams through one pipe and
 * turns the way it ended into an exit code.
 */
#include "tests/unit_verify.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace testsupport {

VerifyResult VerifyUnits(const std::vector<std::string>& unit_paths) {
  // --man=no: the units name no documentation pages, and the man pages may not be installed.
  std::vector<std::string> args = {"systemd-analyze", "verify", "--man=no"};
  args.insert(args.end(), unit_paths.begin(), unit_paths.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {127, "pipe failed"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::execvp(argv[0], argv.data());
    _exit(127);
  }
  ::close(fds[1]);
  VerifyResult r;
  char buf[4096];
  ssize_t n;
  // Output is read to its end before waitpid, since a child blocked on a full pipe would never
  // exit. After a failed fork no writer is left, so the loop ends at once.
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) r.output.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return {127, "cannot run systemd-analyze"};
  // Death by a signal is reported the way shells do it: signal 9 gives 137.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (r.exit_code == 127) r.output += "cannot run systemd-analyze (Debian package systemd)";
  return r;
}

}  // namespace testsupport
