// Wall-clock time and waiting for the scheduler and the job pipeline, behind one small interface
// so that tests can run schedules and retry pauses of minutes in milliseconds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "internal/base/cron/time_point.h"

namespace service {

// What ends a pause early: another thread raises it (a run on request, a cancel, the engine's
// stop). It stays raised until a pause takes it, so a raise just before the pause begins is kept.
class Alarm {
 public:
  void Raise();
  // Waits up to duration for a raise; true (and lowered again) when it came.
  bool WaitFor(std::chrono::steady_clock::duration duration);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool raised_ = false;  // guarded by mu_
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  // Blocks the calling job for the duration (the pause between two attempts).
  virtual void Sleep(std::chrono::seconds duration) = 0;
  // The pause between two attempts of a run: like Sleep, but ends when the alarm is raised.
  // True when the alarm ended it.
  virtual bool Pause(std::chrono::seconds duration, Alarm& alarm) = 0;
  // Waits on cv, whose mutex the caller holds in lock, until the clock reaches deadline or cv is
  // notified. May return early; callers re-check their condition.
  virtual void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline) = 0;
};

// The machine's clock; lives for the whole process.
Clock& SystemClock();

}  // namespace service
