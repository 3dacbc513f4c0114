// The registry on a real store file: start-up loading, the control channel's reload, and a fired
// HTTP task whose run is logged in the task_log table after a real request.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <thread>
#include <string>

#include "internal/base/utils/format.h"
#include "internal/engine/service/registry.h"
#include "internal/engine/service/service_testing.h"
#include "internal/store/db.h"
#include "internal/store/task.h"
#include "tests/http_server.h"
#include "tests/store_fixture.h"

namespace service {
namespace {

using namespace std::chrono_literals;
using testing::At;

class ServiceStoreTest : public testsupport::StoreTest, public testing::InShanghai {
 protected:
  void SetUp() override {
    testsupport::StoreTest::SetUp();
    ASSERT_TRUE(server_.Start().ok()) << "loopback HTTP server did not start";
    server_.Handle("/ping", testsupport::Reply(200, "pong"));
  }

  int64_t Create(const std::string& name, const std::string& expr, int status, int level = models::TaskLevelParent) {
    models::Task t;
    t.Name = name;
    t.Spec = expr;
    t.Level = level;
    t.Protocol = models::TaskHTTP;
    t.HttpMethod = models::TaskHTTPMethodGet;
    t.Command = server_.Url("/ping");
    t.Timeout = 5;
    t.NotifyStatus = 0;
    t.Status = status;
    auto id = t.Create();
    EXPECT_TRUE(id.ok()) << id.message();
    return id.value_or(0);
  }

  testing::FakeClock clock_{At("2024-05-01 10:00:00")};
  testsupport::HttpServer server_;
};

TEST_F(ServiceStoreTest, LoadsFiresAndLogsThroughTheStore) {
  const int64_t http = Create("ping", "@every 10s", models::Enabled);
  const int64_t daily = Create("daily", "0 0 3 * * *", models::Enabled);
  const int64_t off = Create("off", "0 0 4 * * *", models::Disabled);
  Create("child", "", models::Enabled, models::TaskLevelChild);

  Registry registry(PipelineEnv{clock_, ModelsStore(), [](notify::Message) {}, CreateHandler});
  registry.Initialize();
  EXPECT_EQ(registry.cron().Size(), 2u);
  EXPECT_EQ(*registry.TaskTimeInfo(daily), At("2024-05-02 03:00:00"));
  EXPECT_EQ(*registry.TaskTimeInfo(off), TimePoint{});

  // Enabled in the store, then reloaded over the control channel.
  ASSERT_TRUE(models::Task().Update(off, {{"status", int64_t{models::Enabled}}}).ok());
  registry.TaskStore(off);
  EXPECT_EQ(*registry.TaskTimeInfo(off), At("2024-05-02 04:00:00"));

  clock_.Set(At("2024-05-01 10:00:10"));
  ASSERT_TRUE(server_.WaitForRequests(1, std::chrono::seconds(10)));
  registry.WaitAndExit();
  registry.WaitIdle();

  const auto rows = Raw("SELECT task_id, name, spec, status, retry_times, result, start_time FROM task_log");
  ASSERT_EQ(rows.size(), 1u);
  // The row starts at the firing's time as the engine's clock tells it, not at the store's own idea of now.
  EXPECT_EQ(rows[0], (std::vector<std::string>{std::to_string(http), "ping", "@every 10s", "2", "0", "pong",
                                               "2024-05-01 10:00:10"}));
}

// Another connection holds the store's write lock.
class WriteLock {
 public:
  explicit WriteLock(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ~WriteLock() { Release(); }
  void Release() {
    if (db_ == nullptr) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

bool HasPrefix(const testing::LogCapture& log, const std::string& level, const std::string& prefix) {
  for (const std::string& m : log.Messages(level))
    if (m.rfind(prefix, 0) == 0) return true;
  return false;
}

TEST_F(ServiceStoreTest, ALockedStoreDelaysARunUntilItsNextFiringAndThenSkipsIt) {
  testing::LogCapture log;
  const int64_t every = Create("every", "@every 10s", models::Enabled);
  const int64_t daily = Create("daily", "0 0 3 * * *", models::Enabled);
  Registry registry(PipelineEnv{clock_, ModelsStore(), [](notify::Message) {}, CreateHandler});
  registry.Initialize();
  {
    // The engine's writes give up on the lock after 20 ms instead of a minute, so that the
    // retries (each a second on the fake clock) go fast. The pool hands this connection out next.
    auto lease = models::WriteLease();
    ASSERT_TRUE(lease.ok());
    sqlite3_busy_timeout((*lease)->raw(), 20);
  }

  // Locked past the next firing: the run never starts, and the log says it was skipped.
  WriteLock lock(path_);
  clock_.Set(At("2024-05-01 10:00:10"));
  const std::string skipped = utils::Sprintf("跳过任务执行#任务ID-%d#计划时间-2024-05-01 10:00:10#任务日志无法写入, 本次执行未开始", every);
  for (int i = 0; i < 2000 && !log.Has("WRN", skipped); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(log.Has("WRN", skipped));
  EXPECT_TRUE(HasPrefix(log, "WRN", utils::Sprintf("任务开始执行#写入任务日志失败, 稍后重试#任务ID-%d#", every)));
  EXPECT_TRUE(server_.Requests().empty());
  registry.Remove(every);

  // Locked for a while: the daily run waits for its row, then runs.
  clock_.Set(At("2024-05-02 03:00:00"));
  const std::string retrying = utils::Sprintf("任务开始执行#写入任务日志失败, 稍后重试#任务ID-%d#", daily);
  for (int i = 0; i < 2000 && !HasPrefix(log, "WRN", retrying); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(HasPrefix(log, "WRN", retrying));
  lock.Release();
  ASSERT_TRUE(server_.WaitForRequests(1, std::chrono::seconds(10)));
  registry.WaitAndExit();
  const auto rows = Raw("SELECT task_id, status, result FROM task_log");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{std::to_string(daily), "2", "pong"}));
}

}  // namespace
}  // namespace service
