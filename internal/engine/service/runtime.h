// The run-time state shared by all jobs: the set of tasks running right now (Instance), the
// count of running jobs that shutdown drains (TaskCount) and the limit of jobs past their
// start-up (ConcurrencyQueue). All three are safe for concurrent use.
#pragma once

#include <semaphore.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace service {

// Running jobs past the start-up step; the 501st waits for a slot.
inline constexpr size_t kConcurrencyLimit = 500;

class Instance {
 public:
  bool Has(int64_t task_id) const;
  // Registers the task unless it is already running; false when it was. One atomic step, so of
  // two firings of the same task exactly one registers.
  bool TryAdd(int64_t task_id);
  void Done(int64_t task_id);

 private:
  mutable std::mutex mu_;
  std::unordered_set<int64_t> running_;  // guarded by mu_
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

// How long a thread whose job has ended stays parked for the next one before it ends.
inline constexpr std::chrono::milliseconds kParkedKeepAlive{60000};
// Prepare starts at most this many threads ahead of a burst.
inline constexpr size_t kPrepareLimit = 2000;

// Threads for jobs and their follow-ups: every job runs on a thread of its own, never queued
// behind another. A thread whose job has ended parks for a while, and Prepare starts parked
// threads ahead of a burst, because starting a thread costs tens of microseconds and a thousand
// jobs due in the same second would otherwise start late. The owner waits for all of them
// before it goes away, because they use it.
class Workers {
 public:
  explicit Workers(std::chrono::milliseconds keep_alive = kParkedKeepAlive);
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers();  // WaitIdle, then ends the parked threads and waits for them

  // Runs fn on a parked thread, or on a new one when none is parked. When no thread can be
  // started, fn is destroyed unrun after an error log, and the result is false.
  bool Spawn(const char* what, std::function<void()> fn);
  // Starts threads until n (at most kPrepareLimit) are parked or on their way to it.
  void Prepare(size_t n);
  // Blocks until every job started so far, and every job those started, has ended.
  void WaitIdle();
  size_t Parked() const;

 private:
  // A parked thread's hand-over point: the job is set, then Go called. A POSIX semaphore, whose
  // post is safe against the waiter going away at once, and which waits with a time limit.
  class Seat {
   public:
    Seat();
    ~Seat();
    Seat(const Seat&) = delete;
    Seat& operator=(const Seat&) = delete;
    void Go();
    // False when the time ran out first.
    bool WaitFor(std::chrono::milliseconds limit);
    void Wait();
    std::function<void()> job;

   private:
    sem_t go_;
  };
  // The body of every thread: runs fn (a prepared thread has none), then parks for the next.
  void Serve(std::function<void()> fn, bool prepared);
  // Starts a thread that is already counted; false after an error log when none starts.
  bool StartThread(const char* what, std::function<void()> fn, bool prepared);
  // Both need mu_ held.
  void JobEndedLocked();
  void ThreadEndedLocked();

  const std::chrono::milliseconds keep_alive_;
  mutable std::mutex mu_;
  std::condition_variable idle_;  // jobs_ reached zero
  std::condition_variable gone_;  // threads_ reached zero
  std::vector<Seat*> parked_;     // most recently parked last; guarded by mu_
  size_t jobs_ = 0;               // jobs handed out and not yet ended; guarded by mu_
  size_t threads_ = 0;            // threads alive; guarded by mu_
  size_t starting_ = 0;           // prepared threads not yet parked; guarded by mu_
  bool closing_ = false;          // guarded by mu_
};

}  // namespace service
