#include "internal/engine/service/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "internal/engine/dbutil/naming.h"
#include "internal/engine/service/registry.h"
#include "internal/engine/service/service_testing.h"

namespace service {
namespace {

using namespace std::chrono_literals;
using testing::At;
using testing::FakeClock;
using testing::FakeStore;
using testing::FuncHandler;
using testing::IntColumn;
using testing::LogCapture;
using testing::Text;
using testing::TextColumn;

// Holds handlers inside until opened; counts how many are inside at most.
class Gate {
 public:
  void Enter() {
    std::unique_lock lock(mu_);
    ++inside_;
    peak_ = std::max(peak_, inside_);
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
    --inside_;
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool WaitInside(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return inside_ >= n; });
  }
  int Peak() {
    std::lock_guard lock(mu_);
    return peak_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int inside_ = 0;
  int peak_ = 0;
};

// Waits, with a limit, until the store holds n task-log rows.
bool WaitForRows(const FakeStore& store, size_t n) {
  for (int i = 0; i < 2000; ++i) {
    if (store.Rows().size() >= n) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

class PipelineTest : public ::testing::Test, public testing::InShanghai {
 protected:
  void TearDown() override { registry_.reset(); }

  Registry& registry(size_t slots = kConcurrencyLimit, size_t max_running = 0) {
    if (!registry_) {
      registry_ = std::make_unique<Registry>(
          PipelineEnv{clock_, store_, [this](notify::Message m) { outbox_.Push(std::move(m)); },
                      [this](int protocol) -> std::shared_ptr<Handler> {
                        const auto it = handlers_.find(protocol);
                        return it == handlers_.end() ? nullptr : it->second;
                      }},
          slots, max_running);
    }
    return *registry_;
  }
  void SetHandler(int protocol, FuncHandler::Fn fn) { handlers_[protocol] = std::make_shared<FuncHandler>(std::move(fn)); }

  static models::Task MakeTask(int64_t id) {
    models::Task t;
    t.Id = id;
    t.Name = "task" + std::to_string(id);
    t.Spec = "0 30 2 * * *";
    t.Protocol = models::TaskHTTP;
    t.Command = "http://127.0.0.1/run";
    t.Timeout = 30;
    t.NotifyStatus = 0;
    t.Status = models::Enabled;
    return t;
  }
  void RunAndWait(const models::Task& task) {
    registry().Run(task);
    registry().WaitIdle();
  }

  FakeClock clock_{At("2024-05-01 10:00:00")};
  FakeStore store_;
  testing::Outbox outbox_;
  std::map<int, std::shared_ptr<Handler>> handlers_;
  std::unique_ptr<Registry> registry_;
};

TEST_F(PipelineTest, RunWritesARunningRowThenTheOutcome) {
  LogCapture log;
  SetHandler(models::TaskHTTP, [](const models::Task&, int64_t) { return HandlerOutput{"hello", {}}; });
  RunAndWait(MakeTask(5));

  const auto rows = store_.Rows();
  ASSERT_EQ(rows.size(), 1u);
  const models::TaskLog& row = rows[0].log;
  EXPECT_EQ(row.TaskId, 5);
  EXPECT_EQ(row.Name, "task5");
  EXPECT_EQ(row.Spec, "0 30 2 * * *");
  EXPECT_EQ(row.Protocol, models::TaskHTTP);
  EXPECT_EQ(row.Command, "http://127.0.0.1/run");
  EXPECT_EQ(row.Timeout, 30);
  EXPECT_EQ(row.Status, models::TaskLogRunning);
  EXPECT_EQ(row.StartTime, "2024-05-01 10:00:00");
  EXPECT_EQ(row.Hostname, "");
  ASSERT_EQ(rows[0].updates.size(), 1u);
  const models::CommonMap& end = rows[0].updates[0];
  EXPECT_EQ(IntColumn(end, "status"), models::TaskLogFinish);
  EXPECT_EQ(IntColumn(end, "retry_times"), 0);
  EXPECT_EQ(TextColumn(end, "result"), "hello");
  EXPECT_EQ(TextColumn(end, "end_time"), "2024-05-01 10:00:00");
  EXPECT_TRUE(log.Has("INF", "开始执行任务#task5#命令-http://127.0.0.1/run"));
  EXPECT_TRUE(log.Has("INF", "任务完成#task5#命令-http://127.0.0.1/run"));
}

TEST_F(PipelineTest, RetriesWithTheirPauses) {
  struct Case {
    std::string name;
    int retry_times;
    int retry_interval;
    int succeed_on;  // attempt number that succeeds; 0: never
    int want_attempts;
    std::vector<std::chrono::seconds> want_sleeps;
    int want_status;
    int want_retry_times;
    std::string want_result;
  };
  const std::vector<Case> cases = {
      {"two retries, minutes", 2, 0, 0, 3, {60s, 120s}, models::TaskLogFailure, 2,
       "第1次执行失败：boom1，2024-05-01 10:01:00 重试\n第2次执行失败：boom2，2024-05-01 10:03:00 重试\nout3"},
      {"second attempt succeeds", 3, 10, 2, 2, {10s}, models::TaskLogFinish, 1,
       "第1次执行失败：boom1，2024-05-01 10:00:10 重试\nout2"},
      {"no retries", 0, 0, 0, 1, {}, models::TaskLogFailure, 0, "out1"},
      {"first attempt succeeds", 5, 0, 1, 1, {}, models::TaskLogFinish, 0, "out1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    FakeClock clock(At("2024-05-01 10:00:00"));
    FakeStore store;
    PipelineEnv env{clock, store, [](notify::Message) {}, CreateHandler};
    Pipeline pipeline(env, kConcurrencyLimit, [](models::Task) {}, [](std::function<void()> fn) { fn(); });
    int attempts = 0;
    FuncHandler handler([&](const models::Task&, int64_t) {
      ++attempts;
      const std::string n = std::to_string(attempts);
      if (attempts == c.succeed_on) return HandlerOutput{"out" + n, {}};
      return HandlerOutput{"out" + n, utils::Status::Error("boom" + n)};
    });
    models::Task task = MakeTask(5);
    task.RetryTimes = c.retry_times;
    task.RetryInterval = c.retry_interval;
    ASSERT_TRUE(pipeline.createTaskLog(task, models::TaskLogRunning).ok());
    const TaskResult result = pipeline.execJob(handler, task, {.task_log_id = 1});
    EXPECT_EQ(attempts, c.want_attempts);
    EXPECT_EQ(clock.Sleeps(), c.want_sleeps);
    EXPECT_EQ(result.Err.ok(), c.want_status == models::TaskLogFinish);
    EXPECT_EQ(result.RetryTimes, c.want_retry_times);
    EXPECT_EQ(result.Result, c.want_result);

    std::vector<std::string> want_warnings;
    for (size_t i = 1; i <= c.want_sleeps.size(); ++i) {
      want_warnings.push_back("任务执行失败#任务id-5#重试第" + std::to_string(i) + "次#输出-out" + std::to_string(i) +
                              "#错误-boom" + std::to_string(i));
    }
    EXPECT_EQ(log.Messages("WRN"), want_warnings);
  }
}

// A backup is dated by the second its firing was due, however late the run starts: the 23:59:59
// firing that gets going after midnight fills the day before's folder, its retry too, while its
// row tells when it really started. A run on request is dated by its own start.
TEST_F(PipelineTest, BackupsAreDatedByTheFiringsSecondAndRowsByTheirStart) {
  std::mutex mu;
  std::vector<TimePoint> dated;
  handlers_[models::TaskDataBase] =
      std::make_shared<DataBaseHandler>([&](const utils::Context&, const models::Task&, TimePoint backup_time,
                                            std::string*) {
        std::lock_guard lock(mu);
        dated.push_back(backup_time);
        return dated.size() == 1 ? utils::Status::Error("备份<shop>失败！") : utils::Status::Ok();
      });
  const auto folder = [](TimePoint t) {
    return dbutil::LocalFolderOf("/srv/b", models::DbTypeMysql, "my", "task3", "shop", t) + "/" +
           dbutil::getFileName("shop", dbutil::RunTimestamp(t), models::DbTypeMysql).Backup;
  };
  models::Task task = MakeTask(3);
  task.Protocol = models::TaskDataBase;
  task.Spec = "59 59 23 * * *";
  task.RetryTimes = 1;
  task.RetryInterval = 30;
  store_.tasks[3] = task;
  clock_.Set(At("2024-05-01 23:59:58"));
  registry().Initialize();
  registry().Add(task);
  // The firing starts a second and a quarter late, on the next day.
  clock_.Set(At("2024-05-02 00:00:01") + 250ms);
  ASSERT_TRUE(WaitForRows(store_, 1));
  registry().WaitIdle();
  // On request, at a moment with milliseconds of its own.
  clock_.Set(At("2024-05-02 08:15:07") + 500ms);
  ASSERT_TRUE(registry().RunNow(3).ok());
  ASSERT_TRUE(WaitForRows(store_, 2));
  registry().WaitIdle();

  const auto rows = store_.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].log.StartTime, "2024-05-02 00:00:01");
  EXPECT_EQ(rows[1].log.StartTime, "2024-05-02 08:15:07");
  std::lock_guard lock(mu);
  std::vector<std::string> files;
  for (TimePoint t : dated) files.push_back(folder(t));
  EXPECT_EQ(files, (std::vector<std::string>{
                       "/srv/b/MORVIK-BAKTandri/2024/05/01/MYSQL/my/task3/shop/shop_full_20240501235959.000.sql",
                       "/srv/b/MORVIK-BAKTandri/2024/05/01/MYSQL/my/task3/shop/shop_full_20240501235959.001.sql",
                       "/srv/b/MORVIK-BAKTandri/2024/05/02/MYSQL/my/task3/shop/shop_full_20240502081507.500.sql",
                   }));
}

TEST_F(PipelineTest, StoredRetryValuesBeyondTheConsoleBoundsAreClamped) {
  LogCapture log;
  std::atomic<int> attempts{0};
  SetHandler(models::TaskHTTP, [&](const models::Task&, int64_t) {
    ++attempts;
    return HandlerOutput{"out", utils::Status::Error("down")};
  });
  models::Task task = MakeTask(5);
  task.RetryTimes = 2147483647;
  task.RetryInterval = 100000;
  // Twice: the warning comes once per task.
  RunAndWait(task);
  RunAndWait(task);
  EXPECT_EQ(attempts, 22);
  EXPECT_EQ(clock_.Sleeps(), std::vector<std::chrono::seconds>(20, 3600s));
  for (const auto& row : store_.Rows()) EXPECT_EQ(IntColumn(row.updates.back(), "retry_times"), 10);
  const std::string warning = "任务重试设置超出范围, 按范围内的值执行#任务ID-5#重试次数2147483647按10(0-10)#重试间隔100000秒按3600秒(0-3600)";
  const auto warnings = log.Messages("WRN");
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), warning), 1);

