/*
 * Checks the handlers from the outside, through the output text and error that Run returns. The
 * HTTP tests talk to a loopback server that records its requests, so both what was sent and what
 * came back can be compared. The database and remote tests pass in their own bodies, which note
 * the arguments they get and answer, fail or throw as the case asks. Only one test goes through
 * the default database bodies. Exact texts matter throughout, since output and error are joined
 * from several parts.
 */
#include "internal/engine/service/handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "internal/engine/service/service_testing.h"
#include "tests/http_server.h"

namespace service {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;

// Checks both sides of the upper edge, 300 kept and 301 cut to 300, and the lowest value that is
// kept, 1. Zero and negative values go to the maximum, not to the minimum.
TEST(BoundTimeoutTest, OutOfRangeBecomesTheLimit) {
  struct Case {
    int timeout, max, want;
  };
  for (const Case& c : std::vector<Case>{{0, kHttpMaxTimeoutSeconds, 300},
                                         {-5, kHttpMaxTimeoutSeconds, 300},
                                         {301, kHttpMaxTimeoutSeconds, 300},
                                         {300, kHttpMaxTimeoutSeconds, 300},
                                         {1, kHttpMaxTimeoutSeconds, 1},
                                         {100000, kDbMaxTimeoutSeconds, 86400},
                                         {0, kDbMaxTimeoutSeconds, 86400},
                                         {3600, kDbMaxTimeoutSeconds, 3600}}) {
    EXPECT_EQ(BoundTimeout(c.timeout, c.max), c.want) << c.timeout << " / " << c.max;
  }
}

TEST(CreateHandlerTest, OneHandlerPerProtocol) {
  for (int p = 1; p <= 4; ++p) EXPECT_NE(CreateHandler(p), nullptr) << p;
  EXPECT_EQ(CreateHandler(0), nullptr);
  EXPECT_EQ(CreateHandler(5), nullptr);
  // Two calls give the same object, so a handler must not keep anything from one run to the next.
  EXPECT_EQ(CreateHandler(1), CreateHandler(1));
}

class HTTPHandlerTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a server
  // that is not there.
  void SetUp() override { ASSERT_TRUE(server_.Start().ok()) << "loopback HTTP server did not start"; }

  models::Task Task(int method, const std::string& command, int timeout = 10) {
    models::Task t;
    t.Protocol = models::TaskHTTP;
    t.HttpMethod = method;
    t.Command = command;
    t.Timeout = timeout;
    return t;
  }

  testsupport::HttpServer server_;
  HTTPHandler handler_;
};

TEST_F(HTTPHandlerTest, GetReturnsTheBody) {
  server_.Handle("/ok", testsupport::Reply(200, "all good"));
  const HandlerOutput out = handler_.Run(Task(models::TaskHTTPMethodGet, server_.Url("/ok?x=1")), {});
  EXPECT_TRUE(out.err.ok()) << out.err.message();
  EXPECT_EQ(out.output, "all good");
  // A GET keeps its query in the target; the POST test below sees the query move to the body.
  const auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/ok?x=1");
}

TEST_F(HTTPHandlerTest, PostSendsTheQueryAsAForm) {
  server_.Handle("/hook", testsupport::Reply(200, "posted"));
  // The second tail has another "?" in it, and both must post the same form, because only the part
  // between the first and the second "?" is sent.
  for (const char* tail : {"?a=1&b=2", "?a=1&b=2?dropped=3"}) {
    const HandlerOutput out = handler_.Run(Task(models::TaskHttpMethodPost, server_.Url("/hook") + tail), {});
    EXPECT_TRUE(out.err.ok()) << out.err.message();
    EXPECT_EQ(out.output, "posted");
  }
  // With no "?" at all the request is still a form POST, with an empty body.
  const HandlerOutput bare = handler_.Run(Task(models::TaskHttpMethodPost, server_.Url("/hook")), {});
  EXPECT_TRUE(bare.err.ok());
  const auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/hook");
    EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
  }
  // The three requests were sent one after another, so their places in the list are known.
  EXPECT_EQ(reqs[0].body, "a=1&b=2");
  EXPECT_EQ(reqs[1].body, "a=1&b=2");
  EXPECT_EQ(reqs[2].body, "");
}

