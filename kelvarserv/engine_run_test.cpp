// The engine with its control listener and scheduler: tasks stored in its store fire on their
// schedules, write their runs into task_log, and follow reload/drop/next calls from kelvarctl.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <thread>

#include "internal/store/store.h"
#include "internal/store/task.h"
#include "internal/store/task_log.h"
#include "kelvarctl/ctl.h"
#include "tests/engine_process.h"
#include "tests/http_server.h"

namespace {

using ::testing::HasSubstr;
using testsupport::EngineProcess;
using namespace std::chrono_literals;

struct CtlResult {
  int status;
  std::string out, err;
};

CtlResult Ctl(const EngineProcess& e, const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = kelvarctl::Run(args, e.Dir(), out, err);
  return {status, out.str(), err.str()};
}

// Starts the engine and waits until its control listener answers.
void StartAndWaitServing(EngineProcess& e) {
  e.Start();
  const auto ready = std::chrono::steady_clock::now() + 60s;
  CtlResult version{};
  do {
    std::this_thread::sleep_for(100ms);
    version = Ctl(e, {"engine", "version"});
  } while (version.status != 0 && std::chrono::steady_clock::now() < ready);
  ASSERT_EQ(version.status, 0) << version.err << e.Stderr();
  EXPECT_EQ(version.out, "2.2\n");
}

std::vector<models::TaskLog> Logs(int64_t task_id) {
  models::TaskLog q;
  auto r = q.List({{"TaskId", int64_t{task_id}}});
  EXPECT_TRUE(r.ok()) << r.message();
  return r.ok() ? r.value() : std::vector<models::TaskLog>{};
}

TEST(EngineRun, HttpTaskFiresAndFollowsControlCalls) {
  testsupport::HttpServer http;
  ASSERT_TRUE(http.Start().ok());
  http.Handle("/ping", testsupport::Reply(200, "pong body"));

  const int port = testsupport::FreePort();
  EngineProcess e("[default]\ninitial_admin_password=x1\n[server]\nip=127.0.0.1\nport=" + std::to_string(port) +
                  "\nisopenport=true\n");
  // The store exists before the engine starts, holding one enabled HTTP task every 2 seconds.
  ASSERT_TRUE(models::OpenStore(e.Path("zelqcrontandri.db")).ok());
  ASSERT_NO_FATAL_FAILURE(StartAndWaitServing(e));

  models::Task t;
  t.Name = "ping";
  t.Spec = "*/2 * * * * *";
  t.Protocol = models::TaskHTTP;
  t.Command = http.Url("/ping");
  t.HttpMethod = models::TaskHTTPMethodGet;
  t.Status = models::Enabled;
  t.NotifyStatus = 0;
  auto id = t.Create();
  ASSERT_TRUE(id.ok()) << id.message();
  const std::string sid = std::to_string(id.value());

  // Not scheduled until the engine is told.
  const CtlResult none = Ctl(e, {"engine", "next", sid});
  EXPECT_EQ(none.out, "0001-01-01 00:00:00\n");
  ASSERT_EQ(Ctl(e, {"engine", "reload", sid}).status, 0);
  const CtlResult next = Ctl(e, {"engine", "next", sid});
  EXPECT_THAT(next.out, ::testing::MatchesRegex("20[0-9]{2}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\n"));

  // An id whose low 32 bits are this task's names no task: no time, and dropping it keeps the entry.
  const std::string wide = std::to_string((int64_t{1} << 32) + id.value());
  EXPECT_EQ(Ctl(e, {"engine", "next", wide}).out, "0001-01-01 00:00:00\n");
  ASSERT_EQ(Ctl(e, {"engine", "drop", wide}).status, 0);
  EXPECT_NE(Ctl(e, {"engine", "next", sid}).out, "0001-01-01 00:00:00\n");

  ASSERT_TRUE(http.WaitForRequests(2, 30s));
  // Give the second run time to write its end.
  std::vector<models::TaskLog> logs;
  for (int i = 0; i < 100; ++i) {
    logs = Logs(id.value());
    if (logs.size() >= 2 && logs[0].Status == models::TaskLogFinish && logs[1].Status == models::TaskLogFinish) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_GE(logs.size(), 2u);
  for (const auto& l : logs) {
    if (l.Status == models::TaskLogRunning) continue;
    EXPECT_EQ(l.Status, models::TaskLogFinish);
    EXPECT_EQ(l.Result, "pong body");
    EXPECT_EQ(l.Name, "ping");
  }

  // Dropped: no further firings.
  ASSERT_EQ(Ctl(e, {"engine", "drop", sid}).status, 0);
  std::this_thread::sleep_for(1500ms);
  const size_t after_drop = http.Requests().size();
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(http.Requests().size(), after_drop);
  EXPECT_EQ(Ctl(e, {"engine", "next", sid}).out, "0001-01-01 00:00:00\n");

  // With the listener on, an interrupt ends the process at once, without the draining lines.
  e.Signal(SIGINT);
  EXPECT_EQ(e.Wait(30s), 0);
  EXPECT_THAT(e.Log(), ::testing::Not(HasSubstr("[应用准备退出]")));
}

// Idle connections beyond the listener's cap neither lock the console out nor stay for long.
TEST(EngineRun, IdleConnectionsCannotLockTheControlChannelOut) {
  constexpr int kIdle = 1100;
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  lim.rlim_cur = lim.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
  ASSERT_GE(lim.rlim_cur, static_cast<rlim_t>(kIdle + 64)) << "descriptor limit too low for this test";

  const int port = testsupport::FreePort();
  EngineProcess e("[default]\ninitial_admin_password=x1\n[server]\nip=127.0.0.1\nport=" + std::to_string(port) +
                  "\nisopenport=true\n");
  ASSERT_NO_FATAL_FAILURE(StartAndWaitServing(e));

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << i << ": " << std::strerror(errno);
    idle.push_back(fd);
  }
  const CtlResult version = Ctl(e, {"engine", "version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "2.2\n");
  // Every idle connection is closed by the engine soon after: each read sees the end.
  for (int fd : idle) {
    pollfd p{fd, POLLIN, 0};
    char b;
    EXPECT_TRUE(::poll(&p, 1, 30000) == 1 && ::recv(fd, &b, 1, 0) <= 0) << "connection still open";
    ::close(fd);
  }
  EXPECT_EQ(Ctl(e, {"engine", "version"}).out, "2.2\n");
  e.Signal(SIGTERM);
  EXPECT_EQ(e.Wait(30s), 0);
}

TEST(EngineRun, UnreachableEngineIsOneLineAndNonZero) {
  EngineProcess e("[server]\nip=127.0.0.1\nport=" + std::to_string(testsupport::FreePort()) + "\n");
  const CtlResult r = Ctl(e, {"engine", "version"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

}  // namespace
