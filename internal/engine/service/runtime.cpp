/*
 * Keeps count of running work and supplies the threads for it. In Workers, Spawn hands a job to a
 * parked Seat or to a new thread; Serve runs it, then parks its own Seat until a job, the end of
 * the keep-alive or the closing destructor wakes it. Jobs and threads are counted before they are
 * handed over or started, so WaitIdle and the destructor cannot overlook one that has yet to
 * begin.
 */
#include "internal/engine/service/runtime.h"

#include <errno.h>
#include <time.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "internal/base/logger/logger.h"

namespace service {

bool Instance::Has(int64_t task_id) const {
  std::lock_guard lock(mu_);
  return running_.contains(task_id);
}

bool Instance::TryAdd(int64_t task_id) {
  std::lock_guard lock(mu_);
  return running_.insert(task_id).second;
}

void Instance::Done(int64_t task_id) {
  std::lock_guard lock(mu_);
  running_.erase(task_id);
}

void TaskCount::Add() {
  std::lock_guard lock(mu_);
  ++count_;
}

void TaskCount::Done() {
  std::lock_guard lock(mu_);
  // The test for zero keeps a surplus Done from wrapping the unsigned count, so Exit may be called
  // again.
  if (count_ > 0 && --count_ == 0) zero_.notify_all();
}

void TaskCount::Wait() {
  std::unique_lock lock(mu_);
  zero_.wait(lock, [this] { return count_ == 0; });
}

void TaskCount::Exit() {
  Done();
  Wait();
}

ConcurrencyQueue::ConcurrencyQueue(size_t slots) : free_(slots) {}

void ConcurrencyQueue::Add() {
  std::unique_lock lock(mu_);
  freed_.wait(lock, [this] { return free_ > 0; });
  --free_;
}

void ConcurrencyQueue::Done() {
  {
    std::lock_guard lock(mu_);
    ++free_;
  }
  freed_.notify_one();
}

Workers::Seat::Seat() { sem_init(&go_, 0, 0); }

Workers::Seat::~Seat() { sem_destroy(&go_); }

void Workers::Seat::Go() { sem_post(&go_); }

bool Workers::Seat::WaitFor(std::chrono::milliseconds limit) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  // The sum may pass a full second, which the semaphore call rejects in tv_nsec. With 900,000,000
  // ns on the clock and a limit of 200 ms, the total is 1,100,000,000: one second is carried and
  // 100,000,000 ns remain.
  const auto total = std::chrono::nanoseconds(deadline.tv_nsec) + limit;
  deadline.tv_sec += std::chrono::duration_cast<std::chrono::seconds>(total).count();
  deadline.tv_nsec = (total % std::chrono::seconds(1)).count();
  for (;;) {
    if (sem_clockwait(&go_, CLOCK_MONOTONIC, &deadline) == 0) return true;
    // A signal only interrupts the wait. The deadline is absolute, so trying again does not
    // lengthen it.
    if (errno != EINTR) return false;
  }
}

void Workers::Seat::Wait() {
  while (sem_wait(&go_) != 0) {
  }
}

Workers::Workers(std::chrono::milliseconds keep_alive) : keep_alive_(keep_alive) {}

Workers::~Workers() {
  // Must come before closing_ is set and without the lock: running jobs need mu_ to end, and may
  // still spawn others.
  WaitIdle();
  std::unique_lock lock(mu_);
  closing_ = true;
  // Released under the lock: a seat lives on its thread's stack, and the thread cannot end
  // before it has taken the lock again.
  for (Seat* seat : parked_) seat->Go();
  parked_.clear();
  gone_.wait(lock, [this] { return threads_ == 0; });
}

bool Workers::Spawn(const char* what, std::function<void()> fn) {
  Seat* seat = nullptr;
  {
    std::lock_guard lock(mu_);
    // A job that spawns another raises the count before its own end lowers it, so jobs_ cannot
    // touch zero between the two.
    ++jobs_;
    if (parked_.empty()) {
      ++threads_;
    } else {
      // Taking the latest seat leaves the older ones idle, so surplus threads reach their
      // keep-alive and end.
      seat = parked_.back();
      parked_.pop_back();
    }
  }
  if (seat == nullptr) {
    if (StartThread(what, std::move(fn), false)) return true;
    std::lock_guard lock(mu_);
    ThreadEndedLocked();
    JobEndedLocked();
    return false;
  }
  // The seat's thread waits for Go whatever its keep-alive says, so it outlives this hand-over.
  seat->job = std::move(fn);
  seat->Go();
  return true;
}

void Workers::Prepare(size_t n) {
  size_t start = 0;
  {
    std::lock_guard lock(mu_);
    n = std::min(n, kPrepareLimit);
    // Threads on their way count as ready, so repeated calls do not add up: for n = 20 with 5
    // parked and 10 starting, 5 more are started.
    const size_t ready = parked_.size() + starting_;
    if (closing_ || ready >= n) return;
    start = n - ready;
    starting_ += start;
    threads_ += start;
  }
  for (size_t i = 0; i < start; ++i) {
    if (StartThread("预备线程", nullptr, true)) continue;
    std::lock_guard lock(mu_);
    // Gives back the failed thread and those not tried. If the fifth of 10 fails, i is 4 and 6 are
    // taken off; the four already started stay counted.
    starting_ -= start - i;
    threads_ -= start - i;
    return;
  }
}

bool Workers::StartThread(const char* what, std::function<void()> fn, bool prepared) {
  try {
    std::thread([this, fn = std::move(fn), prepared]() mutable { Serve(std::move(fn), prepared); }).detach();
    return true;
  } catch (const std::system_error& e) {
    // Out of threads: the work is lost, so it must at least be on record.
    logger::Errorf("启动线程失败#%s#%s", what, e.what());
    return false;
  }
}

void Workers::Serve(std::function<void()> fn, bool prepared) {
  Seat seat;
  std::unique_lock lock(mu_, std::defer_lock);
  for (;;) {
    if (fn) {
      fn();
      fn = nullptr;  // what it holds goes before the owner may
    }
    lock.lock();
    // A prepared thread arrives here without having run a job, so it settles starting_ the first
    // time and jobs_ from then on.
    if (prepared) {
      prepared = false;
      --starting_;
    } else {
      JobEndedLocked();
    }
    if (closing_) break;
    parked_.push_back(&seat);
    lock.unlock();
    if (!seat.WaitFor(keep_alive_)) {
      lock.lock();
      // Whoever takes a seat removes it from parked_ under the lock, so finding it here means
      // nobody did. It must be erased before the thread ends, or Spawn could pick a pointer into a
      // dead stack.
      const auto it = std::find(parked_.begin(), parked_.end(), &seat);
      if (it != parked_.end()) {
        parked_.erase(it);
        break;
      }
      // Taken for a job just as the wait ran out: the job is on its way.
      lock.unlock();
      seat.Wait();
    }
    fn = std::move(seat.job);
    if (!fn) {
      lock.lock();  // released by the closing owner
      break;
    }
  }
  // Every break above leaves the loop with mu_ held, as this call needs.
  ThreadEndedLocked();
}

void Workers::JobEndedLocked() {
  if (--jobs_ == 0) idle_.notify_all();
}

void Workers::ThreadEndedLocked() {
  if (--threads_ == 0) gone_.notify_all();
}

void Workers::WaitIdle() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return jobs_ == 0; });
}

size_t Workers::Parked() const {
  std::lock_guard lock(mu_);
  return parked_.size();
}

}  // namespace service
