/*
 * Runs the engine routine on a detached thread and ends its child processes on a stop. RunHost
 * sets up the signal watcher before the engine starts, with Program::Stop as its callback, then
 * parks the calling thread for good.
 */
#include "kelvarserv/program.h"

#include <iostream>
#include <thread>

#include "internal/base/logger/logger.h"
#include "internal/base/proc/proc.h"
#include "kelvarserv/servmain.h"
#include "kelvarserv/signals.h"

namespace kelvarserv {

void Program::Start() {
  std::cout << "服务运行..." << std::endl;
  // The thread keeps using this object, which stays alive because RunHost never returns.
  std::thread([this] { run(); }).detach();
}

void Program::Stop() {
  const proc::StopReport r = proc::EndChildren(kChildStopGrace);
  if (r.terminated == 0 && r.removed.empty()) return;
  logger::Infof("stop: %d child process(es) sent SIGTERM, %d killed after %d s", r.terminated, r.killed,
                kChildStopGrace.count());
  for (const auto& f : r.removed) logger::Warnf("stop: removed the unfinished file %s", f);
}

void Program::run() { servmain(); }

int RunHost(Program& program) {
  StartSignalWatcher([&program] { program.Stop(); });
  program.Start();
  // The watcher or the engine routine ends the process.
  while (true) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace kelvarserv
