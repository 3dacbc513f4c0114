// A clock for backup tests: waits end only when the test moves time forward (or the waiter's
// context ends), so an hour of history polling runs in milliseconds and in a known order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <set>
#include <mutex>

#include "internal/engine/dbutil/seams.h"

namespace testsupport {

class FakeClock : public dbutil::Clock {
 public:
  bool WaitFor(const utils::Context& ctx, Duration d) override;

  // Moves time forward and wakes the waiters whose time has come.
  void Advance(Duration d);
  // Waits (up to a few seconds of real time) until `n` waiters wait for a moment still to come;
  // false when that does not happen.
  bool AwaitWaiters(int n);
  Duration Elapsed() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Duration now_{0};
  std::multiset<Duration> waiting_until_;  // guarded by mu_
};

}  // namespace testsupport
