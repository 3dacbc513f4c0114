/*
 * Keeps deadlines and cancellation in a tree of shared states. A new context copies its parent's
 * deadline and cancelled flag and is entered in the parent's list, through which a later cancel
 * travels down. Deadlines are not pushed: they are compared with the clock whenever a context is
 * asked or waited on.
 */
#include "internal/base/utils/context.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace utils {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Clock::time_point> deadline;  // effective: never later than the parent's
  bool canceled = false;                      // guarded by mu
  // Weak, so a parent does not keep dropped children alive.
  std::vector<std::weak_ptr<State>> children;  // guarded by mu

  void CancelTree() {
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard lock(mu);
      if (canceled) return;
      canceled = true;
      // The list is moved out so that the children are cancelled after mu is released; no thread
      // then holds two state locks while walking down.
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& w : kids)
      if (auto k = w.lock()) k->CancelTree();
  }
};

namespace {

Context::Clock::time_point Now() { return Context::Clock::now(); }

}  // namespace

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::WithCancel(const Context& parent) {
  auto child = std::make_shared<State>();
  {
    // Copying the flag and joining the list happen under one lock. Otherwise a cancel between the
    // two steps would miss the child.
    std::lock_guard lock(parent.s_->mu);
    child->deadline = parent.s_->deadline;
    child->canceled = parent.s_->canceled;
    if (!child->canceled) {
      // Clears out dead children, or a long-lived parent's list would grow with every context made
      // from it.
      std::erase_if(parent.s_->children, [](const std::weak_ptr<State>& w) { return w.expired(); });
      parent.s_->children.push_back(child);
    }
  }
  return Context(child);
}

Context Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
  Context c = WithCancel(parent);
  std::lock_guard lock(c.s_->mu);
  c.s_->deadline = c.s_->deadline ? std::min(*c.s_->deadline, deadline) : deadline;
  return c;
}

Context Context::WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Now() + timeout);
}

void Context::Cancel() const { s_->CancelTree(); }

// Cancellation wins: a cancelled context answers false here even when its deadline has passed too.
bool Context::DeadlineExceeded() const {
  std::lock_guard lock(s_->mu);
  return !s_->canceled && s_->deadline && Now() >= *s_->deadline;
}

bool Context::Done() const {
  std::lock_guard lock(s_->mu);
  return s_->canceled || (s_->deadline && Now() >= *s_->deadline);
}

Status Context::Err() const {
  std::lock_guard lock(s_->mu);
  if (s_->canceled) return Status::Error(kCanceled);
  if (s_->deadline && Now() >= *s_->deadline) return Status::Error(kDeadlineExceeded);
  return Status::Ok();
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::lock_guard lock(s_->mu);
  return s_->deadline;
}

bool Context::WaitFor(Clock::duration timeout) const {
  std::unique_lock lock(s_->mu);
  auto until = Now() + timeout;
  if (s_->deadline) until = std::min(until, *s_->deadline);
  // The predicate looks at cancellation only; the deadline ends the wait through until, so the
  // result is worked out afresh afterwards.
  s_->cv.wait_until(lock, until, [&] { return s_->canceled; });
  return s_->canceled || (s_->deadline && Now() >= *s_->deadline);
}

}  // namespace utils
