// Servers the tests start as child processes (mariadbd, postgres): waiting until one answers or
// has died at start, and stopping it with its own shutdown signal before a kill.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace testsupport {

enum class ServerStart { kReady, kDied, kTimedOut };

// Asks `ready` until it says yes, the child exits (then *pid becomes -1) or `timeout` passes.
ServerStart WaitForServer(pid_t* pid, const std::function<bool()>& ready, std::chrono::seconds timeout);

// Sends `signal`, waits up to `timeout` for the child to end, then kills it; *pid becomes -1.
void StopServer(pid_t* pid, int signal, std::chrono::seconds timeout);

}  // namespace testsupport