  // Below the bounds: no retries, and the pause of a retry is never negative.
  models::Task negative = MakeTask(6);
  negative.RetryTimes = -7;
  negative.RetryInterval = -30;
  RunAndWait(negative);
  EXPECT_EQ(attempts, 23);
  EXPECT_TRUE(log.Has("WRN", "任务重试设置超出范围, 按范围内的值执行#任务ID-6#重试次数-7按0(0-10)#重试间隔-30秒按0秒(0-3600)"));
}

TEST_F(PipelineTest, LongOutputKeepsItsHeadAndTailEverywhere) {
  LogCapture log;
  const std::string head(kOutputCap, 'h'), tail(kOutputCap, 't');
  SetHandler(models::TaskHTTP, [&](const models::Task&, int64_t) {
    return HandlerOutput{head + std::string(kOutputCap, 'm') + tail, utils::Status::Error("HTTP状态码非200-->500")};
  });
  models::Task task = MakeTask(5);
  task.RetryTimes = 1;
  task.NotifyStatus = 2;
  task.NotifyType = 3;
  RunAndWait(task);
  const std::string want = std::string(kOutputCap / 2, 'h') + "\n……(输出共3145728字节, 中间2097152字节已省略)……\n" +
                           std::string(kOutputCap / 2, 't');
  // The last attempt's output shares the bound with the line of the first.
  const std::string line = "第1次执行失败：HTTP状态码非200-->500，2024-05-01 10:01:00 重试\n";
  const std::string final_result = line + CapOutput(head + std::string(kOutputCap, 'm') + tail, kOutputCap - line.size());
  EXPECT_EQ(TextColumn(store_.Rows().at(0).updates.back(), "result"), final_result);
  EXPECT_EQ(std::get<std::string>(outbox_.Messages().at(0).at("output")), final_result);
  EXPECT_TRUE(log.Has("WRN", "任务执行失败#任务id-5#重试第1次#输出-" + want.substr(0, want.find('\n'))));
  EXPECT_LT(std::filesystem::file_size("log/cron.log"), 2 * kOutputCap + 4096);
}

