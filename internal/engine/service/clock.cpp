#include "internal/engine/service/clock.h"

#include <thread>

namespace service {
namespace {

class RealClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::system_clock::now(); }
  void Sleep(std::chrono::seconds duration) override { std::this_thread::sleep_for(duration); }
  bool Pause(std::chrono::seconds duration, Alarm& alarm) override { return alarm.WaitFor(duration); }
  // A system_clock deadline makes the wait follow the wall clock, so a schedule still fires on
  // time after the clock has been set.
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline) override {
    cv.wait_until(lock, deadline);
  }
};

}  // namespace

void Alarm::Raise() {
  std::lock_guard lock(mu_);
  raised_ = true;
  cv_.notify_all();
}

bool Alarm::WaitFor(std::chrono::steady_clock::duration duration) {
  std::unique_lock lock(mu_);
  const bool raised = cv_.wait_for(lock, duration, [this] { return raised_; });
  raised_ = false;
  return raised;
}

Clock& SystemClock() {
  static RealClock* clock = new RealClock();  // never destroyed: detached jobs may outlive main
  return *clock;
}

}  // namespace service
