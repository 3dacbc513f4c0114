/*
 * Fills the process-wide queue to its capacity and drains it again, leaving it empty as it was
 * found.
 */
#include "internal/connections/notify/queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace notify {
namespace {

TEST(Queue, FifoAndFullQueueBlocksUntilTaken) {
  for (int64_t i = 0; i < static_cast<int64_t>(kQueueCapacity); ++i) Push({{"task_id", i}});
  std::atomic<bool> pushed{false};
  std::thread late([&] {
    Push({{"task_id", int64_t{-1}}});
    pushed = true;
  });
  // With 0 to 99 queued, the 101st push must still be waiting after this pause; the Pop below
  // frees its slot.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(pushed.load());
  EXPECT_EQ(std::get<int64_t>(Pop().at("task_id")), 0);
  late.join();
  EXPECT_TRUE(pushed.load());
  for (int64_t i = 1; i < static_cast<int64_t>(kQueueCapacity); ++i) EXPECT_EQ(std::get<int64_t>(Pop().at("task_id")), i);
  EXPECT_EQ(std::get<int64_t>(Pop().at("task_id")), -1);
  EXPECT_EQ(QueueLength(), 0u);
}

}  // namespace
}  // namespace notify