TEST(CapOutputTest, CutsAtCharacterBoundaries) {
  struct Case {
    std::string text;
    size_t cap;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", 10, ""},
      {"0123456789", 10, "0123456789"},
      {"0123456789A", 10, "01234\n……(输出共11字节, 中间1字节已省略)……\n6789A"},
      // Three-byte characters: a cut never splits one, nor keeps more than its share.
      {"备份失败了吗", 12, "备份\n……(输出共18字节, 中间6字节已省略)……\n了吗"},
      {"备份失败了吗", 10, "备\n……(输出共18字节, 中间12字节已省略)……\n吗"},
  };
  for (const Case& c : cases) EXPECT_EQ(CapOutput(c.text, c.cap), c.want) << c.text << " / " << c.cap;
}

// Failures that no retry can mend end the run at once; those that may pass are retried.
TEST_F(PipelineTest, FailuresThatCannotPassOnARetryAreNotRetried) {
  using utils::ErrorKind;
  struct Case {
    ErrorKind kind;
    int want_attempts;
  };
  const std::vector<Case> cases = {
      {ErrorKind::kNotFound, 1}, {ErrorKind::kInvalid, 1}, {ErrorKind::kAuth, 1},    {ErrorKind::kCancelled, 1},
      {ErrorKind::kIo, 3},       {ErrorKind::kTimeout, 3}, {ErrorKind::kRefused, 3}, {ErrorKind::kInternal, 3},
      {ErrorKind::kUnknown, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    FakeClock clock(At("2024-05-01 10:00:00"));
    FakeStore store;
    Pipeline pipeline(PipelineEnv{clock, store, [](notify::Message) {}, CreateHandler}, kConcurrencyLimit,
                      [](models::Task) {}, [](std::function<void()> fn) { fn(); });
    int attempts = 0;
    FuncHandler handler([&](const models::Task&, int64_t) {
      ++attempts;
      return HandlerOutput{"", utils::Status::Error(c.kind, "备份目录没有设置")};
    });
    models::Task task = MakeTask(5);
    task.RetryTimes = 2;
    task.RetryInterval = 1000;
    ASSERT_TRUE(pipeline.createTaskLog(task, models::TaskLogRunning).ok());
    const TaskResult result = pipeline.execJob(handler, task, {.task_log_id = 1});
    EXPECT_EQ(attempts, c.want_attempts);
    EXPECT_EQ(result.RetryTimes, c.want_attempts - 1);
    EXPECT_EQ(result.Err.kind(), c.kind);
    EXPECT_EQ(clock.Sleeps().size(), static_cast<size_t>(c.want_attempts - 1));
    // A run ended at once says why, and nothing about a retry.
    if (c.want_attempts == 1) {
      EXPECT_EQ(result.Result, "备份目录没有设置");
    }
  }
}

// A handler whose attempt lasts until its run's context ends, and says when it has begun.
class WaitingHandler final : public Handler {
 public:
  HandlerOutput Run(const models::Task&, const RunInfo& run) override {
    {
      std::lock_guard lock(mu_);
      ++started_;
    }
    cv_.notify_all();
    run.context.WaitFor(30s);
    return {"", run.context.Err()};
  }
  bool WaitStarted(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return started_ >= n; });
  }
  int started() {
    std::lock_guard lock(mu_);
    return started_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int started_ = 0;
};

