/*
 * Checks when overdue alerts are sent, to whom, and how the minute timetable behaves. Most tests
 * write tasks and runs to a store, then call CheckOverdue for chosen times and collect what it
 * pushes, with no thread or waiting involved. Successive checks in a test build on each other,
 * because each pass may store or clear an alert. The last test runs a real Watch thread against a
 * fake clock and a local HTTP server.
 */
#include "internal/engine/service/watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/engine/service/service_testing.h"
#include "internal/store/settings.h"
#include "internal/store/store.h"
#include "internal/store/task_log.h"
#include "tests/http_server.h"
#include "tests/store_fixture.h"

namespace service {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::At;

class OverdueTest : public testing::InShanghai, public testsupport::StoreTest {
 protected:
  // By default the task runs daily at 02:30 and names no channel. A test that expects exactly one
  // message without configuring channels passes type 3, since a webhook needs no receivers.
  int64_t AddTask(const std::string& name, const std::string& created, int notify_type = 0,
                  const std::string& receivers = "", const std::string& spec = "0 30 02 * * ?") {
    models::Task t;
    t.Name = name;
    t.Protocol = models::TaskDataBase;
    t.Status = models::Enabled;
    t.Spec = spec;
    t.Created = created;
    t.NotifyType = notify_type;
    t.NotifyReceiverId = receivers;
    auto id = t.Create();
    // ASSERT macros return without a value and so cannot be used here; a failed insert is recorded
    // and yields id 0.
    EXPECT_TRUE(id.ok()) << id.message();
    return id.ok() ? *id : 0;
  }
  void AddRun(int64_t task, const std::string& start, const std::string& end, int status) {
    models::TaskLog log;
    log.TaskId = task;
    log.StartTime = start;
    log.EndTime = end;
    log.Status = status;
    // A failure here leaves only this helper; the calling test carries on.
    ASSERT_TRUE(log.Create().ok());
  }
  void Setting(const std::string& code, const std::string& key, const std::string& value) {
    models::Setting s;
    s.Code = code;
    s.Key = key;
    s.Value = value;
    ASSERT_TRUE(s.Create().ok());
  }
  // Runs one pass as if at the given time and returns its messages in the order they were pushed.
  std::vector<notify::Message> Check(const std::string& now) {
    std::vector<notify::Message> sent;
    CheckOverdue(At(now), [&](notify::Message m) { sent.push_back(std::move(m)); });
    return sent;
  }
};

// Reads a text or an int64_t field as text; a missing key or another type throws and so fails the
// test.
std::string Str(const notify::Message& m, const std::string& key) {
  const auto& v = m.at(key);
  return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : std::to_string(std::get<int64_t>(v));
}

TEST_F(OverdueTest, AlertsOnceThenAgainOnlyAfterASuccess) {
  // A rule stored under id 0 serves the tasks that have none of their own.
  ASSERT_TRUE(models::WriteOverdueRule(0, "24").ok());
  const int64_t id = AddTask("nightly", "2026-12-01 10:00:00", 1, "7");
  EXPECT_TRUE(Check("2026-12-02 10:00:00").empty()) << "exactly 24 hours is not yet overdue";

  // One minute past the 24 hours since creation, which stands in for a success while there is
  // none.
  auto sent = Check("2026-12-02 10:01:00");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Str(sent[0], "task_type"), "1");
  EXPECT_EQ(Str(sent[0], "task_receiver_id"), "7");
  EXPECT_EQ(Str(sent[0], "name"), "nightly");
  EXPECT_EQ(Str(sent[0], "status"), kOverdueStatus);
  EXPECT_EQ(Str(sent[0], "task_id"), std::to_string(id));
  EXPECT_THAT(Str(sent[0], "output"), HasSubstr("自 2026-12-01 10:00:00 起没有成功的备份（超过24小时）"));
  EXPECT_THAT(Str(sent[0], "output"), HasSubstr("最近一次运行：从未运行"));

  EXPECT_TRUE(Check("2026-12-02 10:02:00").empty());
  // The failed run is newer than the alert, but only successes are compared with the alert time.
  AddRun(id, "2026-12-03 02:30:00", "2026-12-03 02:31:00", models::TaskLogFailure);
  EXPECT_TRUE(Check("2026-12-05 00:00:00").empty()) << "a failure does not re-arm";

  AddRun(id, "2026-12-05 02:30:00", "2026-12-05 02:35:00", models::TaskLogFinish);
  // The success ended 25 minutes earlier, so this pass clears the alert without sending a new one.
  EXPECT_TRUE(Check("2026-12-05 03:00:00").empty());
  EXPECT_EQ(models::ReadOverdueAlerts()->count(id), 0u) << "the success re-armed the task";
  AddRun(id, "2026-12-06 02:30:00", "2026-12-06 02:40:00", models::TaskLogFailure);
  // The age counts from the end of the successful run, 02:35:00 the day before, so this is 24
  // hours and one minute.
  sent = Check("2026-12-06 02:36:00");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_THAT(Str(sent[0], "output"), HasSubstr("最近一次成功：2026-12-05 02:35:00"));
  EXPECT_THAT(Str(sent[0], "output"), HasSubstr("最近一次运行：失败（2026-12-06 02:30:00）"));
}

TEST_F(OverdueTest, AnAlertSurvivesARestartWithoutRepeating) {
  ASSERT_TRUE(models::WriteOverdueRule(0, "1").ok());
  AddTask("hourly", "2026-12-01 10:00:00", 3);
  ASSERT_EQ(Check("2026-12-01 12:00:00").size(), 1u);
  // A new engine process: a fresh store handle on the same file.
  ASSERT_TRUE(models::OpenStore(path_).ok());
  // Still overdue, so only the alert read back from the file can keep this pass silent.
  EXPECT_TRUE(Check("2026-12-01 12:01:00").empty());
  EXPECT_TRUE(Check("2026-12-09 12:01:00").empty());
}

