/*
 * Tests Cron against a fake clock that is moved by hand, so run times can be compared exactly. The
 * fixture's launcher notes a firing's name, due time and next time, then runs the job in place,
 * and the job records what the clock says. A typical test adds entries, sets the clock, waits for
 * the expected number of firings and settles for a moment to see that no more come. The scheduler
 * thread writes what the test thread reads, so both recorders are guarded by mutexes. The last
 * test uses the system clock and a thread per firing instead.
 */
#include "internal/engine/service/cron_scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/engine/service/service_testing.h"

namespace service {
namespace {

using namespace std::chrono_literals;
using testing::At;
using testing::FakeClock;

// Firings as the launcher saw them: which job, at what (fake) time.
class Firings {
 public:
  void Record(const std::string& name, TimePoint at) {
    std::lock_guard lock(mu_);
    fired_.push_back({name, at});
    cv_.notify_all();
  }
  // Gives up after ten real seconds, so a firing that never comes fails the test instead of
  // hanging it. It is content with more than n, so a test that needs exactly n settles and checks
  // the size as well.
  bool WaitFor(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return fired_.size() >= n; });
  }
  // Hands out a copy made under the lock, so a test can walk it while the scheduler thread goes on
  // recording.
  std::vector<std::pair<std::string, TimePoint>> All() {
    std::lock_guard lock(mu_);
    return fired_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, TimePoint>> fired_;
};

class CronSchedulerTest : public ::testing::Test, public testing::InShanghai {
 protected:
  void SetUp() override { cron_.Start(); }
  Cron::Job Job(const std::string& name) {
    // Reads the clock when the job runs, so a late firing is recorded at the time the clock was
    // set to, not at its due time.
    return [this, name] { firings_.Record(name, clock_.Now()); };
  }
  // Lets the scheduler thread look at the clock a few times.
  static void Settle() { std::this_thread::sleep_for(30ms); }

  // "name due next" of every firing the launcher was handed.
  std::vector<std::string> Launched() {
    std::lock_guard lock(launched_mu_);
    return launched_;
  }

  // cron_ is declared last and so destroyed first: its destructor joins the scheduler thread while
  // the clock, the recorder and the list that its launcher uses still exist.
  FakeClock clock_{At("2024-05-01 10:00:00")};
  Firings firings_;
  std::mutex launched_mu_;
  std::vector<std::string> launched_;
  // Runs each job on the scheduler's own thread: enough to see what fires when.
  Cron cron_{clock_, [this](Cron::Firing f) {
               {
                 // The note is made before the job runs, so once WaitFor has seen a firing its
                 // line is already in launched_. The inner scope drops this lock before the job
                 // takes the one in firings_.
                 std::lock_guard lock(launched_mu_);
                 launched_.push_back(f.name + " " + testing::Text(f.due) + " " + testing::Text(f.next));
               }
               f.job();
             }};
};

TEST_F(CronSchedulerTest, FiresWhenDueAndSchedulesFromTheDueTime) {
  ASSERT_TRUE(cron_.Add("1", "@every 10s", Job("1")).ok());
  EXPECT_EQ(cron_.NextRun("1"), At("2024-05-01 10:00:10"));
  Settle();
  EXPECT_TRUE(firings_.All().empty());

  // The clock lands 400 ms past the due time, yet the firing and prev must say 10:00:10 and the
  // next run must be 10:00:20.
  clock_.Set(At("2024-05-01 10:00:10") + 400ms);
  ASSERT_TRUE(firings_.WaitFor(1));
  Settle();
  EXPECT_EQ(firings_.All().size(), 1u);
  EXPECT_EQ(cron_.NextRun("1"), At("2024-05-01 10:00:20"));
  const auto entries = cron_.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].prev, At("2024-05-01 10:00:10"));
  EXPECT_EQ(Launched(), std::vector<std::string>{"1 2024-05-01 10:00:10 2024-05-01 10:00:20"});
}