// Every failed attempt shows in the running row at once, with the time of its retry; a run on
// request during the pause makes that retry now instead of starting another run.
TEST_F(PipelineTest, RunNowDuringARetryPauseRetriesAtOnce) {
  clock_.HoldPauses();
  std::atomic<int> attempts{0};
  SetHandler(models::TaskHTTP, [&](const models::Task&, int64_t) {
    if (++attempts == 1) return HandlerOutput{"", utils::Status::Io("connection refused")};
    return HandlerOutput{"ok", {}};
  });
  models::Task task = MakeTask(5);
  task.RetryTimes = 1;
  task.RetryInterval = 1000;
  registry().Run(task);
  ASSERT_TRUE(clock_.WaitForPauses(1));
  const std::string line = "第1次执行失败：connection refused，2024-05-01 10:16:40 重试\n";
  {
    const auto rows = store_.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].log.Status, models::TaskLogRunning);
    ASSERT_EQ(rows[0].updates.size(), 1u);
    EXPECT_EQ(rows[0].updates[0], (models::CommonMap{{"result", line}}));
  }
  auto woken = registry().RunOnRequest(task);
  ASSERT_TRUE(woken.ok()) << woken.message();
  EXPECT_EQ(*woken, RunStart::kRetryWoken);
  registry().WaitIdle();

  EXPECT_EQ(attempts, 2);
  const auto rows = store_.Rows();
  ASSERT_EQ(rows.size(), 1u);  // no second run
  const models::CommonMap& end = rows[0].updates.back();
  EXPECT_EQ(IntColumn(end, "status"), models::TaskLogFinish);
  EXPECT_EQ(IntColumn(end, "retry_times"), 1);
  EXPECT_EQ(TextColumn(end, "result"), line + "ok");
  // The retry did not wait for its time.
  EXPECT_EQ(TextColumn(end, "end_time"), "2024-05-01 10:00:00");

  // With no run pausing, a run on request is a new run.
  clock_.ReleasePauses();
  auto started = registry().RunOnRequest(task);
  ASSERT_TRUE(started.ok());
  EXPECT_EQ(*started, RunStart::kStarted);
  registry().WaitIdle();
  EXPECT_EQ(store_.Rows().size(), 2u);
}

// A cancel ends the run where it is, in its pause or in its attempt: no further attempt, the row
// says "已取消" after the lines of the attempts before, and nothing follows the run.
TEST_F(PipelineTest, CancelEndsTheRunInItsPauseOrItsAttempt) {
  LogCapture log;
  clock_.HoldPauses();
  std::atomic<int> attempts{0};
  SetHandler(models::TaskHTTP, [&](const models::Task&, int64_t) {
    ++attempts;
    return HandlerOutput{"", utils::Status::Timeout("time-out after 30 s")};
  });
  models::Task task = MakeTask(5);
  task.RetryTimes = 3;
  task.RetryInterval = 60;
  task.NotifyStatus = 2;
  task.NotifyType = 3;
  task.DependencyTaskId = "8";
  task.DependencyStatus = models::TaskDependencyStatusWeak;
  task.Level = models::TaskLevelParent;
  EXPECT_EQ(registry().CancelRuns(5).kind(), utils::ErrorKind::kNotFound);
  EXPECT_EQ(registry().CancelRuns(5).message(), "task 5 has no run under way");

  registry().Run(task);
  ASSERT_TRUE(clock_.WaitForPauses(1));
  auto cancelled = registry().CancelRuns(5);
  ASSERT_TRUE(cancelled.ok());
  EXPECT_EQ(*cancelled, 1);
  registry().WaitIdle();
  EXPECT_EQ(attempts, 1);
  auto rows = store_.Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(IntColumn(rows[0].updates.back(), "status"), models::TaskLogFailure);
  EXPECT_EQ(TextColumn(rows[0].updates.back(), "result"),
            "第1次执行失败：time-out after 30 s，2024-05-01 10:01:00 重试\n已取消");
  EXPECT_TRUE(outbox_.Messages().empty());
  EXPECT_TRUE(store_.DependencyQueries().empty());
  EXPECT_TRUE(log.Has("WRN", "任务已取消#task5#命令-http://127.0.0.1/run"));

  // In its attempt: the attempt's context ends, and so does the run.
  auto waiting = std::make_shared<WaitingHandler>();
  handlers_[models::TaskHTTP] = waiting;
  registry_.reset();
  registry().Run(task);
  ASSERT_TRUE(waiting->WaitStarted(1));
  ASSERT_TRUE(registry().CancelRuns(5).ok());
  registry().WaitIdle();
  EXPECT_EQ(waiting->started(), 1);
  rows = store_.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(IntColumn(rows[1].updates.back(), "status"), models::TaskLogFailure);
  EXPECT_EQ(TextColumn(rows[1].updates.back(), "result"), "已取消");
}

// The engine's stop does not wait out a pause of minutes: the run ends without its retry.
TEST_F(PipelineTest, EngineStopEndsARetryPause) {
  clock_.HoldPauses();
  std::atomic<int> attempts{0};
  SetHandler(models::TaskHTTP, [&](const models::Task&, int64_t) {
    ++attempts;
    return HandlerOutput{"", utils::Status::Io("connection refused")};
  });
  models::Task task = MakeTask(5);
  task.RetryTimes = 1;
  task.RetryInterval = 1000;
  registry().Run(task);
  ASSERT_TRUE(clock_.WaitForPauses(1));
  registry().WaitAndExit();
  EXPECT_EQ(attempts, 1);
  const auto rows = store_.Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(IntColumn(rows[0].updates.back(), "status"), models::TaskLogFailure);
  EXPECT_EQ(TextColumn(rows[0].updates.back(), "result"),
            "第1次执行失败：connection refused，2024-05-01 10:16:40 重试\n引擎正在停止，不再重试");
}

