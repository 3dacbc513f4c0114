// The object the service host drives: Start launches the engine routine and returns at once,
// Stop does nothing (the host then ends the process).
#pragma once

namespace kelvarserv {

class Program {
 public:
  void Start();
  void Stop();

 private:
  void run();
};

// Foreground host: Start, wait for interrupt or terminate, Stop, end with status 0.
int RunHost(Program& program);

}  // namespace kelvarserv
