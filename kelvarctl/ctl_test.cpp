/*
 * Calls Run in-process against a real ControlServer on a loopback port and compares the exit
 * status and both output streams. Each test gets its own temporary folder, whose set.ini names the
 * port the listener was given, and hooks that record the task IDs they receive. The listener
 * serves on a second thread, so the tests look at the recorded IDs only after Ctl has returned.
 * Tests that need an unreachable engine rewrite set.ini with the port of a DeadPort.
 */
#include "kelvarctl/ctl.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "kelvarserv/rpcserver.h"
#include "tests/temp_dir.h"

namespace kelvarctl {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

struct Outcome {
  int status;
  std::string out, err;
};

// A real engine listener with a scheduler stand-in, and a program folder with its set.ini.
class KelvarctlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = testsupport::MakeTempDir("kelvarctl_test.");
    ASSERT_TRUE(dir.ok()) << dir.message();
    dir_ = *dir;
    fs::create_directories(fs::path(dir_) / "conf");

    // The hooks write into the fixture's vectors, so the server must have stopped before the
    // fixture is destroyed.
    hooks_.TaskStore = [this](int64_t id) { reloaded_.push_back(id); };
    hooks_.DeTask = [this](int64_t id) { dropped_.push_back(id); };
    // Three outcomes by ID: 13 fails, 3 has a run time, and any other ID gives the zero time
    // point, which the console prints as "0001-01-01 00:00:00".
    hooks_.NextRunTime = [](int64_t id) -> utils::Result<system_clock::time_point> {
      if (id == 13) return utils::Status::Error("database is locked");
      if (id == 3) return system_clock::time_point(std::chrono::seconds(1709251509));
      return system_clock::time_point{};
    };
    server_ = std::make_unique<kelvarserv::ControlServer>(&hooks_, std::vector<std::string>{}, std::cout);
    // Port "0" lets the system choose a free port. Listening comes before the thread starts and
    // before WriteIni, so port() is known when set.ini is written.
    const utils::Status st = server_->Listen("127.0.0.1", "0");
    ASSERT_TRUE(st.ok()) << st.message();
    serving_ = std::thread([this] { (void)server_->Serve(); });
    WriteIni("127.0.0.1", std::to_string(server_->port()));
  }
  void TearDown() override {
    // Stop has to come before join, which would otherwise wait on a Serve that is still running.
    // Both checks matter because TearDown also runs when an assertion in SetUp has failed, perhaps
    // before the server or the thread existed.
    if (server_) server_->Stop();
    if (serving_.joinable()) serving_.join();
    fs::remove_all(dir_);
  }

  // Replaces an earlier set.ini. The temporary stream closes at the end of the statement, so the
  // file is complete before the next Ctl reads it.
  void WriteIni(const std::string& ip, const std::string& port) {
    std::ofstream(fs::path(dir_) / "conf" / "set.ini") << "[default]\nallow_ips=\n\n[server]\nip=" << ip
                                                       << "\nport=" << port << "\nisopenport=true\n";
  }

  Outcome Ctl(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = kelvarctl::Run(args, dir_, out, err);
    return {status, out.str(), err.str()};
  }

  // A loopback port nobody listens on (the socket stays bound, so it stays that way).
  struct DeadPort {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    std::string port;
    DeadPort() {
      // The zeroed address leaves the port at 0, so bind picks a free one and getsockname reads it
      // back. Without a call to listen, connections to it are refused.
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof a;
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
      port = std::to_string(ntohs(a.sin_port));
    }
    // Closing releases the port for others to take, so a DeadPort must outlive the Ctl calls that
    // rely on it.
    ~DeadPort() { ::close(fd); }
  };

  std::string dir_;
  kelvarserv::SingleServiceHooks hooks_;
  std::vector<int64_t> reloaded_, dropped_;
  std::unique_ptr<kelvarserv::ControlServer> server_;
  std::thread serving_;
};

TEST_F(KelvarctlTest, EngineCommands) {
  // POSIX reverses the sign, so "CST-8" means eight hours ahead of UTC. Task 3's time, 1709251509,
  // is 2024-03-01 00:05:09 UTC and so prints as 08:05:09; without a fixed zone the expected text
  // would depend on the machine.
  ASSERT_NE(::setenv("TZ", "CST-8", 1), -1);
  ::tzset();
  const struct {
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {{"engine", "version"}, "2.2\n"},
      {{"engine", "reload", "5"}, "TaskStore(5) = 1\n"},
      {{"engine", "drop", "6"}, "DeTask(6) = 1\n"},
      {{"engine", "next", "3"}, "2024-03-01 08:05:09\n"},
      {{"engine", "next", "4"}, "0001-01-01 00:00:00\n"},
  };
  for (const auto& c : cases) {
    const Outcome o = Ctl(c.args);
    EXPECT_EQ(o.status, kExitOk) << o.err;
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, "");
  }
  // One entry in each vector shows that reload and drop each reached their own hook exactly once.
  EXPECT_EQ(reloaded_, std::vector<int64_t>{5});
  EXPECT_EQ(dropped_, std::vector<int64_t>{6});
}

