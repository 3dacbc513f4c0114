// The registry on a real store file: start-up loading, the control channel's reload, and a fired
// HTTP task whose run is logged in the task_log table after a real request.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "internal/models/task.h"
#include "internal/service/registry.h"
#include "internal/service/service_testing.h"
#include "tests/http_server.h"
#include "tests/store_fixture.h"

namespace service {
namespace {

using testing::At;

class ServiceStoreTest : public models::StoreTest, public testing::InShanghai {
 protected:
  // The base fixture is set up first, then the server, because Create asks the server for its URL.
  void SetUp() override {
    models::StoreTest::SetUp();
    ASSERT_TRUE(server_.Start().ok()) << "loopback HTTP server did not start";
    server_.Handle("/ping", tests::Reply(200, "pong"));
  }

  // Stores a task that requests /ping and returns its id, or 0 after a recorded test failure.
  int Create(const std::string& name, const std::string& expr, int status, int level = models::TaskLevelParent) {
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
    return static_cast<int>(id.value_or(0));
  }

  // The registry is local to the test body, so it is destroyed before this clock and the server.
  testing::FakeClock clock_{At("2024-05-01 10:00:00")};
  tests::HttpServer server_;
};

TEST_F(ServiceStoreTest, LoadsFiresAndLogsThroughTheStore) {
  const int http = Create("ping", "@every 10s", models::Enabled);
  const int daily = Create("daily", "0 0 3 * * *", models::Enabled);
  const int off = Create("off", "0 0 4 * * *", models::Disabled);
  Create("child", "", models::Enabled, models::TaskLevelChild);

  Registry registry(PipelineEnv{clock_, ModelsStore(), [](notify::Message) {}, CreateHandler});
  registry.Initialize();
  // Of the four stored tasks only ping and daily count: one of the others is disabled, the other
  // is a child.
  EXPECT_EQ(registry.cron().Size(), 2u);
  EXPECT_EQ(*registry.TaskTimeInfo(daily), At("2024-05-02 03:00:00"));
  // A task that is not scheduled reports the default time point instead of an error.
  EXPECT_EQ(*registry.TaskTimeInfo(off), TimePoint{});

  // Enabled in the store, then reloaded over the control channel.
  ASSERT_TRUE(models::Task().Update(off, {{"status", int64_t{models::Enabled}}}).ok());
  registry.TaskStore(off);
  EXPECT_EQ(*registry.TaskTimeInfo(off), At("2024-05-02 04:00:00"));

  // Ten seconds after the start only ping is due; the two daily tasks wait until the next morning.
  clock_.Set(At("2024-05-01 10:00:10"));
  // The job runs on another thread, so the request must be seen before shutdown starts.
  ASSERT_TRUE(server_.WaitForRequests(1, std::chrono::seconds(10)));
  registry.WaitAndExit();
  // The log is read only after both waits, when the job's threads have ended.
  registry.WaitIdle();

  const auto rows = Raw("SELECT task_id, name, spec, status, retry_times, result FROM task_log");
  ASSERT_EQ(rows.size(), 1u);
  // The single row also shows that loading or reloading the daily tasks ran neither of them.
  EXPECT_EQ(rows[0], (std::vector<std::string>{std::to_string(http), "ping", "@every 10s", "2", "0", "pong"}));
}

}  // namespace
}  // namespace service
