// Wall-clock time and waiting for the scheduler and the job pipeline, behind one small interface
// so that tests can run schedules and retry pauses of minutes in milliseconds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace service {

using TimePoint = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  // Blocks the calling job for the duration (the pause between two attempts).
  virtual void Sleep(std::chrono::seconds duration) = 0;
  // Waits on cv, whose mutex the caller holds in lock, until the clock reaches deadline or cv is
  // notified. May return early; callers re-check their condition.
  virtual void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline) = 0;
};

// The machine's clock; lives for the whole process.
Clock& SystemClock();

}  // namespace service
