#include "kelvarserv/program.h"

#include <iostream>
#include <thread>

#include "kelvarserv/servmain.h"
#include "kelvarserv/signals.h"

namespace kelvarserv {

void Program::Start() {
  std::cout << "服务运行..." << std::endl;
  std::thread([this] { run(); }).detach();
}

void Program::Stop() {}

void Program::run() { servmain(); }

int RunHost(Program& program) {
  StartSignalWatcher([&program] { program.Stop(); });
  program.Start();
  // The watcher or the engine routine ends the process.
  while (true) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace kelvarserv
