#include "internal/connections/notify/queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace notify {
namespace {

struct Queue {
  std::mutex mu;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::condition_variable idle;
  std::deque<Message> items;  // guarded by mu
  size_t unfinished = 0;      // pushed and not yet Done; guarded by mu
};

// Never destroyed: the dispatcher thread waits on it for the life of the process, through exit.
Queue& Q() {
  static Queue* q = new Queue;
  return *q;
}

}  // namespace

void Push(Message msg) {
  Queue& q = Q();
  std::unique_lock lock(q.mu);
  q.not_full.wait(lock, [&] { return q.items.size() < kQueueCapacity; });
  q.items.push_back(std::move(msg));
  ++q.unfinished;
  q.not_empty.notify_one();
}

Message Pop() {
  Queue& q = Q();
  std::unique_lock lock(q.mu);
  q.not_empty.wait(lock, [&] { return !q.items.empty(); });
  Message msg = std::move(q.items.front());
  q.items.pop_front();
  q.not_full.notify_one();
  return msg;
}

size_t QueueLength() {
  Queue& q = Q();
  std::lock_guard lock(q.mu);
  return q.items.size();
}

void Done() {
  Queue& q = Q();
  std::lock_guard lock(q.mu);
  if (q.unfinished > 0 && --q.unfinished == 0) q.idle.notify_all();
}

bool WaitIdle(std::chrono::milliseconds timeout) {
  Queue& q = Q();
  std::unique_lock lock(q.mu);
  return q.idle.wait_for(lock, timeout, [&] { return q.unfinished == 0; });
}

}  // namespace notify