TEST_F(PipelineTest, FailedRunIsRecordedWithItsStatusAndRetryCount) {
  LogCapture log;
  SetHandler(models::TaskHTTP, [](const models::Task&, int64_t) {
    return HandlerOutput{"body", utils::Status::Error("HTTP状态码非200-->500")};
  });
  models::Task task = MakeTask(5);
  task.RetryTimes = 2;
  RunAndWait(task);
  const auto rows = store_.Rows();
  ASSERT_EQ(rows.size(), 1u);
  // Each failed attempt's line went into the running row as it happened; the outcome keeps them.
  ASSERT_EQ(rows[0].updates.size(), 3u);
  const std::string first = "第1次执行失败：HTTP状态码非200-->500，2024-05-01 10:01:00 重试\n";
  const std::string second = "第2次执行失败：HTTP状态码非200-->500，2024-05-01 10:03:00 重试\n";
  EXPECT_EQ(rows[0].updates[0], (models::CommonMap{{"result", first}}));
  EXPECT_EQ(rows[0].updates[1], (models::CommonMap{{"result", first + second}}));
  const models::CommonMap& end = rows[0].updates[2];
  EXPECT_EQ(IntColumn(end, "status"), models::TaskLogFailure);
  EXPECT_EQ(IntColumn(end, "retry_times"), 2);
  EXPECT_EQ(TextColumn(end, "result"), first + second + "body");
  // Pauses of 1 and 2 minutes went by on the fake clock.
  EXPECT_EQ(TextColumn(end, "end_time"), "2024-05-01 10:03:00");
  // The log tells the outcome as it was.
  EXPECT_TRUE(log.Has("WRN", "任务失败#task5#命令-http://127.0.0.1/run#HTTP状态码非200-->500"));
  const auto infos = log.Messages("INF");
  EXPECT_TRUE(std::none_of(infos.begin(), infos.end(), [](const std::string& m) { return m.starts_with("任务完成"); }));
}

TEST_F(PipelineTest, FailureWithoutOutputRecordsTheError) {
  SetHandler(models::TaskDataBase, [](const models::Task&, int64_t) {
    return HandlerOutput{"", utils::Status::Error("备份目录没有设置")};
  });
  models::Task task = MakeTask(5);
  task.Protocol = models::TaskDataBase;
  task.NotifyStatus = 1;
  task.NotifyType = 3;
  RunAndWait(task);
  const auto rows = store_.Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(TextColumn(rows[0].updates.at(0), "result"), "备份目录没有设置");
  const auto sent = outbox_.Messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<std::string>(sent[0].at("output")), "备份目录没有设置");
}

TEST_F(PipelineTest, HandlerThatThrowsFailsTheAttempt) {
  LogCapture log;
  int calls = 0;
  SetHandler(models::TaskHTTP, [&](const models::Task&, int64_t) -> HandlerOutput {
    ++calls;
    throw std::runtime_error("disk on fire");
  });
  models::Task task = MakeTask(5);
  task.RetryTimes = 1;
  task.RetryInterval = 1;
  RunAndWait(task);
  EXPECT_EQ(calls, 2);
  const auto rows = store_.Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(IntColumn(rows[0].updates.back(), "status"), models::TaskLogFailure);
  EXPECT_EQ(TextColumn(rows[0].updates.back(), "result"),
            "第1次执行失败：panic#service/task:execJob#disk on fire，2024-05-01 10:00:01 重试\ndisk on fire");
  EXPECT_TRUE(log.Has("ERR", "[panic#service/task:execJob# disk on fire]"));
}

TEST_F(PipelineTest, OneRunAtATimeSkipsFiringsWhileRunning) {
  Gate gate;
  std::atomic<int> calls{0};
  SetHandler(models::TaskHTTP, [&](const models::Task&, int64_t) {
    ++calls;
    gate.Enter();
    return HandlerOutput{"done", {}};
  });
  models::Task task = MakeTask(5);
  task.Multi = 0;
  task.NotifyStatus = 2;
  task.NotifyType = 3;
  task.DependencyTaskId = "8";
  task.DependencyStatus = models::TaskDependencyStatusWeak;
  // Twenty firings at once: exactly one runs.
  for (int i = 0; i < 20; ++i) registry().Run(task);
  ASSERT_TRUE(WaitForRows(store_, 20));
  ASSERT_TRUE(gate.WaitInside(1));
  gate.Open();
  registry().WaitIdle();

  EXPECT_EQ(calls, 1);
  int running = 0, skipped = 0;
  for (const auto& row : store_.Rows()) {
    if (row.log.Status == models::TaskLogRunning) {
      ++running;
      EXPECT_EQ(row.updates.size(), 1u);
    } else {
      EXPECT_EQ(row.log.Status, models::TaskLogCancel);
      EXPECT_EQ(row.log.Result, kStillRunningText);
      EXPECT_TRUE(row.updates.empty());
      ++skipped;
    }
  }
  EXPECT_EQ(running, 1);
  EXPECT_EQ(skipped, 19);
  // A skipped firing has no notification and no dependent tasks.
  EXPECT_EQ(outbox_.Messages().size(), 1u);
  EXPECT_EQ(store_.DependencyQueries().size(), 1u);
  // Once the run is over, the task runs again.
  EXPECT_FALSE(registry().pipeline().instance().Has(5));
  RunAndWait(task);
  EXPECT_EQ(calls, 2);
}

