/*
 * Keeps a virtual time that moves only in Advance, and records the target of a running wait, so a
 * test can call AwaitWaiters before Advance and not race the waiter's start.
 */
#include "tests/backup_clock.h"

#include <algorithm>

namespace testsupport {
namespace {

using namespace std::chrono_literals;

// A waiter also looks at its context this often, since a context cannot wake this clock.
constexpr auto kContextPoll = 1ms;
constexpr auto kAwaitLimit = 10s;

}  // namespace

bool FakeClock::WaitFor(const utils::Context& ctx, Duration d) {
  std::unique_lock lock(mu_);
  const Duration until = now_ + d;
  const auto it = waiting_until_.insert(until);
  cv_.notify_all();
  while (now_ < until && !ctx.Done()) cv_.wait_for(lock, kContextPoll);
  waiting_until_.erase(it);
  cv_.notify_all();
  // True means the context ended the wait early: waiting 5 s from 10 s gives until = 15 s, and
  // stopping at 12 s returns true.
  return now_ < until;
}

void FakeClock::Advance(Duration d) {
  std::lock_guard lock(mu_);
  now_ += d;
  cv_.notify_all();
}

bool FakeClock::AwaitWaiters(int n) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, kAwaitLimit, [&] {
    // Waiters already due but not yet woken are still in the set, so they are left out.
    return std::count_if(waiting_until_.begin(), waiting_until_.end(), [&](Duration u) { return u > now_; }) >= n;
  });
}

FakeClock::Duration FakeClock::Elapsed() const {
  std::lock_guard lock(mu_);
  return now_;
}

}  // namespace testsupport