TEST_F(HTTPHandlerTest, StatusOtherThan200FailsWithTheBodyAsOutput) {
  server_.Handle("/missing", testsupport::Reply(404, "no such page"));
  server_.Handle("/created", testsupport::Reply(201, "made"));
  const HandlerOutput missing = handler_.Run(Task(models::TaskHTTPMethodGet, server_.Url("/missing")), {});
  EXPECT_EQ(missing.err.message(), "HTTP状态码非200-->404");
  EXPECT_EQ(missing.output, "no such page");
  // 201 is a success in HTTP terms, but the handler accepts 200 alone.
  const HandlerOutput created = handler_.Run(Task(models::TaskHttpMethodPost, server_.Url("/created?a=1")), {});
  EXPECT_EQ(created.err.message(), "HTTP状态码非200-->201");
}

TEST_F(HTTPHandlerTest, TimeoutEndsTheRequest) {
  testsupport::HttpResponse slow = testsupport::Reply(200, "late");
  // The reply takes 5 s and the limit is 1 s. Returning in under 4 s shows that the limit ended
  // the request, with room to spare on a slow machine.
  slow.delay = 5s;
  server_.Handle("/slow", slow);
  const auto start = std::chrono::steady_clock::now();
  const HandlerOutput out = handler_.Run(Task(models::TaskHTTPMethodGet, server_.Url("/slow"), 1), {});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  // With no response there is no real status, so the error shows 0 and the reason is found in the
  // output.
  EXPECT_EQ(out.err.message(), "HTTP状态码非200-->0");
  EXPECT_TRUE(out.output.starts_with("执行HTTP请求错误-")) << out.output;
}

TEST_F(HTTPHandlerTest, ZeroTimeoutMeansTheLongestNotNone) {
  testsupport::HttpResponse slow = testsupport::Reply(200, "worth the wait");
  // Longer than a second, so a zero Timeout that was used as it is, or raised to the smallest
  // valid value of 1, would fail before the reply comes. It becomes 300 s instead.
  slow.delay = 1500ms;
  server_.Handle("/slow", slow);
  const HandlerOutput out = handler_.Run(Task(models::TaskHTTPMethodGet, server_.Url("/slow"), 0), {});
  EXPECT_TRUE(out.err.ok()) << out.output;
  EXPECT_EQ(out.output, "worth the wait");
}

TEST_F(HTTPHandlerTest, RefusedConnectionFails) {
  // The address is taken while the server runs; once it has stopped, the request has nobody to
  // connect to.
  const std::string url = server_.Url("/x");
  server_.Stop();
  const HandlerOutput out = handler_.Run(Task(models::TaskHTTPMethodGet, url), {});
  EXPECT_EQ(out.err.message(), "HTTP状态码非200-->0");
  EXPECT_FALSE(out.output.empty());
}

// A backup body that does what the script body does, whatever time it is given.
BackupBody AsBackup(DbBody body) {
  // body is captured by value, since the returned function outlives the parameter. The report
  // pointer is left untouched, so the backup handler has no made text to add to its output.
  return [body](const utils::Context& ctx, const models::Task& task, TimePoint, std::string*) { return body(ctx, task); };
}

// The database handlers: the run gets the task's bounded deadline, and an exception inside it
// is an error, never a success.
TEST(DataBaseHandlerTest, RunGetsTheBoundedDeadline) {
  struct Case {
    int timeout;
    int want_seconds;
  };
  // Both handlers must turn 100000, 0 and -1 into 86400 and leave 60 alone.
  for (const Case& c : std::vector<Case>{{100000, 86400}, {0, 86400}, {-1, 86400}, {60, 60}}) {
    std::chrono::seconds seen{};
    const DbBody body = [&](const utils::Context& ctx, const models::Task&) {
      // A little of the limit has passed when the body runs, so 60 s may read as 59.99 s; rounding
      // up gives 60 again.
      seen = std::chrono::ceil<std::chrono::seconds>(*ctx.Deadline() - utils::Context::Clock::now());
      // A plain error, not an exception, so it must come back without a "panic#" prefix.
      return utils::Status::Error("备份目录没有设置");
    };
    models::Task task;
    task.Timeout = c.timeout;
    std::vector<std::unique_ptr<Handler>> handlers;
    handlers.push_back(std::make_unique<DataBaseHandler>(AsBackup(body)));
    handlers.push_back(std::make_unique<DBDoSqlHandler>(body));
    for (const auto& h : handlers) {
      const HandlerOutput out = h->Run(task, {});
      EXPECT_EQ(seen.count(), c.want_seconds) << c.timeout;
      // Holds for both handlers: the script handler never returns output, and the backup made
      // nothing, so its error is not copied into the output.
      EXPECT_EQ(out.output, "");
      EXPECT_EQ(out.err.message(), "备份目录没有设置");
    }
  }
}