// A task's restore test and its backups never run together: the hold is refused while a run is
// under way, a firing during the hold is skipped saying why, and a successful backup run is
// followed by what the restore tests set.
TEST_F(PipelineTest, RestoreTestHoldKeepsTheTasksRunsApartAndSuccessfulBackupsAreFollowed) {
  Gate gate;
  SetHandler(models::TaskDataBase, [&](const models::Task&, int64_t) {
    gate.Enter();
    return HandlerOutput{"backed up", {}};
  });
  std::mutex mu;
  std::vector<int64_t> followed;
  registry().pipeline().AfterBackupSucceeded([&](const models::Task& t) {
    std::lock_guard lock(mu);
    followed.push_back(t.Id);
  });
  models::Task task = MakeTask(5);
  task.Protocol = models::TaskDataBase;
  registry().Run(task);
  ASSERT_TRUE(gate.WaitInside(1));
  EXPECT_FALSE(registry().pipeline().HoldForRestoreTest(5));
  EXPECT_TRUE(registry().pipeline().HoldForRestoreTest(6));  // another task's runs do not count
  gate.Open();
  registry().WaitIdle();
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(followed, std::vector<int64_t>{5});
  }

  ASSERT_TRUE(registry().pipeline().HoldForRestoreTest(5));
  RunAndWait(task);
  const auto rows = store_.Rows();
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[1].updates.size(), 1u);
  EXPECT_EQ(IntColumn(rows[1].updates[0], "status"), models::TaskLogCancel);
  EXPECT_EQ(TextColumn(rows[1].updates[0], "result"), kRestoreTestRunningText);
  registry().pipeline().ReleaseRestoreTest(5);
  RunAndWait(task);
  EXPECT_EQ(IntColumn(store_.Rows()[2].updates[0], "status"), models::TaskLogFinish);
  std::lock_guard lock(mu);
  EXPECT_EQ(followed, (std::vector<int64_t>{5, 5}));
}

TEST_F(PipelineTest, ParallelRunsAllowedWithMulti) {
  Gate gate;
  SetHandler(models::TaskHTTP, [&](const models::Task&, int64_t) {
    gate.Enter();
    return HandlerOutput{"done", {}};
  });
  models::Task task = MakeTask(5);
  task.Multi = 1;
  registry().Run(task);
  registry().Run(task);
  EXPECT_TRUE(gate.WaitInside(2));
  gate.Open();
  registry().WaitIdle();
  ASSERT_EQ(store_.Rows().size(), 2u);
  for (const auto& row : store_.Rows()) EXPECT_EQ(row.log.Status, models::TaskLogRunning);
}

TEST_F(PipelineTest, ConcurrencyLimitHoldsFurtherJobsAfterTheirRow) {
  Gate gate;
  SetHandler(models::TaskHTTP, [&](const models::Task&, int64_t) {
    gate.Enter();
    return HandlerOutput{"done", {}};
  });
  registry(/*slots=*/2);
  for (int64_t id = 1; id <= 5; ++id) registry().Run(MakeTask(id));
  ASSERT_TRUE(WaitForRows(store_, 5));
  ASSERT_TRUE(gate.WaitInside(2));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(gate.Peak(), 2);
  gate.Open();
  registry().WaitIdle();
  for (const auto& row : store_.Rows()) EXPECT_EQ(row.updates.size(), 1u);
}

TEST_F(PipelineTest, FiringsBeyondTheRunningLimitWaitOrAreSkippedWithTheReason) {
  Gate gate;
  SetHandler(models::TaskHTTP, [&](const models::Task& t, int64_t) {
    if (t.Id == 1) gate.Enter();
    return HandlerOutput{"done", {}};
  });
  registry(kConcurrencyLimit, /*max_running=*/1).Initialize();
  for (int64_t id : {1, 2}) {
    models::Task t = MakeTask(id);
    t.Spec = "@every 10s";
    t.Multi = 1;
    registry().Add(t);
  }
  clock_.Set(At("2024-05-01 10:00:10"));
  ASSERT_TRUE(gate.WaitInside(1));
  ASSERT_TRUE(WaitForRows(store_, 1));
  // Task 2's firing waits; when its next firing comes it is skipped and the new one waits.
  clock_.Set(At("2024-05-01 10:00:20"));
  ASSERT_TRUE(WaitForRows(store_, 2));
  gate.Open();
  ASSERT_TRUE(WaitForRows(store_, 4));
  registry().WaitAndExit();

  std::vector<std::string> rows;
  for (const auto& row : store_.Rows()) {
    rows.push_back(std::to_string(row.log.TaskId) + " " + row.log.StartTime + " " + std::to_string(row.log.Status) +
                   " " + row.log.Result);
  }
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "1 2024-05-01 10:00:10 1 ",
                      "1 2024-05-01 10:00:20 1 ",
                      "2 2024-05-01 10:00:10 3 同时运行的任务已达上限1个, 到下次执行时间仍未能开始, 本次执行已跳过",
                      "2 2024-05-01 10:00:20 1 ",
                  }));
  EXPECT_EQ(gate.Peak(), 1);
}

TEST_F(PipelineTest, RunningRowThatCannotBeWrittenInTimeIsASkippedFiring) {
  LogCapture log;
  int calls = 0;
  SetHandler(models::TaskHTTP, [&](const models::Task&, int64_t) {
    ++calls;
    return HandlerOutput{"ok", {}};
  });
  models::Task task = MakeTask(5);
  task.Multi = 0;
  task.NotifyStatus = 2;
  task.NotifyType = 3;
  store_.fail_create = utils::Status::Error("database is locked");

  // A firing retries until its next run time: ten pauses of a second, one warning.
  Pipeline pipeline(PipelineEnv{clock_, store_, [](notify::Message) {}, CreateHandler}, kConcurrencyLimit,
                    [](models::Task) {}, [](std::function<void()> fn) { fn(); });
  EXPECT_EQ(pipeline.beforeExecJob(task, At("2024-05-01 10:00:00"), At("2024-05-01 10:00:10")).task_log_id, 0);
  EXPECT_EQ(clock_.Sleeps(), std::vector<std::chrono::seconds>(9, 1s));
  EXPECT_EQ(log.Messages("WRN"), (std::vector<std::string>{
                                     "任务开始执行#写入任务日志失败, 稍后重试#任务ID-5#database is locked",
                                     "跳过任务执行#任务ID-5#计划时间-2024-05-01 10:00:00#任务日志无法写入, 本次执行未开始"}));
  EXPECT_TRUE(log.Has("ERR", "[任务开始执行#写入任务日志失败- database is locked]"));
  EXPECT_FALSE(pipeline.instance().Has(5));

  // A run outside the schedule waits ten minutes, warning once a minute; it never runs.
  clock_.Set(At("2024-05-01 11:00:00"));
  RunAndWait(task);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(outbox_.Messages().empty());
  EXPECT_FALSE(registry().pipeline().instance().Has(5));
  // The retry warnings of ten minutes, the skipped firing, and the queue's count of skips.
  EXPECT_EQ(log.Messages("WRN").size(), 2u + 10u + 2u);
  EXPECT_EQ(Text(clock_.Now()), "2024-05-01 11:09:59");
  EXPECT_EQ(registry().queue().Skipped(), 1);

  // The store comes back within the time: the run goes ahead.
  store_.create_failures_left = 5;
  RunAndWait(task);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(store_.Rows().size(), 1u);
}

