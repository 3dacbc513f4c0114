/*
 * Polls a child process with non-blocking waitpid, so that neither waiting for readiness nor
 * stopping can hang on a child that stays silent.
 */
#include "tests/child_server.h"

#include <signal.h>
#include <sys/wait.h>

#include <thread>

namespace testsupport {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);

}  // namespace

ServerStart WaitForServer(pid_t* pid, const std::function<bool()>& ready, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return ServerStart::kReady;
    if (waitpid(*pid, &status, WNOHANG) == *pid) {
      *pid = -1;
      return ServerStart::kDied;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  // The child is still running and *pid is unchanged, so the caller still has to stop it.
  return ServerStart::kTimedOut;
}

void StopServer(pid_t* pid, int signal, std::chrono::seconds timeout) {
  // Also covers a child already reaped by WaitForServer; kill with -1 or 0 would signal many
  // processes instead of one.
  if (*pid <= 0) return;
  kill(*pid, signal);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (waitpid(*pid, &status, WNOHANG) != *pid) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(*pid, SIGKILL);
      waitpid(*pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  *pid = -1;
}

}  // namespace testsupport
