// Hang-up, interrupt and terminate for the whole engine: blocked in every thread and taken by one
// watcher. Interrupt and terminate first run the stop (which ends the running children); before
// the draining shutdown subscribes they then end the process at once, as the service manager's
// stop does; afterwards they go to the subscriber.
#pragma once

#include <functional>
#include <memory>

namespace kelvarserv {

// Call in main before any thread starts, so that every thread inherits the mask. Also puts the
// three back to their default action, in case the engine was started with them ignored.
void BlockStopSignals();

// Starts the watcher. An interrupt or terminate calls on_stop; while nobody is subscribed it then
// ends the process with status 0. A hang-up is ignored unless subscribed.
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