TEST_F(PipelineTest, OutcomeIsRetriedUntilWritten) {
  LogCapture log;
  SetHandler(models::TaskHTTP, [&](const models::Task&, int64_t) { return HandlerOutput{"ok", {}}; });
  models::Task task = MakeTask(5);
  task.NotifyStatus = 2;
  task.NotifyType = 3;
  // Two and a half minutes of retries on the fake clock: a warning each minute.
  store_.fail_update = utils::Status::Error("database is locked");
  store_.update_failures_left = 150;
  RunAndWait(task);
  EXPECT_EQ(log.Messages("WRN"), std::vector<std::string>(3, "任务结束#更新任务日志失败, 稍后重试#任务日志ID-1#database is locked"));
  const auto rows = store_.Rows();
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].updates.size(), 1u);
  EXPECT_EQ(IntColumn(rows[0].updates[0], "status"), models::TaskLogFinish);
  // The follow-ups come after the row is written.
  EXPECT_EQ(outbox_.Messages().size(), 1u);
  EXPECT_TRUE(log.Messages("ERR").empty());

  // At shutdown a write that keeps failing gives up, with an error.
  store_.fail_update = utils::Status::Error("disk I/O error");
  Pipeline pipeline(PipelineEnv{clock_, store_, [](notify::Message) {}, CreateHandler}, kConcurrencyLimit,
                    [](models::Task) {}, [](std::function<void()> fn) { fn(); });
  pipeline.Stop();
  pipeline.afterExecJob(task, TaskResult{"ok", {}, 0}, 1);
  EXPECT_TRUE(log.Has("ERR", "[任务结束#更新任务日志失败- disk I/O error]"));
}

TEST_F(PipelineTest, RemoteTaskRowNamesItsHosts) {
  SetHandler(models::TaskRPC, [](const models::Task&, int64_t) { return HandlerOutput{"", {}}; });
  models::Task task = MakeTask(5);
  task.Protocol = models::TaskRPC;
  models::TaskHostDetail a, b;
  a.Alias = "a";
  a.Name = "h1";
  b.Alias = "b";
  b.Name = "h2";
  task.Hosts = {a, b};
  RunAndWait(task);
  ASSERT_EQ(store_.Rows().size(), 1u);
  EXPECT_EQ(store_.Rows()[0].log.Hostname, "a - h1<br>b - h2<br>");
}

TEST_F(PipelineTest, FinishedRunHandsItsNotificationToTheQueue) {
  SetHandler(models::TaskHTTP, [](const models::Task&, int64_t) { return HandlerOutput{"out", {}}; });
  models::Task task = MakeTask(5);
  task.NotifyStatus = 2;
  task.NotifyType = 2;
  task.NotifyReceiverId = "4";
  RunAndWait(task);
  const auto sent = outbox_.Messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], *NotificationFor(task, TaskResult{"out", {}, 0}));
}

