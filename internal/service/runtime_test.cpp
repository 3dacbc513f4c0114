/*
 * Tests the run-time primitives directly, with real threads and short sleeps. Flags set by one
 * thread show another whether a wait has ended. Each test builds its own object, so no state
 * passes between them.
 */
#include "internal/service/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace service {
namespace {

using namespace std::chrono_literals;

TEST(InstanceTest, OneRegistrationPerTask) {
  Instance running;
  EXPECT_TRUE(running.TryAdd(5));
  EXPECT_FALSE(running.TryAdd(5));
  EXPECT_TRUE(running.TryAdd(6));
  EXPECT_TRUE(running.Has(5));
  running.Done(5);
  EXPECT_FALSE(running.Has(5));
  EXPECT_TRUE(running.TryAdd(5));
}

TEST(TaskCountTest, ExitWaitsForEveryCountedJob) {
  TaskCount count;
  std::atomic<bool> finished{false};
  count.Add();
  count.Add();
  std::thread job([&] {
    std::this_thread::sleep_for(50ms);
    count.Done();
    std::this_thread::sleep_for(50ms);
    // Set before the last Done: the count starts at 1, two Adds make it 3, and this job's final
    // Done must come before Exit may return.
    finished = true;
    count.Done();
  });
  count.Exit();
  EXPECT_TRUE(finished);
  job.join();
  count.Exit();  // harmless once everything has ended
}

TEST(ConcurrencyQueueTest, WaitsWhileEverySlotIsTaken) {
  ConcurrencyQueue slots(2);
  slots.Add();
  slots.Add();
  std::atomic<bool> got_third{false};
  std::thread third([&] {
    slots.Add();
    got_third = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(got_third);
  slots.Done();
  third.join();
  EXPECT_TRUE(got_third);
}

TEST(WorkersTest, WaitIdleCoversThreadsStartedByThreads) {
  Workers workers;
  std::atomic<int> ran{0};
  workers.Spawn("outer", [&] {
    std::this_thread::sleep_for(20ms);
    workers.Spawn("inner", [&] {
      std::this_thread::sleep_for(20ms);
      ++ran;
    });
    ++ran;
  });
  // The outer thread is still counted while it spawns the inner one, so the count cannot reach
  // zero between them.
  workers.WaitIdle();
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace service