TEST_F(KelvarctlTest, EngineErrorIsOneLine) {
  const Outcome o = Ctl({"engine", "next", "13"});
  EXPECT_EQ(o.status, kExitEngine);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "kelvarctl: GetTaskTimeInfo 13 failed: database is locked\n");
}

TEST_F(KelvarctlTest, ServerOptionOverridesTheConfiguration) {
  const DeadPort dead;
  // With a dead address in set.ini, only the option can lead to the live server.
  WriteIni("127.0.0.1", dead.port);
  const std::string live = "127.0.0.1:" + std::to_string(server_->port());
  // Covers both spellings, one ahead of the command words and one after them.
  for (const auto& args : {std::vector<std::string>{"--server", live, "engine", "version"},
                           std::vector<std::string>{"engine", "version", "--server=" + live}}) {
    const Outcome o = Ctl(args);
    EXPECT_EQ(o.status, kExitOk) << o.err;
    EXPECT_EQ(o.out, "2.2\n");
  }
  // Without the option the configured (dead) address is used.
  EXPECT_EQ(Ctl({"engine", "version"}).status, kExitEngine);
}

TEST_F(KelvarctlTest, UnreachableEngine) {
  const DeadPort dead;
  WriteIni("127.0.0.1", dead.port);
  const Outcome o = Ctl({"engine", "reload", "5"});
  EXPECT_EQ(o.status, kExitEngine);
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(o.err.starts_with("kelvarctl: engine not reachable: dial tcp 127.0.0.1:" + dead.port + ": connect: "))
      << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1);
  EXPECT_TRUE(reloaded_.empty());
}

TEST_F(KelvarctlTest, MissingConfiguration) {
  fs::remove(fs::path(dir_) / "conf" / "set.ini");
  const Outcome o = Ctl({"engine", "version"});
  // An unreadable set.ini counts as a configuration error, not as an engine failure, because
  // nothing has been dialed yet.
  EXPECT_EQ(o.status, kExitUsage);
  EXPECT_TRUE(o.err.starts_with("kelvarctl: cannot read the engine's address: open " + dir_ + "/conf/set.ini: "))
      << o.err;
}

TEST_F(KelvarctlTest, BadCommandLines) {
  // Each reason is matched as a part of the error line, so the program name and the help hint
  // around it are not repeated here. The "task" row leaves by way of RunStoreCommand; the others
  // are refused on the engine path.
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{}, "expected a group and a command"},
      {{"task", "version"}, "unknown command \"task version\""},
      {{"engine"}, "missing command after \"engine\""},
      {{"engine", "start"}, "unknown command \"start\""},
      {{"engine", "reload"}, "\"reload\" needs a task ID"},
      {{"engine", "next", "3", "4"}, "unexpected argument \"4\""},
      {{"engine", "version", "x"}, "unexpected argument \"x\""},
      {{"engine", "drop", "abc"}, "task ID must be a whole number, not \"abc\""},
      {{"engine", "drop", "5x"}, "task ID must be a whole number, not \"5x\""},
      {{"engine", "drop", "99999999999999999999"}, "task ID must be a whole number"},
      {{"--server"}, "--server needs HOST:PORT"},
      {{"--server=", "engine", "version"}, "--server needs HOST:PORT"},
      {{"--verbose", "engine", "version"}, "unknown option --verbose"},
  };
  for (const auto& c : cases) {
    const Outcome o = Ctl(c.args);
    EXPECT_EQ(o.status, kExitUsage) << c.reason;
    EXPECT_NE(o.err.find(c.reason), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  }
  // The engine is reachable during all these cases, so empty vectors show that the refused reload
  // and drop lines never got to it.
  EXPECT_TRUE(reloaded_.empty() && dropped_.empty());
  const Outcome help = Ctl({"--help"});
  EXPECT_EQ(help.status, kExitOk);
  EXPECT_TRUE(help.out.starts_with("usage: kelvarctl")) << help.out;
}

}  // namespace
}  // namespace kelvarctl
