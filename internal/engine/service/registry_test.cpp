/*
 * Drives the registry from loading tasks through firing to shutdown, with a clock the tests set by
 * hand and a fake store whose log rows show what ran. Moving the clock to a due time makes the
 * scheduler fire, but the job itself runs on a worker thread in real time. A test therefore waits
 * for a log row to appear, then for the workers to go idle before it reads counters. The scheduler
 * fires nothing until Initialize has started it, though entries and next run times can be read
 * without that.
 */
#include "internal/engine/service/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/engine/service/service_testing.h"

namespace service {
namespace {

using namespace std::chrono_literals;
using testing::At;
using testing::FakeClock;
using testing::FakeStore;
using testing::FuncHandler;
using testing::LogCapture;

// The registry is declared last, so it is destroyed first: its destructor waits for jobs that
// still use the clock, the store and the handler.
class RegistryTest : public ::testing::Test, public testing::InShanghai {
 protected:

  // Builds the registry on the first call, so a test can fill the store or swap the handler
  // beforehand. After registry_.reset() the next call builds a fresh one.
  Registry& registry() {
    if (!registry_) {
      registry_ = std::make_unique<Registry>(PipelineEnv{clock_, store_, [](notify::Message) {},
                                                         [this](int protocol) -> std::shared_ptr<Handler> {
                                                           // handler_ is read at each lookup, not copied when
                                                           // the registry is built. Protocols outside 1 to 4,
                                                           // such as the 5 and 9 used below, get no handler, so
                                                           // createJob gives an empty job.
                                                           return protocol >= 1 && protocol <= 4 ? handler_ : nullptr;
                                                         }});
    }
    return *registry_;
  }
  // With the clock at 10:00:00 the default expression is first due at 10:00:10.
  static models::Task MakeTask(int64_t id, const std::string& expr = "@every 10s") {
    models::Task t;
    t.Id = id;
    t.Name = "task" + std::to_string(id);
    t.Spec = expr;
    t.Protocol = models::TaskHTTP;
    t.Status = models::Enabled;
    t.NotifyStatus = 0;
    return t;
  }
  // Polls for up to 2000 x 5 ms, about ten seconds of real time. A row can be there while its
  // handler is still running, so this alone does not mean the run has ended.
  bool WaitForRows(size_t n) {
    for (int i = 0; i < 2000; ++i) {
      if (store_.Rows().size() >= n) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  FakeClock clock_{At("2024-05-01 10:00:00")};
  FakeStore store_;
  std::atomic<int> runs_{0};
  std::shared_ptr<Handler> handler_ = std::make_shared<FuncHandler>([this](const models::Task&, int64_t) {
    ++runs_;
    return HandlerOutput{"ok", {}};
  });
  std::unique_ptr<Registry> registry_;
};

// A full page cannot tell that it was the last, so 1000 tasks take a second, empty read. With 2500
// tasks the reads start after 0, 1999, 3999 and 4999: two full pages, one of 500 and an empty one.
TEST_F(RegistryTest, InitializeLoadsEnabledTasksPageByPage) {
  struct Case {
    size_t tasks;
    std::vector<int> page_starts;
  };
  // Ids go up in steps of two, so a page that started at an offset instead of after the last id
  // read would show.
  for (const Case& c : std::vector<Case>{{0, {0}}, {1000, {0, 1999}}, {2500, {0, 1999, 3999, 4999}}}) {
    SCOPED_TRACE(c.tasks);
    FakeStore store;
    // Ids are 1, 3, 5 and so on, so the 1000th task has id 1999; an offset would have shown 1000
    // instead.
    for (size_t i = 1; i <= c.tasks; ++i) store.active.push_back(MakeTask(static_cast<int64_t>(2 * i - 1)));
    Registry r(PipelineEnv{clock_, store, [](notify::Message) {}, CreateHandler});
    r.Initialize();
    EXPECT_EQ(store.PageStarts(), c.page_starts);
    EXPECT_EQ(r.cron().Size(), c.tasks);
  }
}

// One rejected task must not stop the load: task 4 comes after three bad ones and still gets its
// entry.
TEST_F(RegistryTest, InitializeSkipsTasksThatCannotBeScheduled) {
  LogCapture log;
  models::Task unsupported = MakeTask(1);
  unsupported.Protocol = 5;
  // The child is turned away for its empty expression; Schedule itself does not look at the level.
  models::Task child = MakeTask(2, "");
  child.Level = models::TaskLevelChild;
  models::Task bad = MakeTask(3, "0 0 25 * * *");
  store_.active = {unsupported, child, bad, MakeTask(4)};
  registry().Initialize();

  EXPECT_EQ(registry().cron().Size(), 1u);
  EXPECT_NE(registry().cron().NextRun("4"), std::nullopt);
  EXPECT_TRUE(log.Has("INF", "[开始初始化定时任务]"));
  EXPECT_TRUE(log.Has("ERR", "[创建任务处理Job失败,不支持的任务协议# 5]"));
  const auto errors = log.Messages("ERR");
  // One error for each rejected task, in load order: the missing handler first, then the two
  // expressions that do not parse.
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_TRUE(errors[1].starts_with("[添加任务到调度器失败# panic: Empty cron expression ")) << errors[1];
  EXPECT_TRUE(errors[2].starts_with("[添加任务到调度器失败# panic: End of range (25) above maximum (23): 25 "))
      << errors[2];
  // The stack trace is cut at 4096 bytes; the other 200 leave room for the message around it.
  EXPECT_LE(errors[2].size(), 4096u + 200u);
}

TEST_F(RegistryTest, StoreFailureAtStartIsFatal) {
  // This style runs the test binary again for the child process instead of continuing in a forked
  // copy, which matters once threads are involved.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  store_.fail_active = utils::Status::Error("database disk image is malformed");
  EXPECT_EXIT(
      {
        LogCapture log;
        registry().Initialize();
      },
      ::testing::ExitedWithCode(1), "");
}

TEST_F(RegistryTest, ScheduledTaskFiresItsJob) {
  registry().Initialize();
  registry().Add(MakeTask(4));
  clock_.Set(At("2024-05-01 10:00:10"));
  ASSERT_TRUE(WaitForRows(1));
  // The row may precede the handler's end, so runs_ is settled only once the workers are idle.
  registry().WaitIdle();
  EXPECT_EQ(runs_, 1);
  EXPECT_EQ(store_.Rows()[0].log.Spec, "@every 10s");
  EXPECT_EQ(registry().cron().NextRun("4"), At("2024-05-01 10:00:20"));
}

TEST_F(RegistryTest, AddKeepsTheFirstCopyAndRemoveAndAddReplacesIt) {
  registry().Initialize();
  models::Task first = MakeTask(4);
  models::Task second = first;
  second.Name = "renamed";
  registry().Add(first);
  // The second Add meets an existing id and changes nothing; the name in the log row tells which
  // copy ran.
  registry().Add(second);
  clock_.Set(At("2024-05-01 10:00:10"));
  ASSERT_TRUE(WaitForRows(1));
  EXPECT_EQ(store_.Rows()[0].log.Name, "task4");

  registry().RemoveAndAdd(second);
  clock_.Set(At("2024-05-01 10:00:20"));
  ASSERT_TRUE(WaitForRows(2));
  EXPECT_EQ(store_.Rows()[1].log.Name, "renamed");

  // A replacement that cannot be scheduled still removes the old entry.
  models::Task broken = second;
  broken.Spec = "nonsense";
  // Here a job is created and the expression fails, so it is cron_.Replace that drops the old
  // entry.
  registry().RemoveAndAdd(broken);
  EXPECT_EQ(registry().cron().NextRun("4"), std::nullopt);
  registry().Add(first);
  // Without a handler Schedule never reaches Replace and must remove the entry itself. The bad
  // expression still in the task plays no part.
  broken.Protocol = 9;
  registry().RemoveAndAdd(broken);
  EXPECT_EQ(registry().cron().NextRun("4"), std::nullopt);
  registry().WaitIdle();
}

TEST_F(RegistryTest, NextRunTimeOnlyForEnabledMainTasksWithAnEntry) {
  registry().Add(MakeTask(4));
  const TimePoint next = At("2024-05-01 10:00:10");
  models::Task t = MakeTask(4);
  EXPECT_EQ(registry().NextRunTime(t), next);
  // The entry is still scheduled; the answer is zero because the task passed in says disabled.
  t.Status = models::Disabled;
  EXPECT_EQ(registry().NextRunTime(t), TimePoint{});
  t = MakeTask(4);
  t.Level = models::TaskLevelChild;
  EXPECT_EQ(registry().NextRunTime(t), TimePoint{});
  EXPECT_EQ(registry().NextRunTime(MakeTask(5)), TimePoint{});
  registry().Remove(4);
  EXPECT_EQ(registry().NextRunTime(MakeTask(4)), TimePoint{});
}

TEST_F(RegistryTest, ControlChannelEffects) {
  LogCapture log;
  models::Task stored = MakeTask(4, "0 0 3 * * *");
  store_.tasks[4] = stored;

  registry().TaskStore(4);
  // The clock stands at 10:00, so 03:00 has passed today and the next run is tomorrow.
  EXPECT_EQ(registry().cron().NextRun("4"), At("2024-05-02 03:00:00"));
  auto when = registry().TaskTimeInfo(4);
  ASSERT_TRUE(when.ok());
  EXPECT_EQ(*when, At("2024-05-02 03:00:00"));

  // Disabled in the store: TaskStore leaves the entry alone, the time shown is zero.
  store_.tasks[4].Status = models::Disabled;
  store_.tasks[4].Spec = "0 0 4 * * *";
  // TaskStore returns on the disabled status before it reads the details, so the entry keeps 03:00
  // although the stored expression now says 04:00.
  registry().TaskStore(4);
  EXPECT_EQ(registry().cron().NextRun("4"), At("2024-05-02 03:00:00"));
  EXPECT_EQ(*registry().TaskTimeInfo(4), TimePoint{});

  // Enabled again with a new expression: the entry is replaced.
  store_.tasks[4].Status = models::Enabled;
  registry().TaskStore(4);
  EXPECT_EQ(registry().cron().NextRun("4"), At("2024-05-02 04:00:00"));

  registry().DeTask(4);
  EXPECT_EQ(registry().cron().NextRun("4"), std::nullopt);
  EXPECT_EQ(*registry().TaskTimeInfo(4), TimePoint{});
  // Dropping an entry that is already gone does nothing and logs no error, as the check further
  // down confirms.
  registry().DeTask(4);

  // Missing tasks: nothing happens, zero time.
  registry().TaskStore(99);
  EXPECT_EQ(registry().cron().Size(), 0u);
  EXPECT_EQ(*registry().TaskTimeInfo(99), TimePoint{});
  EXPECT_TRUE(log.Messages("ERR").empty());

  // An id whose low 32 bits name a stored task names no task itself.
  store_.tasks[1] = MakeTask(1, "0 0 5 * * *");
  registry().TaskStore(1);
  // The first two values, 4294967297 and -4294967295, both become 1 when cut to 32 bits; the third
  // is the largest id possible.
  for (const int64_t wide : {(int64_t{1} << 32) + 1, -(int64_t{1} << 32) + 1, std::numeric_limits<int64_t>::max()}) {
    registry().TaskStore(wide);
    EXPECT_EQ(registry().cron().Size(), 1u) << wide;
    EXPECT_EQ(*registry().TaskTimeInfo(wide), TimePoint{}) << wide;
    registry().DeTask(wide);
    EXPECT_EQ(registry().cron().NextRun("1"), At("2024-05-02 05:00:00")) << wide;
  }
  registry().DeTask(1);

  // Store failures.
  store_.fail_detail = utils::Status::Error("database is locked");
  // The status read still succeeds, so this reaches the failing detail read; the later fail_status
  // case stops one step earlier.
  registry().TaskStore(4);
  EXPECT_EQ(registry().cron().Size(), 0u);
  EXPECT_TRUE(log.Has("ERR", "[database is locked]"));
  EXPECT_EQ(registry().TaskTimeInfo(4).message(), "database is locked");
  store_.fail_status = utils::Status::Error("unable to open database file");
  registry().TaskStore(4);
  EXPECT_TRUE(log.Has("ERR", "重新加载任务失败#任务ID-4#unable to open database file"));
}

TEST_F(RegistryTest, RunNowRunsAStoredTaskLikeAFiring) {
  LogCapture log;
  store_.tasks[4] = MakeTask(4, "0 0 3 * * *");
  store_.tasks[5] = MakeTask(5);
  store_.tasks[5].Status = models::Disabled;
  store_.tasks[6] = MakeTask(6);
  store_.tasks[6].Protocol = 9;
  store_.tasks[1] = MakeTask(1);  // what an id cut to 32 bits would name
  struct Case {
    int64_t id;
    std::string want_error;  // empty: runs
  };
  const std::vector<Case> cases = {
      {4, ""},
      {99, "no such task"},
      {0, "no such task"},
      {-4, "no such task"},
      {4294967297, "no such task"},
      {5, "task 5 is disabled"},
      {6, "task 6 has a protocol that no handler runs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(registry().RunNow(c.id).message(), c.want_error);
  }
  registry().WaitIdle();
  // A second run here would mean that 4294967297 had been cut down to task 1.
  EXPECT_EQ(runs_, 1);
  const auto rows = store_.Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].log.TaskId, 4);
  EXPECT_EQ(rows[0].log.Spec, "0 0 3 * * *");
  ASSERT_EQ(rows[0].updates.size(), 1u);
  EXPECT_TRUE(log.Has("INF", "立即执行任务#任务ID-4"));
  // Not scheduled by it.
  EXPECT_EQ(registry().cron().Size(), 0u);

  // A task that forbids parallel runs and is still running: the run now is refused, saying why,
  // and leaves no row.
  std::atomic<bool> release{false};
  handler_ = std::make_shared<FuncHandler>([&](const models::Task&, int64_t) {
    while (!release) std::this_thread::sleep_for(1ms);
    return HandlerOutput{"ok", {}};
  });
  // Safe to replace here because WaitIdle has let the earlier run end; the store keeps its row, so
  // the next run makes the second.
  registry_.reset();
  store_.tasks[4].Multi = 0;
  ASSERT_TRUE(registry().RunNow(4).ok());
  // The handler is blocked, so this row shows the run is under way and the next request meets it.
  ASSERT_TRUE(WaitForRows(2));
  const auto refused = registry().RunNow(4);
  EXPECT_EQ(refused.kind(), utils::ErrorKind::kRefused);
  EXPECT_EQ(refused.message(), "task 4 (task4) is running and does not allow parallel runs: no new run started");
  release = true;
  // The handler refers to the local release flag, so the run must end before the test returns.
  registry().WaitIdle();
  EXPECT_EQ(store_.Rows().size(), 2u);

  store_.fail_detail = utils::Status::Error("database is locked");
  EXPECT_EQ(registry().RunNow(4).message(), "database is locked");
}

TEST_F(RegistryTest, WaitAndExitWaitsForRunningJobsAndStopsFiring) {
  std::atomic<bool> release{false}, finished{false};
  handler_ = std::make_shared<FuncHandler>([&](const models::Task&, int64_t) {
    while (!release) std::this_thread::sleep_for(1ms);
    finished = true;
    return HandlerOutput{"ok", {}};
  });
  registry().Initialize();
  registry().Add(MakeTask(4));
  clock_.Set(At("2024-05-01 10:00:10"));
  ASSERT_TRUE(WaitForRows(1));
  std::thread releaser([&] {
    // The delay makes it likely that WaitAndExit is already waiting when the job is let go;
    // finished is true afterwards only if it waited.
    std::this_thread::sleep_for(200ms);
    release = true;
  });
  registry().WaitAndExit();
  EXPECT_TRUE(finished);
  releaser.join();
  // Ten minutes on, sixty more firings would have been due; the short real pause gives a wrong one
  // time to leave a row.
  clock_.Set(At("2024-05-01 10:10:00"));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(store_.Rows().size(), 1u);
}

// With a run count of zero the wait must end at once instead of waiting for a job to finish.
TEST_F(RegistryTest, WaitAndExitWithNothingRunningReturns) {
  registry().Initialize();
  registry().WaitAndExit();
}

}  // namespace
}  // namespace service
