/*
 * Turns stop signals into ordinary calls and values: a detached thread collects them with sigwait,
 * so on_stop and the locking here run in normal thread context rather than inside a signal
 * handler. Once SubscribeSignals has created the shared channel, the watcher puts the signal
 * number into its one slot and Receive takes it out. BlockStopSignals has to come first, because
 * sigwait is only reliable for signals that are blocked in all threads.
 */
#include "kelvarserv/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

namespace kelvarserv {
namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

class BufferedChannel : public SignalChannel {
 public:
  void Offer(int sig) {
    std::lock_guard lock(mu_);
    if (pending_) return;
    pending_ = sig;
    cv_.notify_one();
  }
  int Receive() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return pending_.has_value(); });
    const int sig = *pending_;
    pending_.reset();
    return sig;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<int> pending_;  // guarded by mu_
};

std::mutex g_mu;
std::shared_ptr<BufferedChannel> g_subscriber;  // guarded by g_mu

}  // namespace

void BlockStopSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A signal ignored by whoever started us would be discarded before the watcher could take it.
  for (int sig : {SIGHUP, SIGINT, SIGTERM}) ::signal(sig, SIG_DFL);
}

void StartSignalWatcher(std::function<void()> on_stop) {
  std::thread([on_stop = std::move(on_stop)] {
    const sigset_t set = StopSignals();
    while (true) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (sig != SIGHUP) on_stop();
      std::shared_ptr<BufferedChannel> sub;
      {
        // The pointer is copied under g_mu and used after its release, so the channel's own lock
        // is never taken while g_mu is held.
        std::lock_guard lock(g_mu);
        sub = g_subscriber;
      }
      if (sub) {
        sub->Offer(sig);
        continue;
      }
      if (sig == SIGHUP) continue;
      // _Exit runs no static destructors and flushes no streams, hence the explicit flush.
      std::fflush(stdout);
      std::_Exit(0);
    }
  }).detach();
}

std::shared_ptr<SignalChannel> SubscribeSignals() {
  std::lock_guard lock(g_mu);
  if (!g_subscriber) g_subscriber = std::make_shared<BufferedChannel>();
  return g_subscriber;
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGHUP: return "hangup";
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    default: return "signal";
  }
}

}  // namespace kelvarserv
