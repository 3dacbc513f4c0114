// The object the service host drives: Start launches the engine routine and returns at once,
// Stop ends the running children (the host then ends the process, or the shutdown drains jobs).
#pragma once

#include <chrono>

namespace kelvarserv {

// How long a child (dump tool, archiver) gets to end on SIGTERM before it is killed.
inline constexpr std::chrono::seconds kChildStopGrace{5};

class Program {
 public:
  void Start();
  // Ends every running child: SIGTERM, SIGKILL after kChildStopGrace, then removes the partial
  // files that their work could not clean up itself. No new child starts afterwards.
  void Stop();

 private:
  void run();
};

// Foreground host: Start, wait for interrupt or terminate, Stop, end with status 0.
int RunHost(Program& program);

}  // namespace kelvarserv
