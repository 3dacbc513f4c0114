// kelvarctl's task commands against the real engine as a process: enabling schedules the task,
// disabling and deleting take it off the schedule, "run" starts it at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "internal/store/store.h"
#include "internal/store/task.h"
#include "internal/store/task_log.h"
#include "kelvarctl/ctl.h"
#include "tests/engine_process.h"
#include "tests/ftp_support.h"
#include "tests/http_server.h"

namespace {

using namespace std::chrono_literals;
using testsupport::EngineProcess;

struct CtlResult {
  int status;
  std::string out, err;
};

// Runs one kelvarctl command inside the test process, with an empty standard input and both output
// streams captured. e.Dir() takes the place of the program folder that main passes, so the command
// works on the engine's own folder, while the engine itself stays a separate process.
CtlResult Ctl(const EngineProcess& e, const std::vector<std::string>& args) {
  std::istringstream in;
  std::ostringstream out, err;
  const int status = kelvarctl::Run(args, e.Dir(), in, out, err);
  return {status, out.str(), err.str()};
}

size_t RequestsTo(const testsupport::HttpServer& http, const std::string& path) {
  const auto all = http.Requests();
  return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const auto& r) { return r.path == path; }));
}

// Tests the condition before the deadline, so done() runs at least once even with a zero timeout.
// The deadline is looked at between calls, so a slow done() can make the wait longer than timeout.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Creates the row through the model in this process, not through a kelvarctl command. EXPECT is
// used because gtest's ASSERT macros need a function returning void; a failed create therefore
// marks the test failed and returns 0 as the ID.
int64_t HttpTask(const std::string& name, const std::string& spec, int status, const std::string& url) {
  models::Task t;
  t.Name = name;
  t.Spec = spec;
  t.Protocol = models::TaskHTTP;
  t.Command = url;
  t.Status = status;
  t.NotifyStatus = 0;
  auto id = t.Create();
  EXPECT_TRUE(id.ok()) << id.message();
  return id.value_or(0);
}

TEST(KelvarctlEngine, TaskCommandsReachTheEngine) {
  testsupport::HttpServer http;
  ASSERT_TRUE(http.Start().ok());
  http.Handle("/often", testsupport::Reply(200, "often"));
  http.Handle("/yearly", testsupport::Reply(200, "yearly ran"));

  EngineProcess e("[default]\ninitial_admin_password=x1\n[server]\nip=127.0.0.1\nport=" + std::to_string(testsupport::FreePort()) +
                  "\nisopenport=true\n");
  // The test opens the engine's store file itself, which lets it create tasks and read run logs
  // directly.
  ASSERT_TRUE(models::OpenStore(e.Path("zelqcrontandri.db")).ok());
  e.Start();
  ASSERT_TRUE(WaitFor([&] { return Ctl(e, {"engine", "version"}).status == 0; }, 60s)) << e.Stderr();

  const std::string often = std::to_string(HttpTask("often", "*/2 * * * * *", models::Disabled, http.Url("/often")));
  // The six fields start with seconds: "often" fires every two seconds once enabled, while
  // "yearly" fires at midnight on 1 January, so a request to /yearly during the test points to the
  // run command.
  const std::string yearly = std::to_string(HttpTask("yearly", "0 0 0 1 1 ?", models::Enabled, http.Url("/yearly")));

  // Enabled through kelvarctl: the engine schedules it at once.
  CtlResult r = Ctl(e, {"task", "enable", often});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // the engine was told
  EXPECT_NE(Ctl(e, {"engine", "next", often}).out, "0001-01-01 00:00:00\n");
  // Two requests are awaited, not one, to show that the task repeats on its schedule.
  ASSERT_TRUE(WaitFor([&] { return RequestsTo(http, "/often") >= 2; }, 30s));

  // Disabled: off the schedule.
  ASSERT_EQ(Ctl(e, {"task", "disable", often}).status, 0);
  EXPECT_EQ(Ctl(e, {"engine", "next", often}).out, "0001-01-01 00:00:00\n");
  std::this_thread::sleep_for(2500ms);  // a run started just before may still arrive
  const size_t after = RequestsTo(http, "/often");
  // Three seconds cover at least one two-second tick, so a task still on the schedule would raise
  // the count.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(RequestsTo(http, "/often"), after);

  // Run now: one run outside the schedule, logged like any other.
  r = Ctl(e, {"task", "run", yearly});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(WaitFor([&] { return RequestsTo(http, "/yearly") == 1; }, 30s));
  models::TaskLog q;
  std::vector<models::TaskLog> logs;
  // The HTTP request can arrive before its run is logged as finished, so the log is polled too. A
  // failed read counts as an empty list and is tried again; logs keeps the rows of the last poll
  // for the check below.
  ASSERT_TRUE(WaitFor(
      [&] {
        logs = q.List({{"TaskId", int64_t{std::stoi(yearly)}}}).value_or({});
        return logs.size() == 1 && logs[0].Status == models::TaskLogFinish;
      },
      30s));
  EXPECT_EQ(logs[0].Result, "yearly ran");
  r = Ctl(e, {"task", "run", "424242"});
  EXPECT_EQ(r.status, kelvarctl::kExitFailed);
  EXPECT_NE(r.err.find("424242"), std::string::npos) << r.err;

  // Deleted: gone from the store and from the schedule.
  ASSERT_EQ(Ctl(e, {"task", "enable", yearly}).status, 0);
  // A real next time here is what gives the same question after the delete its meaning.
  EXPECT_NE(Ctl(e, {"engine", "next", yearly}).out, "0001-01-01 00:00:00\n");
  ASSERT_EQ(Ctl(e, {"task", "delete", yearly}).status, 0);
  EXPECT_EQ(Ctl(e, {"engine", "next", yearly}).out, "0001-01-01 00:00:00\n");
  EXPECT_EQ(Ctl(e, {"task", "show", yearly}).status, kelvarctl::kExitFailed);
}

}  // namespace