TEST_F(PipelineTest, NotificationConditions) {
  struct Case {
    std::string name;
    int notify_status;
    int notify_type;
    std::string receivers;
    std::string keyword;
    bool fail;
    std::string output;
    bool want_sent;
  };
  const std::vector<Case> cases = {
      {"never", 0, 1, "1", "", true, "x", false},
      {"on failure, failed", 1, 1, "1", "", true, "x", true},
      {"on failure, succeeded", 1, 1, "1", "", false, "x", false},
      {"always, succeeded", 2, 2, "3", "", false, "x", true},
      {"always, failed", 2, 2, "3", "", true, "x", true},
      {"keyword missing", 3, 1, "1", "ERROR", false, "all fine", false},
      {"keyword present", 3, 1, "1", "ERROR", false, "an ERROR here", true},
      {"empty keyword matches", 3, 1, "1", "", false, "anything", true},
      {"mail without receivers", 2, 1, "", "", false, "x", false},
      {"slack without receivers", 2, 2, "", "", false, "x", false},
      {"webhook needs no receivers", 2, 3, "", "", false, "x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    models::Task task = MakeTask(9);
    task.NotifyStatus = c.notify_status;
    task.NotifyType = c.notify_type;
    task.NotifyReceiverId = c.receivers;
    task.NotifyKeyword = c.keyword;
    const TaskResult result{c.output, c.fail ? utils::Status::Error("e") : utils::Status::Ok(), 0};
    const std::optional<notify::Message> message = NotificationFor(task, result);
    ASSERT_EQ(message.has_value(), c.want_sent);
    if (!c.want_sent) continue;
    const notify::Message& m = *message;
    EXPECT_EQ(std::get<int64_t>(m.at("task_type")), c.notify_type);
    EXPECT_EQ(std::get<std::string>(m.at("task_receiver_id")), c.receivers);
    EXPECT_EQ(std::get<std::string>(m.at("name")), "task9");
    EXPECT_EQ(std::get<std::string>(m.at("output")), c.output);
    EXPECT_EQ(std::get<std::string>(m.at("status")), c.fail ? "失败" : "成功");
    EXPECT_EQ(std::get<int64_t>(m.at("task_id")), 9);
    EXPECT_EQ(m.size(), 6u);
  }
}

class DependencyTest : public PipelineTest {
 protected:
  void SetUp() override {
    for (int64_t id : {8, 9}) {
      models::Task child = MakeTask(id);
      child.Level = models::TaskLevelChild;
      child.Spec = "";
      child.Status = models::Disabled;  // children run whatever their status
      store_.tasks[id] = child;
    }
    models::Task main_task = MakeTask(10);  // a main task named among the ids is not a dependent
    store_.tasks[10] = main_task;
    SetHandler(models::TaskHTTP, [this](const models::Task& t, int64_t) {
      return HandlerOutput{"", t.Id == 7 && parent_fails_ ? utils::Status::Error("parent failed") : utils::Status::Ok()};
    });
  }
  models::Task Parent(int dependency_status) {
    models::Task t = MakeTask(7);
    t.DependencyTaskId = " 8,9,10 ";
    t.DependencyStatus = dependency_status;
    return t;
  }
  // Task id and Spec column of each row that a dependent run wrote.
  std::vector<std::string> ChildRows() {
    std::vector<std::string> out;
    for (const auto& row : store_.Rows())
      if (row.log.TaskId != 7) out.push_back(std::to_string(row.log.TaskId) + ":" + row.log.Spec);
    std::sort(out.begin(), out.end());
    return out;
  }
  bool parent_fails_ = false;
};

TEST_F(DependencyTest, StrongDependencyRunsChildrenOnlyAfterSuccess) {
  LogCapture log;
  RunAndWait(Parent(models::TaskDependencyStatusStrong));
  EXPECT_EQ(ChildRows(), (std::vector<std::string>{"8:依赖任务(主任务ID-7)", "9:依赖任务(主任务ID-7)"}));
  EXPECT_EQ(store_.DependencyQueries(), std::vector<std::string>{"8,9,10"});

  parent_fails_ = true;
  RunAndWait(Parent(models::TaskDependencyStatusStrong));
  EXPECT_EQ(ChildRows().size(), 2u);
  EXPECT_TRUE(log.Has("INF", "父子任务为强依赖关系, 父任务执行失败, 不运行依赖任务#主任务ID-7"));
}

TEST_F(DependencyTest, WeakDependencyRunsChildrenAfterFailureToo) {
  parent_fails_ = true;
  RunAndWait(Parent(models::TaskDependencyStatusWeak));
  EXPECT_EQ(ChildRows(), (std::vector<std::string>{"8:依赖任务(主任务ID-7)", "9:依赖任务(主任务ID-7)"}));
}

TEST_F(DependencyTest, NothingToStart) {
  LogCapture log;
  for (const char* ids : {"", "  ", "0"}) {
    models::Task t = Parent(models::TaskDependencyStatusWeak);
    t.DependencyTaskId = ids;
    RunAndWait(t);
  }
  // A child task never starts dependents of its own.
  models::Task child_with_ids = Parent(models::TaskDependencyStatusWeak);
  child_with_ids.Level = models::TaskLevelChild;
  RunAndWait(child_with_ids);
  EXPECT_TRUE(store_.DependencyQueries().empty());
  EXPECT_TRUE(ChildRows().empty());
  EXPECT_TRUE(log.Messages("ERR").empty());

  models::Task unknown = Parent(models::TaskDependencyStatusWeak);
  unknown.DependencyTaskId = "10,11";
  RunAndWait(unknown);
  EXPECT_TRUE(log.Has("ERR", "依赖任务列表为空#主任务ID-7"));
}

TEST_F(DependencyTest, StoreFailureAndUnsupportedChild) {
  LogCapture log;
  store_.fail_dependency = utils::Status::Error("no such table: task");
  RunAndWait(Parent(models::TaskDependencyStatusWeak));
  EXPECT_TRUE(log.Has("ERR", "获取依赖任务失败#主任务ID-7#no such table: task"));
  EXPECT_TRUE(ChildRows().empty());

  store_.fail_dependency = utils::Status::Ok();
  store_.tasks[9].Protocol = 5;
  RunAndWait(Parent(models::TaskDependencyStatusWeak));
  EXPECT_EQ(ChildRows(), std::vector<std::string>{"8:依赖任务(主任务ID-7)"});
  EXPECT_TRUE(log.Has("ERR", "[创建任务处理Job失败,不支持的任务协议# 5]"));
}

TEST(RedactedCommandTest, MasksThePasswordOfAnHttpAddress) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://user:secret@host:8080/x?a=1", "http://user:***@host:8080/x?a=1"},
      {"https://user:p@ss@host/x", "https://user:***@host/x"},
      {"http://host/x?mail=a@b", "http://host/x?mail=a@b"},
      {"http://user@host/x", "http://user@host/x"},
      {"http://host:80/x", "http://host:80/x"},
      {"not a url", "not a url"},
  };
  for (const auto& [command, want] : cases) {
    models::Task t;
    t.Protocol = models::TaskHTTP;
    t.Command = command;
    EXPECT_EQ(RedactedCommand(t), want) << command;
  }
  models::Task remote;
  remote.Protocol = models::TaskRPC;
  remote.Command = "echo http://user:secret@host";
  EXPECT_EQ(RedactedCommand(remote), remote.Command);
}

}  // namespace
}  // namespace service
