// Hang-up, interrupt and terminate for the whole engine: blocked in every thread and taken by one
// watcher. Before the draining shutdown subscribes they stop the process at once, as the
// service manager's stop does; afterwards they go to the subscriber.
#pragma once

#include <functional>
#include <memory>

namespace kelvarserv {

// Call first thing in main, before any thread starts, so that every thread inherits the mask.
void BlockStopSignals();

// Starts the watcher. An interrupt or terminate that arrives while nobody is subscribed calls
// on_stop and ends the process with status 0; a hang-up is ignored.
void StartSignalWatcher(std::function<void()> on_stop);

// A subscription with room for one pending signal; further signals are dropped while it is full.
class SignalChannel {
 public:
  virtual ~SignalChannel() = default;
  // Waits for the next signal and returns its number.
  virtual int Receive() = 0;
};

// From now on every watched signal goes to the returned channel.
std::shared_ptr<SignalChannel> SubscribeSignals();

// "hangup", "interrupt", "terminated".
const char* SignalName(int sig);

}  // namespace kelvarserv
