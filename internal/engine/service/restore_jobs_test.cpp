// Restore jobs around a restore held by the test: a target being written refuses a second
// restore, each run has its row and its final state, a failure notifies through the task's
// settings and a cancel does not.
#include "internal/engine/service/restore_jobs.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal/engine/service/restore_schedule.h"
#include "internal/engine/service/service_testing.h"
#include "internal/store/catalogue.h"
#include "tests/store_fixture.h"

namespace service {
namespace {

using testing::FakeClock;
using testing::FakeStore;

// Each restore waits until the test lets it end with the outcome it sets.
class HeldRestores {
 public:
  // The closure keeps a pointer to this object, so it must outlive the jobs that use it; the tests
  // declare it before their RestoreJobs.
  RestoreJobs::RestoreFn Fn() {
    return [this](const utils::Context& ctx, const restore::Request& request,
                  const std::function<void(const restore::Progress&)>& progress) {
      // Reported before the request is recorded, so once WaitStarted returns, State already shows
      // this step and its total. It is also outside the lock, since the callback takes the jobs'
      // own mutex.
      progress({"还原", 10, 100});
      std::unique_lock lock(mu_);
      requests_.push_back(request);
      started_.notify_all();
      // A cancel reaches the restore through its context only, which no condition variable hears.
      while (!release_ && !ctx.Done()) released_.wait_for(lock, std::chrono::milliseconds(5));
      // Checked before the set outcome, so a cancel wins even if the test has released the restore
      // as well.
      if (ctx.Done()) return restore::Outcome{utils::Status::Cancelled("the restore was stopped"), "stopped"};
      return outcome_;
    };
  }
  // Counts starts since construction, ended restores included, so a second restore is awaited with
  // 2.
  void WaitStarted(size_t n) {
    std::unique_lock lock(mu_);
    started_.wait(lock, [&] { return requests_.size() >= n; });
  }
  void Release(restore::Outcome outcome) {
    std::lock_guard lock(mu_);
    outcome_ = std::move(outcome);
    // Stays set: restores already waiting end with this outcome, and later ones end at once with
    // the same.
    release_ = true;
    released_.notify_all();
  }
  std::vector<restore::Request> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  std::mutex mu_;
  std::condition_variable started_, released_;
  std::vector<restore::Request> requests_;
  bool release_ = false;
  restore::Outcome outcome_;
};

class RestoreJobsTest : public testsupport::StoreTest {
 protected:
  void SetUp() override {
    testsupport::StoreTest::SetUp();
    models::Backup b;
    b.TaskId = 7;
    // The orders below name only a database, so their target is instance 5, taken from this
    // backup.
    b.DhostId = 5;
    b.Database = "shop";
    b.Databasetype = 2;
    b.BackupTime = "2026-12-01 02:30:00";
    b.File = "shop_full_20261201023000.000.7z";
    b.Copies = {{0, 0, models::kLocalPlace, dir_ + "/shop.7z", 10}};
    ASSERT_TRUE(models::RecordBackup(&b).ok());
    backup_id_ = b.Id;
    models::Task task;
    task.Id = 7;
    task.Name = "nightly";
    task.NotifyStatus = 1;  // on failure
    task.NotifyType = 3;    // the webhook, which needs no receivers
    store_.tasks[7] = task;
  }

  // With refused left at kUnknown the start must succeed and its run id is returned. With another
  // kind the start must fail in that way, and 0 is returned.
  int64_t Start(RestoreJobs& jobs, const std::string& database, utils::ErrorKind refused = utils::ErrorKind::kUnknown) {
    ctlchan::RestoreOrder order;
    order.database = database;
    auto run = jobs.Start(backup_id_, order);
    if (refused != utils::ErrorKind::kUnknown) {
      EXPECT_EQ(run.status().kind(), refused) << run.message();
      return 0;
    }
    EXPECT_TRUE(run.ok()) << run.message();
    return run.ok() ? *run : 0;
  }