TEST_F(CronSchedulerTest, PreparerHearsOnceASecondAheadHowManyJobsAreDue) {
  std::mutex mu;
  std::vector<std::pair<size_t, TimePoint>> prepared;
  // Declared after mu and prepared, which its preparer uses by reference, so it is stopped before
  // they go away.
  Cron cron(
      clock_, [](Cron::Firing f) { f.job(); },
      [&](size_t jobs) {
        std::lock_guard lock(mu);
        prepared.push_back({jobs, clock_.Now()});
      });
  cron.Start();
  const auto heard = [&] {
    std::lock_guard lock(mu);
    return prepared;
  };
  // Six fields with the seconds first: "0 1 10 * * *" is 10:01:00 every day, so three jobs share
  // that time and the fourth follows at 10:02:00.
  for (const char* name : {"1", "2", "3"}) ASSERT_TRUE(cron.Add(name, "0 1 10 * * *", Job(name)).ok());
  ASSERT_TRUE(cron.Add("4", "0 2 10 * * *", Job("4")).ok());
  Settle();
  EXPECT_TRUE(heard().empty()) << "a minute ahead is too early";

  // 800 ms before the run, which is inside the one-second lead. Settling twice lets the scheduler
  // wake repeatedly, and the preparer must still have been called once.
  clock_.Set(At("2024-05-01 10:00:59") + 200ms);
  Settle();
  Settle();
  ASSERT_EQ(heard().size(), 1u);
  EXPECT_EQ(heard()[0].first, 3u);
  EXPECT_TRUE(firings_.All().empty());

  clock_.Set(At("2024-05-01 10:01:00"));
  ASSERT_TRUE(firings_.WaitFor(3));
  Settle();
  EXPECT_EQ(heard().size(), 1u) << "the run itself is not prepared again";

  // Exactly one second before 10:02:00, so the edge of the lead counts as inside it. The other
  // three entries are not due again until the next day, hence a count of 1.
  clock_.Set(At("2024-05-01 10:01:59"));
  Settle();
  ASSERT_EQ(heard().size(), 2u);
  EXPECT_EQ(heard()[1].first, 1u);
}

TEST_F(CronSchedulerTest, EntriesDueTogetherFireTogether) {
  for (const char* name : {"1", "2", "3"}) ASSERT_TRUE(cron_.Add(name, "0 1 10 * * *", Job(name)).ok());
  clock_.Set(At("2024-05-01 10:01:00"));
  ASSERT_TRUE(firings_.WaitFor(3));
  for (const auto& [name, at] : firings_.All()) EXPECT_EQ(at, At("2024-05-01 10:01:00")) << name;
}

TEST_F(CronSchedulerTest, DuplicateNameKeepsTheFirstEntry) {
  ASSERT_TRUE(cron_.Add("7", "@every 10s", Job("first")).ok());
  // The second Add answers ok although it changes nothing; had it taken over, the next run would
  // be 10:00:05.
  ASSERT_TRUE(cron_.Add("7", "@every 5s", Job("second")).ok());
  EXPECT_EQ(cron_.Size(), 1u);
  EXPECT_EQ(cron_.NextRun("7"), At("2024-05-01 10:00:10"));
  clock_.Set(At("2024-05-01 10:00:10"));
  ASSERT_TRUE(firings_.WaitFor(1));
  EXPECT_EQ(firings_.All()[0].first, "first");
}

TEST_F(CronSchedulerTest, RemovedEntryNeverFires) {
  ASSERT_TRUE(cron_.Add("1", "@every 10s", Job("1")).ok());
  ASSERT_TRUE(cron_.Add("2", "@every 10s", Job("2")).ok());
  cron_.Remove("1");
  cron_.Remove("no such entry");
  EXPECT_EQ(cron_.NextRun("1"), std::nullopt);
  clock_.Set(At("2024-05-01 10:00:10"));
  ASSERT_TRUE(firings_.WaitFor(1));
  Settle();
  ASSERT_EQ(firings_.All().size(), 1u);
  EXPECT_EQ(firings_.All()[0].first, "2");
}