// Five tasks of the same age differ only in rule, schedule, status or protocol, so each check
// shows which of them count.
TEST_F(OverdueTest, RulesPerTaskAndWhichTasksCount) {
  ASSERT_TRUE(models::WriteOverdueRule(0, "auto").ok());
  const int64_t daily = AddTask("daily", "2026-12-01 00:00:00", 3);           // auto: 2 x 24 h
  // From midnight the next runs are 06:00 and 12:00, six hours apart, and twice that is 12 hours.
  const int64_t every6h = AddTask("6h", "2026-12-01 00:00:00", 3, "", "0 0 */6 * * ?");  // auto: 12 h
  const int64_t quiet = AddTask("quiet", "2026-12-01 00:00:00", 3);
  ASSERT_TRUE(models::WriteOverdueRule(quiet, "off").ok());
  const int64_t disabled = AddTask("disabled", "2026-12-01 00:00:00", 3);
  // Created like the others and then changed by SQL, as AddTask makes only enabled backup tasks.
  ASSERT_TRUE(Raw("UPDATE task SET status = 0 WHERE id = " + std::to_string(disabled)).empty());
  const int64_t script = AddTask("script", "2026-12-01 00:00:00", 3);
  ASSERT_TRUE(Raw("UPDATE task SET protocol = 2 WHERE id = " + std::to_string(script)).empty());

  auto ids = [](const std::vector<notify::Message>& sent) {
    std::vector<std::string> out;
    for (const auto& m : sent) out.push_back(Str(m, "task_id"));
    return out;
  };
  EXPECT_THAT(ids(Check("2026-12-01 12:01:00")), ElementsAre(std::to_string(every6h)));
  // The daily task is 47 hours 59 minutes old, just short of its 48, and the six-hour task has had
  // its alert.
  EXPECT_TRUE(Check("2026-12-02 23:59:00").empty());
  EXPECT_THAT(ids(Check("2026-12-03 00:01:00")), ElementsAre(std::to_string(daily)));
}

TEST_F(OverdueTest, ATaskWithoutChannelsAlertsOnEveryConfiguredOne) {
  ASSERT_TRUE(models::WriteOverdueRule(0, "24").ok());
  Setting("mail", "server", R"({"host":"smtp.example.test","port":25,"user":"u","password":"p"})");
  Setting("mail", "user", R"({"username":"a","email":"a@example.test"})");
  Setting("mail", "user", R"({"username":"b","email":"b@example.test"})");
  Setting("slack", "url", "https://hooks.example.test/x");
  Setting("slack", "channel", "#ops");
  Setting("webhook", "url", "http://127.0.0.1:9/hook");
  // Messages carry the ids of setting rows, not addresses or channel names, so the expected values
  // are read back from the store.
  const auto mail_ids = Raw("SELECT group_concat(id) FROM setting WHERE code = 'mail' AND key = 'user'");
  const auto slack_id = Raw("SELECT id FROM setting WHERE code = 'slack' AND key = 'channel'");
  AddTask("silent", "2026-12-01 00:00:00", 1, "");  // mail, but no receivers: none of its own
  auto sent = Check("2026-12-03 00:00:00");
  // The configured channels come in a fixed order: mail, Slack, webhook. Both mail users share one
  // message.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(Str(sent[0], "task_type"), "1");
  EXPECT_EQ(Str(sent[0], "task_receiver_id"), mail_ids[0][0]);
  EXPECT_EQ(Str(sent[1], "task_type"), "2");
  EXPECT_EQ(Str(sent[1], "task_receiver_id"), slack_id[0][0]);
  EXPECT_EQ(Str(sent[2], "task_type"), "3");
}

TEST_F(OverdueTest, HeartbeatEveryMinuteByTheClock) {
  testsupport::HttpServer http;
  ASSERT_TRUE(http.Start().ok());
  http.Handle("/beat", {200, "ok", {}});
  testing::FakeClock clock(At("2026-12-01 10:00:00"));
  std::vector<notify::Message> pushed;
  {
    // The inner scope joins the thread before the requests are counted and while `pushed` still
    // exists.
    Watch watch(clock, {http.Url("/beat"), [&](notify::Message m) { pushed.push_back(std::move(m)); }, Heartbeat});
    ASSERT_TRUE(http.WaitForRequests(1, std::chrono::seconds(30)));
    // Loop sets its next time before it sends the request, so once the request has arrived the
    // clock can be moved without losing a beat.
    clock.Advance(std::chrono::seconds(60));
    ASSERT_TRUE(http.WaitForRequests(2, std::chrono::seconds(30)));
    // From 10:01 to 10:06 gives one beat, and the next falls due at 10:07.
    clock.Advance(std::chrono::minutes(5));  // a stalled engine does not bunch up missed beats
    ASSERT_TRUE(http.WaitForRequests(3, std::chrono::seconds(30)));
    clock.Advance(std::chrono::seconds(60));
    ASSERT_TRUE(http.WaitForRequests(4, std::chrono::seconds(30)));
  }
  const auto reqs = http.Requests();
  EXPECT_EQ(reqs.size(), 4u);
  for (const auto& r : reqs) EXPECT_EQ(r.method, "GET");
  // The store has no tasks, so the checks that ran beside the heartbeats had nothing to announce.
  EXPECT_TRUE(pushed.empty());
  http.Handle("/beat", {503, "down", {}});
  EXPECT_FALSE(Heartbeat(http.Url("/beat")));
}

}  // namespace
}  // namespace service