  // Polls because a job offers no wait of its own. A failed lookup returns a default state, which
  // the caller's expectations then judge; a job that never ends keeps the loop going.
  ctlchan::RestoreState Ended(RestoreJobs& jobs, int64_t run) {
    for (;;) {
      auto state = jobs.State(run);
      if (!state.ok() || state->finished()) return state.ok() ? *state : ctlchan::RestoreState{};
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  FakeClock clock_{TimePoint{} + std::chrono::hours(24 * 20000)};
  FakeStore store_;
  // Notifications arrive on the jobs' threads, so the list needs a lock while any job may still
  // run.
  std::mutex notified_mu_;
  std::vector<notify::Message> notified_;
  PipelineEnv env_{clock_, store_,
                   [this](notify::Message m) {
                     std::lock_guard lock(notified_mu_);
                     notified_.push_back(std::move(m));
                   },
                   {}};
  int64_t backup_id_ = 0;
};

TEST_F(RestoreJobsTest, ATargetBeingWrittenRefusesASecondRestoreUntilTheFirstEnds) {
  HeldRestores held;
  RestoreJobs jobs(env_, "client", held.Fn());
  const int64_t first = Start(jobs, "shop_copy");
  held.WaitStarted(1);
  // The first restore is certainly still under way, since it is held until Release. The next start
  // succeeds on the same instance because a target is the pair of instance and database.
  Start(jobs, "shop_copy", utils::ErrorKind::kRefused);
  const int64_t other = Start(jobs, "shop_other");
  held.WaitStarted(2);

  auto running = jobs.State(first);
  ASSERT_TRUE(running.ok());
  EXPECT_FALSE(running->finished());
  // These are the values the held restore reported before it began to wait.
  EXPECT_EQ(running->step, "还原");
  EXPECT_EQ(running->total, 100);
  EXPECT_EQ(running->task_id, 7);
  EXPECT_EQ(held.requests()[0].client_tool, "client");

  // One release ends both held restores.
  held.Release({utils::Status::Ok(), "已还原到实例 local 的数据库 shop_copy"});
  EXPECT_EQ(Ended(jobs, first).state, ctlchan::RestoreState::Phase::kSucceeded);
  EXPECT_EQ(Ended(jobs, other).state, ctlchan::RestoreState::Phase::kSucceeded);
  // The earlier release still stands, so this run ends by itself and WaitAndExit can return.
  Start(jobs, "shop_copy");  // free again
  jobs.WaitAndExit();

  const auto rows = store_.Rows();
  // Three accepted starts made three rows; the refused one was turned away before its row was
  // written.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].log.Name, "还原：nightly");
  EXPECT_EQ(rows[0].log.TaskId, 7);
  // The fake keeps the row as it was created, with later changes listed apart, so it still says
  // running here while the last update says finished.
  EXPECT_EQ(rows[0].log.Status, models::TaskLogRunning);
  ASSERT_FALSE(rows[0].updates.empty());
  EXPECT_EQ(std::get<int64_t>(rows[0].updates.back().at("status")), models::TaskLogFinish);
  EXPECT_EQ(std::get<std::string>(rows[0].updates.back().at("result")), "已还原到实例 local 的数据库 shop_copy");
  EXPECT_TRUE(notified_.empty());
  // No restore starts once the engine stops.
  Start(jobs, "shop_late", utils::ErrorKind::kRefused);
}

TEST_F(RestoreJobsTest, AFailureNotifiesAndACancelDoesNot) {
  HeldRestores failing;
  RestoreJobs jobs(env_, "client", failing.Fn());
  const int64_t failed = Start(jobs, "shop_copy");
  failing.WaitStarted(1);
  failing.Release({utils::Status::Invalid("shop.7z cannot be unpacked: Wrong password"), "使用副本 local"});
  const ctlchan::RestoreState state = Ended(jobs, failed);
  EXPECT_EQ(state.state, ctlchan::RestoreState::Phase::kFailed);
  EXPECT_EQ(state.message, "shop.7z cannot be unpacked: Wrong password");
  // The restore's own output comes first and the error follows on a new line, while message
  // carries the error alone.
  EXPECT_EQ(state.output, "使用副本 local\nshop.7z cannot be unpacked: Wrong password");
  {
    std::lock_guard lock(notified_mu_);
    ASSERT_EQ(notified_.size(), 1u);
    EXPECT_EQ(std::get<std::string>(notified_[0].at("name")), "还原：nightly");
    EXPECT_EQ(std::get<std::string>(notified_[0].at("status")), "失败");
  }

  // A fresh holder is needed because the first one is released for good and would let this restore
  // end before the cancel.
  HeldRestores held;
  RestoreJobs cancelling(env_, "client", held.Fn());
  const int64_t run = Start(cancelling, "shop_other");
  held.WaitStarted(1);
  ASSERT_TRUE(cancelling.Cancel(run).ok());
  EXPECT_EQ(Ended(cancelling, run).state, ctlchan::RestoreState::Phase::kCancelled);
  // The ended run is still held, so it is refused; an id that was never started is not found.
  EXPECT_EQ(cancelling.Cancel(run).kind(), utils::ErrorKind::kRefused);
  EXPECT_EQ(cancelling.Cancel(run + 100).kind(), utils::ErrorKind::kNotFound);
  // The absence of a notification can be checked only once the thread has passed the point where
  // it would send one.
  cancelling.WaitAndExit();
  const auto rows = store_.Rows();
  // The cancel text closes the stored result, after the output and the error.
  EXPECT_TRUE(std::get<std::string>(rows.back().updates.back().at("result")).ends_with("已取消"));
  std::lock_guard lock(notified_mu_);
  // The one message is the earlier failure's; the cancel added none.
  EXPECT_EQ(notified_.size(), 1u);
}

TEST_F(RestoreJobsTest, UnknownBackupsAndRunsAreNotFound) {
  HeldRestores held;
  RestoreJobs jobs(env_, "client", held.Fn());
  EXPECT_EQ(jobs.Start(backup_id_ + 1, {}).status().kind(), utils::ErrorKind::kNotFound);
  // No job has this id, so State goes on to look for a log row and finds none there either.
  EXPECT_EQ(jobs.State(42).status().kind(), utils::ErrorKind::kNotFound);
  // The unknown backup was turned away before Launch, so it left no row behind.
  EXPECT_TRUE(store_.Rows().empty());
}

}  // namespace
}  // namespace service

namespace service {
namespace {

// A restore test waits while a backup of its task runs, never starts twice for one task, and
// notifies as "还原校验：<task>" when it fails.
TEST_F(RestoreJobsTest, ATestWaitsForTheTasksBackupAndNotifiesItsFailure) {
  std::mutex mu;
  std::condition_variable changed;
  int holds = 0, releases = 0, tests = 0;
  bool backup_running = true;
  // Refuses for as long as backup_running is set. The hold count lets the test see that the job
  // has asked, without guessing at times.
  BackupGate gate{[&](int64_t task_id) {
                    std::lock_guard lock(mu);
                    EXPECT_EQ(task_id, 7);
                    ++holds;
                    changed.notify_all();
                    return !backup_running;
                  },
                  [&](int64_t) {
                    std::lock_guard lock(mu);
                    ++releases;
                  }};
  HeldRestores restores;
  RestoreJobs jobs(
      env_, "client", restores.Fn(),
      [&](const utils::Context&, const restore::TestOrder& order, const std::function<void(const restore::Progress&)>&) {
        std::lock_guard lock(mu);
        ++tests;
        EXPECT_EQ(order.task_id, 7);
        // The order is built on the job's thread after the row was written, so it must carry a
        // real run id.
        EXPECT_GT(order.run_id, 0);
        return restore::Outcome{utils::Status::Invalid("还原校验失败：shop：表 orders 行数不符"), "report"};
      },
      gate);
  auto run = jobs.StartTest(7);
  ASSERT_TRUE(run.ok()) << run.message();
  {
    std::unique_lock lock(mu);
    // Takes about a second of real time, as the pause between two questions does not use the fake
    // clock.
    changed.wait(lock, [&] { return holds >= 2; });  // refused once, and asked again
    EXPECT_EQ(tests, 0);
    // Asking with mu held cannot deadlock: StartTest does not call the gate itself, and the job's
    // thread calls it without holding the jobs' lock.
    EXPECT_EQ(jobs.StartTest(7).status().kind(), utils::ErrorKind::kRefused);
    // Changed under the same mutex the gate takes, so the next question gets true and the test
    // goes ahead.
    backup_running = false;
  }
  const ctlchan::RestoreState state = Ended(jobs, *run);
  EXPECT_EQ(state.state, ctlchan::RestoreState::Phase::kFailed);
  EXPECT_EQ(state.output, "report\n还原校验失败：shop：表 orders 行数不符");
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(tests, 1);
    // The gate was asked at least three times but released once, because only the successful hold
    // is given back. The release comes before the job's state ends, so it is already counted here.
    EXPECT_EQ(releases, 1);
  }
  const auto rows = store_.Rows();
  ASSERT_EQ(rows.size(), 1u);  // the refused second test wrote no row
  EXPECT_EQ(rows[0].log.Name, std::string(kRestoreTestRunPrefix) + "nightly");
  std::lock_guard lock(notified_mu_);
  ASSERT_EQ(notified_.size(), 1u);
  EXPECT_EQ(std::get<std::string>(notified_[0].at("name")), std::string(kRestoreTestRunPrefix) + "nightly");
}

TEST(RestoreTestExpression, WeeklyAndMonthlyBecomeCronAndTheRestNothing) {
  // The expressions have six fields with seconds first: Monday at 04:00 is "0 0 4 * * 1", and the
  // 31st at 00:05 is "0 5 0 31 * *". Weekdays run from 0 for Sunday, so 7 gives an empty result,
  // as do day 0 of a month, the hour 24 and an hour without its leading zero. A test after each
  // backup has no time of its own, so it gives none either.
  const std::vector<std::pair<models::RestoreTestPlan, std::string>> cases = {
      {{0, 1, models::RestoreTestWeekly, 1, "04:00", 0, ""}, "0 0 4 * * 1"},
      {{0, 1, models::RestoreTestWeekly, 0, "23:59", 0, ""}, "0 59 23 * * 0"},
      {{0, 1, models::RestoreTestMonthly, 31, "00:05", 0, ""}, "0 5 0 31 * *"},
      {{0, 1, models::RestoreTestWeekly, 7, "04:00", 0, ""}, ""},
      {{0, 1, models::RestoreTestMonthly, 0, "04:00", 0, ""}, ""},
      {{0, 1, models::RestoreTestWeekly, 1, "24:00", 0, ""}, ""},
      {{0, 1, models::RestoreTestWeekly, 1, "4:00", 0, ""}, ""},
      {{0, 1, models::RestoreTestAfterBackup, 1, "04:00", 0, ""}, ""},
  };
  for (const auto& [plan, want] : cases) EXPECT_EQ(RestoreTestExpression(plan), want) << plan.Kind << " " << plan.Time;
}

class RestoreScheduleTest : public testsupport::StoreTest, public testing::InShanghai {};

// The weekly test fires at its time on the engine's clock, with the task's id; a reload to
// "after every backup" removes the entry.
TEST_F(RestoreScheduleTest, TheWeeklyTestFiresAtItsTimeOnTheEnginesClock) {
  // Task 9, weekday 1, at 04:00.
  models::RestoreTestPlan plan{0, 9, models::RestoreTestWeekly, 1, "04:00", 0, models::kDefaultScratchPattern};
  ASSERT_TRUE(models::SaveRestoreTestPlan(&plan).ok());
  FakeClock clock(testing::At("2026-12-16 12:00:00"));  // a Wednesday
  std::mutex mu;
  std::condition_variable fired;
  std::vector<int64_t> started;
  // The callback's list is guarded and signalled so that the test can wait for a firing on another
  // thread.
  RestoreTestSchedule schedule(clock, [&](int64_t task_id) {
    std::lock_guard lock(mu);
    started.push_back(task_id);
    fired.notify_all();
  });
  schedule.Start();
  const std::optional<TimePoint> next = schedule.NextRun(9);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(testing::Text(*next), "2026-12-21 04:00:00");  // the next Monday
  // Moves the fake clock exactly to the due time, so a firing at that very instant must count as
  // due.
  clock.Set(*next);
  {
    std::unique_lock lock(mu);
    fired.wait(lock, [&] { return !started.empty(); });
    // One entry with the task's id: the passed time fired once.
    EXPECT_EQ(started, std::vector<int64_t>{9});
  }
  // The plan is saved again under the same task, and Reload then has the schedule take up the
  // stored change.
  plan.Kind = models::RestoreTestAfterBackup;
  ASSERT_TRUE(models::SaveRestoreTestPlan(&plan).ok());
  schedule.Reload(9);
  EXPECT_FALSE(schedule.NextRun(9).has_value());
  schedule.Stop();
}

}  // namespace
}  // namespace service
