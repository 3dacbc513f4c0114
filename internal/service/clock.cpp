#include "internal/service/clock.h"

#include <thread>

namespace service {
namespace {

class RealClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::system_clock::now(); }
  void Sleep(std::chrono::seconds duration) override { std::this_thread::sleep_for(duration); }
  // A system_clock deadline makes the wait follow the wall clock, so a schedule still fires on
  // time after the clock has been set.
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline) override {
    cv.wait_until(lock, deadline);
  }
};

}  // namespace

Clock& SystemClock() {
  static RealClock* clock = new RealClock();  // never destroyed: detached jobs may outlive main
  return *clock;
}

}  // namespace service
