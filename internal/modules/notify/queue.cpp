/*
 * Passes messages between threads in order of arrival through one bounded queue: Push waits while
 * it is full, Pop while it is empty, and each wakes one waiter of the other side.
 */
#include "internal/modules/notify/queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace notify {
namespace {

std::mutex g_mu;
std::condition_variable g_not_empty;
std::condition_variable g_not_full;
std::deque<Message> g_queue;  // guarded by g_mu

}  // namespace

void Push(Message msg) {
  std::unique_lock lock(g_mu);
  // Waiting releases the lock, so Pop can make room meanwhile.
  g_not_full.wait(lock, [] { return g_queue.size() < kQueueCapacity; });
  g_queue.push_back(std::move(msg));
  g_not_empty.notify_one();
}

Message Pop() {
  std::unique_lock lock(g_mu);
  g_not_empty.wait(lock, [] { return !g_queue.empty(); });
  Message msg = std::move(g_queue.front());
  g_queue.pop_front();
  g_not_full.notify_one();
  return msg;
}

size_t QueueLength() {
  std::lock_guard lock(g_mu);
  return g_queue.size();
}

}  // namespace notify
