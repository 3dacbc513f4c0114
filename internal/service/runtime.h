// The run-time state shared by all jobs: the set of tasks running right now (Instance), the
// count of running jobs that shutdown drains (TaskCount) and the limit of jobs past their
// start-up (ConcurrencyQueue). All three are safe for concurrent use.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <unordered_set>

namespace service {

// Running jobs past the start-up step; the 501st waits for a slot.
inline constexpr size_t kConcurrencyLimit = 500;

class Instance {
 public:
  bool Has(int task_id) const;
  // Registers the task unless it is already running; false when it was. One atomic step, so of
  // two firings of the same task exactly one registers.
  bool TryAdd(int task_id);
  void Done(int task_id);

 private:
  mutable std::mutex mu_;
  std::unordered_set<int> running_;  // guarded by mu_
};

class TaskCount {
 public:
  void Add();
  void Done();
  // Blocks until no job is counted any more. The count starts at one, the share of whoever
  // will call Exit, so Wait cannot return before shutdown has begun.
  void Wait();
  // Gives up that share, then waits.
  void Exit();

 private:
  std::mutex mu_;
  std::condition_variable zero_;
  size_t count_ = 1;  // guarded by mu_
};

class ConcurrencyQueue {
 public:
  explicit ConcurrencyQueue(size_t slots = kConcurrencyLimit);
  // Takes a slot, waiting while none is free.
  void Add();
  void Done();

 private:
  std::mutex mu_;
  std::condition_variable freed_;
  size_t free_;  // guarded by mu_
};

// Threads started for jobs and for their follow-ups. Each runs detached; the owner waits for all
// of them before it goes away, because they use it.
class Workers {
 public:
  Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers();  // WaitIdle

  // Runs fn on a new thread. When no thread can be started, fn is destroyed unrun after an
  // error log, and the result is false.
  bool Spawn(const char* what, std::function<void()> fn);
  // Blocks until every thread started so far, and every thread those started, has ended.
  void WaitIdle();

 private:
  void Finished();

  // Starting a thread only counts it, so a burst of jobs never queues on a lock; the lock only
  // orders the last finish against WaitIdle.
  std::atomic<size_t> running_{0};
  std::mutex mu_;
  std::condition_variable idle_;
};

}  // namespace service