TEST_F(CronSchedulerTest, ReplaceSwapsTheEntryAndABadExpressionLeavesNone) {
  ASSERT_TRUE(cron_.Add("1", "@every 10s", Job("old")).ok());
  ASSERT_TRUE(cron_.Replace("1", "@every 5s", Job("new")).ok());
  EXPECT_EQ(cron_.NextRun("1"), At("2024-05-01 10:00:05"));
  clock_.Set(At("2024-05-01 10:00:05"));
  ASSERT_TRUE(firings_.WaitFor(1));
  EXPECT_EQ(firings_.All()[0].first, "new");

  // The old entry goes even though the new expression does not parse, so the name is gone
  // afterwards and Size is 0.
  const utils::Status bad = cron_.Replace("1", "bad", Job("bad"));
  EXPECT_EQ(bad.message(), "Expected 5 or 6 fields, found 1: bad");
  EXPECT_EQ(cron_.NextRun("1"), std::nullopt);
  EXPECT_EQ(cron_.Add("2", "", Job("2")).message(), "Empty cron expression");
  EXPECT_EQ(cron_.Size(), 0u);
}

TEST_F(CronSchedulerTest, AnEntryThatNeverMatchesStaysWithZeroTime) {
  // 30 February never comes. The entry stays and reports the zero time, which differs from the
  // nullopt of a missing name.
  ASSERT_TRUE(cron_.Add("1", "0 0 0 30 2 *", Job("1")).ok());
  EXPECT_EQ(cron_.NextRun("1"), TimePoint{});
  clock_.Set(At("2030-01-01 00:00:00"));
  Settle();
  EXPECT_TRUE(firings_.All().empty());
}

TEST_F(CronSchedulerTest, MissedRunsAfterAStallFireOnce) {
  ASSERT_TRUE(cron_.Add("1", "@every 1s", Job("1")).ok());
  // The clock jumps over an hour of one-second runs. They collapse into one firing, and the next
  // run is counted from the new time, 11:00:01, not from the first missed run.
  clock_.Set(At("2024-05-01 11:00:00"));
  ASSERT_TRUE(firings_.WaitFor(1));
  Settle();
  EXPECT_EQ(firings_.All().size(), 1u);
  EXPECT_EQ(cron_.NextRun("1"), At("2024-05-01 11:00:01"));
}

TEST_F(CronSchedulerTest, StopEndsFiring) {
  ASSERT_TRUE(cron_.Add("1", "@every 10s", Job("1")).ok());
  cron_.Stop();
  clock_.Set(At("2024-05-01 10:05:00"));
  Settle();
  EXPECT_TRUE(firings_.All().empty());
  cron_.Stop();
}

TEST_F(CronSchedulerTest, TakesChangesFromManyThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        // i stays below 100, so t * 1000 + i is unique across the threads. Each thread removes its
        // 50 odd names, which leaves 8 * 50 = 400 entries.
        const std::string name = std::to_string(t * 1000 + i);
        ASSERT_TRUE(cron_.Add(name, "@every 10s", Job(name)).ok());
        if (i % 2) cron_.Remove(name);
        (void)cron_.Entries();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(cron_.Size(), 400u);
  clock_.Set(At("2024-05-01 10:00:10"));
  ASSERT_TRUE(firings_.WaitFor(400));
}

// With the real clock and the real thread per firing, a job that blocks does not hold up the
// next firing of another entry.
TEST(CronRealClock, EachFiringRunsOnItsOwn) {
  std::mutex mu;
  std::condition_variable cv;
  int fast = 0;
  std::atomic<bool> release{false};
  std::vector<std::thread> started;
  Cron cron(SystemClock(), [&](Cron::Firing firing) {
    std::lock_guard lock(mu);
    // Runs on the scheduler thread and only starts a thread for the job, so the blocked "slow" job
    // cannot delay it. mu guards both started and fast.
    started.emplace_back(std::move(firing.job));
  });
  cron.Start();
  ASSERT_TRUE(cron.Add("slow", "@every 1s", [&] {
                     while (!release) std::this_thread::sleep_for(5ms);
                   }).ok());
  ASSERT_TRUE(cron.Add("fast", "@every 1s", [&] {
                     std::lock_guard lock(mu);
                     ++fast;
                     cv.notify_all();
                   }).ok());
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return fast >= 2; }));
  }
  // The order matters: after Stop the launcher adds no more threads, and only then are the slow
  // jobs released so that they can be joined.
  cron.Stop();
  release = true;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu);
    // The threads are taken out under the lock and joined without it, because a "fast" job may
    // still be waiting for mu.
    threads.swap(started);
  }
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace service