TEST(DataBaseHandlerTest, ExceptionIsAnError) {
  // Created before the handlers run, so that it is in place when they log.
  LogCapture log;
  const DbBody body = [](const utils::Context&, const models::Task&) -> utils::Status {
    throw std::runtime_error("driver crashed");
  };
  // The body is passed in directly, so ServerRun is not involved; the exception is caught in
  // ExecWithDeadline, whose place name appears in the text.
  EXPECT_EQ(DataBaseHandler(AsBackup(body)).Run({}, {}).err.message(), "panic#ExecDb/client:Exec#driver crashed");
  EXPECT_EQ(DBDoSqlHandler(body).Run({}, {}).err.message(), "panic#ExecDbDoSql/client:Exec#driver crashed");
  // The log gets the prefix and the exception text as two arguments, hence the space after the
  // last "#" that the returned error does not have.
  EXPECT_TRUE(log.Has("ERR", "[panic#ExecDb/client:Exec# driver crashed]"));
  EXPECT_TRUE(log.Has("ERR", "[panic#ExecDbDoSql/client:Exec# driver crashed]"));
}

TEST(DataBaseHandlerTest, DefaultBodiesReachTheBackupAndScriptRuns) {
  models::Task task;
  task.Name = "nightly";
  // Whatever the runs answer, it comes back unchanged as the attempt's error (or success).
  const HandlerOutput backup = DataBaseHandler().Run(task, {});
  // Compares with a direct call instead of a fixed text, so the test does not depend on what the
  // run answers for a task with little more than a name.
  EXPECT_EQ(backup.err.message(), Server::DbRun(utils::Context::Background(), task, TimePoint{}, nullptr).message());
  const HandlerOutput script = DBDoSqlHandler().Run(task, {});
  EXPECT_EQ(script.err.message(), Server::DoSqlRun(utils::Context::Background(), task).message());
}

// The backup is dated by the run's time, not by when the attempt gets going; a retry keeps the
// second and moves the millisecond, so its names never meet an earlier attempt's.
TEST(DataBaseHandlerTest, BackupIsDatedByTheRunsTimeAndEachRetryByItsOwnMillisecond) {
  // The last second of a day: moving a retry by a whole second would put its backup under the next
  // date, while a millisecond per attempt stays on 1 May.
  const TimePoint firing = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 23h + 59min + 59s;
  struct Case {
    int attempt;
    TimePoint want;
  };
  // The tenth retry is 10 ms after the firing, so the shift grows with the attempt number and is
  // not a fixed step.
  for (const Case& c : std::vector<Case>{{0, firing}, {1, firing + 1ms}, {10, firing + 10ms}}) {
    TimePoint seen{};
    DataBaseHandler handler([&](const utils::Context&, const models::Task&, TimePoint backup_time, std::string*) {
      seen = backup_time;
      return utils::Status::Ok();
    });
    EXPECT_TRUE(handler.Run({}, {.task_log_id = 7, .time = firing, .attempt = c.attempt}).err.ok());
    EXPECT_EQ(seen, c.want) << c.attempt;
    // Asks BackupTime directly as well, so the handler and the function are held to the same
    // value.
    EXPECT_EQ(BackupTime({.task_log_id = 7, .time = firing, .attempt = c.attempt}), c.want);
  }
}

