/*
 * Exercises the counters and the thread pool with real threads and short sleeps. What other
 * threads write is either atomic or read only after WaitIdle, whose mutex makes their writes
 * visible.
 */
#include "internal/engine/service/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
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
  // With the share it starts with, the count is three. Exit lowers it to two and the first Done to
  // one, so only the last Done, after finished is set, lets Exit return.
  std::thread job([&] {
    std::this_thread::sleep_for(50ms);
    count.Done();
    std::this_thread::sleep_for(50ms);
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
  // Gives the third thread time to reach its wait. A thread that starts late can only make the
  // next check pass, not fail.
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
    // Lets WaitIdle begin while only the outer job is counted, so the inner one has to extend a
    // wait already under way.
    std::this_thread::sleep_for(20ms);
    workers.Spawn("inner", [&] {
      std::this_thread::sleep_for(20ms);
      ++ran;
    });
    ++ran;
  });
  workers.WaitIdle();
  EXPECT_EQ(ran, 2);
}

TEST(WorkersTest, AnEndedJobsThreadIsReusedAndEndsAfterItsKeepAlive) {
  Workers workers(200ms);
  std::thread::id first, second;
  workers.Spawn("first", [&] { first = std::this_thread::get_id(); });
  workers.WaitIdle();
  // Ending the job and parking happen under one hold of the mutex, so the seat is already listed
  // when WaitIdle returns.
  ASSERT_EQ(workers.Parked(), 1u);
  workers.Spawn("second", [&] { second = std::this_thread::get_id(); });
  workers.WaitIdle();
  EXPECT_EQ(first, second);
  // Three times the keep-alive, to leave room for a slow machine.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(workers.Parked(), 0u);
}

// Jobs handed out in a burst each get a thread of their own: every job waits for all the others
// to have started, which could never happen if any two shared a thread.
TEST(WorkersTest, PreparedThreadsTakeABurstEachJobOnItsOwnThread) {
  constexpr int kJobs = 50;
  // Covers no, some and enough parked threads: the burst has to start 50, 30 and 0 new ones.
  for (const size_t prepared : {size_t{0}, size_t{20}, size_t{kJobs}}) {
    SCOPED_TRACE(prepared);
    Workers workers;
    workers.Prepare(prepared);
    for (int i = 0; i < 100 && workers.Parked() < prepared; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(workers.Parked(), prepared);
    workers.Prepare(prepared);  // already there: starts nothing more
    std::mutex mu;
    std::condition_variable cv;
    int started = 0;
    std::set<std::thread::id> threads;
    for (int i = 0; i < kJobs; ++i) {
      workers.Spawn("burst", [&] {
        std::unique_lock lock(mu);
        threads.insert(std::this_thread::get_id());
        ++started;
        cv.notify_all();
        // The time limit makes a broken pool end in a failed check instead of a hang.
        cv.wait_for(lock, 10s, [&] { return started == kJobs; });
      });
    }
    workers.WaitIdle();
    EXPECT_EQ(started, kJobs);
    EXPECT_EQ(threads.size(), static_cast<size_t>(kJobs));
  }
}

}  // namespace
}  // namespace service
