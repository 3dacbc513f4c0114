#include "internal/service/runtime.h"

#include <system_error>
#include <thread>

#include "internal/modules/logger/logger.h"

namespace service {

bool Instance::Has(int task_id) const {
  std::lock_guard lock(mu_);
  return running_.contains(task_id);
}

bool Instance::TryAdd(int task_id) {
  std::lock_guard lock(mu_);
  return running_.insert(task_id).second;
}

void Instance::Done(int task_id) {
  std::lock_guard lock(mu_);
  running_.erase(task_id);
}

void TaskCount::Add() {
  std::lock_guard lock(mu_);
  ++count_;
}

void TaskCount::Done() {
  std::lock_guard lock(mu_);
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

Workers::~Workers() { WaitIdle(); }

bool Workers::Spawn(const char* what, std::function<void()> fn) {
  running_.fetch_add(1);
  try {
    std::thread([this, fn = std::move(fn)]() mutable {
      fn();
      fn = nullptr;  // what it holds goes before the owner may
      Finished();
    }).detach();
    return true;
  } catch (const std::system_error& e) {
    // Out of threads: the work is lost, so it must at least be on record.
    logger::Errorf("启动线程失败#%s#%s", what, e.what());
    Finished();
    return false;
  }
}

void Workers::Finished() {
  size_t now = running_.load();
  while (now > 1) {
    if (running_.compare_exchange_weak(now, now - 1)) return;
  }
  // Possibly the last one: decrement under the lock, so that WaitIdle cannot see zero, return
  // and let the owner go while this thread still has the lock to take.
  std::lock_guard lock(mu_);
  if (running_.fetch_sub(1) == 1) idle_.notify_all();
}

void Workers::WaitIdle() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return running_.load() == 0; });
}

}  // namespace service