// A backup run's output: what it made, then what retention reports; a failed run's error first,
// then what it made before failing (nothing when it made nothing: the pipeline records the error).
TEST(DataBaseHandlerTest, OutputTellsWhatTheRunMadeAndWhatRetentionRemoved) {
  struct Case {
    const char* error;  // empty: success
    const char* made;
    const char* retained;
    const char* output;
  };
  // The first three rows succeed and cover the joining newline: it appears only when both made and
  // retained have text. The last two fail; there retained must be missing from the output, and an
  // error with nothing made leaves the output empty.
  const std::vector<Case> cases = {
      {"", "<hr>备份文件：/b/hr.sql（9 字节）", "retention: deleted x", "<hr>备份文件：/b/hr.sql（9 字节）\nretention: deleted x"},
      {"", "<hr>备份文件：/b/hr.sql（9 字节）", "", "<hr>备份文件：/b/hr.sql（9 字节）"},
      {"", "", "retention: deleted x", "retention: deleted x"},
      {"备份<shop>失败！", "<hr>备份文件：/b/hr.sql（9 字节）", "retention: deleted x",
       "备份<shop>失败！\n<hr>备份文件：/b/hr.sql（9 字节）"},
      {"备份<shop>失败！", "", "retention: deleted x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    bool retained = false;
    DataBaseHandler handler(
        [&](const utils::Context&, const models::Task&, TimePoint, std::string* report) {
          *report = c.made;
          // An empty error stands for success here, which lets one table cover both outcomes.
          return *c.error == '\0' ? utils::Status::Ok() : utils::Status::Error(c.error);
        },
        [&](const models::Task&) {
          // The output alone could not tell a retention step that was skipped from one that ran
          // and had its text dropped, so the call itself is noted.
          retained = true;
          return std::string(c.retained);
        });
    const HandlerOutput out = handler.Run({}, {});
    EXPECT_EQ(out.err.message(), c.error);
    EXPECT_EQ(out.output, c.output);
    EXPECT_EQ(retained, *c.error == '\0') << "retention runs after a successful run only";
  }
}

models::TaskHostDetail Host(const std::string& alias, const std::string& name, int64_t port) {
  models::TaskHostDetail h;
  h.Alias = alias;
  h.Name = name;
  h.Port = port;
  return h;
}

TEST(RPCHandlerTest, OneBlockPerHostInArrivalOrder) {
  std::vector<rpc::client::Request> seen;
  std::mutex mu;
  // Called from one thread per host at the same time, so seen needs the mutex. The inner scope
  // frees it before the sleep, so h1 does not hold up h2.
  RPCHandler handler([&](const utils::Context&, const std::string& host, int port, const rpc::client::Request& req) {
    {
      std::lock_guard lock(mu);
      seen.push_back(req);
    }
    if (host == "h1") {
      // Makes h1 answer last although it is listed first, which fixes the arrival order the test
      // expects.
      std::this_thread::sleep_for(200ms);
      return rpc::client::Reply{"partial", utils::Status::Error("exit status 1")};
    }
    return rpc::client::Reply{"fine on " + host + ":" + std::to_string(port), utils::Status::Ok()};
  });
  models::Task task;
  task.Protocol = models::TaskRPC;
  task.Command = "backup.sh";
  task.Timeout = 120;
  task.Hosts = {Host("a", "h1", 5921), Host("b", "h2", 5922)};
  const HandlerOutput out = handler.Run(task, {.task_log_id = 42});
  // The line after the host header is the error, empty for h2, and the output follows it. The
  // failed host keeps the "partial" output it sent along with its error.
  EXPECT_EQ(out.output, "主机: [b-h2:5922]\n\nfine on h2:5922\n\n主机: [a-h1:5921]\nexit status 1\npartial\n\n");
  EXPECT_EQ(out.err.message(), "exit status 1");
  // Run has joined its threads by now, so seen is read without the lock.
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.command, "backup.sh");
    // The task's Timeout is passed on as it stands; the remote handler does not put it through
    // BoundTimeout.
    EXPECT_EQ(r.timeout, 120);
    EXPECT_EQ(r.id, 42);
  }
}

TEST(RPCHandlerTest, NoHostsFailAtOnceAndAThrowingCallIsAnError) {
  RPCHandler throwing([](const utils::Context&, const std::string&, int, const rpc::client::Request&) -> rpc::client::Reply {
    throw std::runtime_error("stub gone");
  });
  models::Task task;
  task.Protocol = models::TaskRPC;
  // The exec function throws whenever it is called, so getting the no-hosts error shows that it
  // was not called at all.
  const HandlerOutput none = throwing.Run(task, {.task_log_id = 1});
  EXPECT_EQ(none.output, "");
  EXPECT_EQ(none.err.message(), "没有可执行的远程主机");

  task.Hosts = {Host("a", "h1", 1)};
  const HandlerOutput out = throwing.Run(task, {.task_log_id = 1});
  EXPECT_EQ(out.err.message(), "panic#rpc/client:Exec#stub gone");
  // The output is empty, so the newline after the error meets the two that close the block, which
  // makes three in a row.
  EXPECT_EQ(out.output, "主机: [a-h1:1]\npanic#rpc/client:Exec#stub gone\n\n\n");
}

}  // namespace
}  // namespace service
