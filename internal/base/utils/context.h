// A run's deadline and cancellation, handed down from the job to everything it calls (backup
// runs, remote calls, waits). Copies share state; cancelling a parent cancels its children.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "internal/base/utils/status.h"

namespace utils {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // Never done unless cancelled.
  static Context Background();
  static Context WithDeadline(const Context& parent, Clock::time_point deadline);
  static Context WithTimeout(const Context& parent, Clock::duration timeout);
  static Context WithCancel(const Context& parent);

  // Ends this context and its children with "context canceled". Harmless when already done.
  void Cancel() const;
  bool Done() const;
  // Ok while running; "context deadline exceeded" or "context canceled" once done.
  Status Err() const;
  bool DeadlineExceeded() const;
  std::optional<Clock::time_point> Deadline() const;
  // Waits until the context is done or the time has passed; true when done.
  bool WaitFor(Clock::duration timeout) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

inline constexpr const char* kDeadlineExceeded = "context deadline exceeded";
inline constexpr const char* kCanceled = "context canceled";

}  // namespace utils
