#include "internal/base/proc/proc.h"
#include "tests/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace proc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string StatusField(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return line.substr(field.size() + 2);
  }
  return "";
}

std::set<std::string> Descriptors(pid_t pid) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    out.insert(e.path().filename().string());
  }
  return out;
}

// Waits until the child has exec'd the program (its name in /proc changes from ours).
void WaitForExec(pid_t pid, const std::string& comm) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string have;
    std::getline(in, have);
    if (have == comm) return;
    std::this_thread::sleep_for(10ms);
  }
  FAIL() << "child " << pid << " never became " << comm;
}

// Waits until the child sits in its sleep: what a program opens while it starts (sleep reads its
// locale files) is closed again by then, so its descriptors are the ones it was given.
void WaitUntilAsleep(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long call = -1;
    in >> call;
    if (call == SYS_clock_nanosleep || call == SYS_nanosleep) return;
    std::this_thread::sleep_for(10ms);
  }
  FAIL() << "child " << pid << " never went to sleep";
}

class ProcFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = testsupport::MakeTempDir("morvik-proc-");
    ASSERT_TRUE(dir.ok()) << dir.message();
    dir_ = *dir;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& relative, const std::string& text = "x") {
    const fs::path p = dir_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    return p.string();
  }
  fs::path dir_;
};

// The engine blocks its stop signals, may ignore others, and holds sockets and files without
// close-on-exec; none of it may reach a child.
TEST(Spawn, ChildStartsWithCleanSignalsOnlyStandardStreamsAndItsOwnGroup) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGHUP);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &stop, nullptr), 0);
  signal(SIGUSR1, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  // A signal the C library reserves for itself, left ignored by an ancestor (as some test runners
  // do); only the kernel call can set it.
  struct {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
  } ignore{SIG_IGN, 0, nullptr, 0};
  ASSERT_EQ(::syscall(SYS_rt_sigaction, SIGRTMIN - 1, &ignore, nullptr, sizeof ignore.mask), 0);
  const int inherited_socket = ::socket(AF_INET, SOCK_STREAM, 0);
  const int inherited_file = ::open("/proc/self/status", O_RDONLY);
  ASSERT_GE(inherited_socket, 0);
  ASSERT_GE(inherited_file, 0);

  auto pid = Spawn({.argv = {"sleep", "30"}});
  ASSERT_TRUE(pid.ok()) << pid.message();
  WaitForExec(*pid, "sleep");
  WaitUntilAsleep(*pid);
  EXPECT_EQ(StatusField(*pid, "SigBlk"), "0000000000000000");
  EXPECT_EQ(StatusField(*pid, "SigIgn"), "0000000000000000");
  EXPECT_EQ(Descriptors(*pid), (std::set<std::string>{"0", "1", "2"}));
  EXPECT_EQ(::getpgid(*pid), *pid);

  // SIGTERM alone ends it, and reaches the whole group.
  Signal(*pid, SIGTERM);
  auto status = Wait(*pid);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(DescribeExit(*status), "was killed by signal 15");
  ::close(inherited_socket);
  ::close(inherited_file);
}

TEST(Spawn, StandardStreamsAreTheGivenDescriptors) {
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  // The same descriptor for both output streams, as callers that collect them together do.
  auto pid = Spawn({.argv = {"sh", "-c", "read line; echo \"got $line\"; echo oops >&2; exit 3"},
                    .stdin_fd = in[0],
                    .stdout_fd = out[1],
                    .stderr_fd = out[1]});
  ASSERT_TRUE(pid.ok()) << pid.message();
  ::close(in[0]);
  ::close(out[1]);
  ASSERT_EQ(::write(in[1], "hello\n", 6), 6);
  ::close(in[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  EXPECT_EQ(text, "got hello\noops\n");
  EXPECT_EQ(DescribeExit(Wait(*pid).value()), "exited with status 3");
}

TEST_F(ProcFolder, ProgramsThatCannotStartSayWhy) {
  const std::string not_executable = Write("plain.sh", "#!/bin/sh\n");
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    std::string program;
    std::string error;
  };
  const std::vector<Case> cases = {
      {(dir_ / "missing").string(), "No such file or directory"},
      {"morvik-no-such-program-on-path", "No such file or directory"},
      {not_executable, "Permission denied"},
      {dir_.string(), "Permission denied"},
  };
  for (const auto& c : cases) {
    auto pid = Spawn({.argv = {c.program}});
    EXPECT_EQ(pid.message(), c.error) << c.program;
  }
}

// The death signal is armed for the thread that started the child: here that thread ends without
// waiting, as the engine's whole process does when it is killed.
TEST(Spawn, ChildDiesWithItsStarter) {
  pid_t child = -1;
  std::thread([&] {
    auto pid = Spawn({.argv = {"sleep", "30"}});
    ASSERT_TRUE(pid.ok()) << pid.message();
    child = *pid;
    WaitForExec(child, "sleep");
  }).join();
  ASSERT_GT(child, 0);
  auto status = Wait(child);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(DescribeExit(*status), "was killed by signal 9");
}

TEST(PartialNames, PatternAndWriter) {
  const std::string name = PartialName("/b/shop_full_20250101000000.000.sql");
  EXPECT_EQ(name.rfind("/b/shop_full_20250101000000.000.sql.part-" + std::to_string(::getpid()) + "-", 0), 0u);
  EXPECT_NE(PartialName("/b/x"), PartialName("/b/x"));
  struct Case {
    const char* name;
    bool partial;
  };
  const std::vector<Case> cases = {
      {"shop_full_1.sql.part-123-0", true},
      {"shop_full_1.7z.part-9-17", true},
      {"shop_full_1.sql", false},
      {".part-1-2", false},
      {"a.part-", false},
      {"a.part-12", false},
      {"a.part-12-", false},
      {"a.part--3", false},
      {"a.part-x1-2", false},
      {"a.part-1-2.sql", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPartialName(c.name), c.partial) << c.name;
}

TEST_F(ProcFolder, SweepRemovesPartialsOfEndedWritersOnly) {
  // A pid that runs no process: a child that has been waited for.
  auto ended = Spawn({.argv = {"true"}});
  ASSERT_TRUE(ended.ok());
  ASSERT_TRUE(Wait(*ended).ok());
  const std::string dead = std::to_string(*ended);
  const std::string orphan = Write("2025/01/02/MYSQL/i/t/shop/shop_full_1.sql.part-" + dead + "-0");
  const std::string archive = Write("2025/01/02/MYSQL/i/t/shop/shop_full_1.7z.part-" + dead + "-3");
  const std::string own = Write("a/b.sql.part-" + std::to_string(::getpid()) + "-1");
  const std::string live = Write("a/c.sql.part-1-1");  // pid 1 always runs
  const std::string finals[] = {Write("2025/01/02/MYSQL/i/t/shop/shop_full_1.sql"), Write("a/d.part-x-1"),
                                Write("a/.part-5-5")};
  fs::create_symlink(orphan, dir_ / ("a/link.sql.part-" + dead + "-9"));

  const Sweep sweep = RemovePartials(dir_.string());
  EXPECT_EQ(std::set<std::string>(sweep.removed.begin(), sweep.removed.end()),
            (std::set<std::string>{orphan, archive, own}));
  EXPECT_TRUE(sweep.failures.empty());
  for (const auto& f : {orphan, archive, own}) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::exists(live));
  for (const auto& f : finals) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::is_symlink(dir_ / ("a/link.sql.part-" + dead + "-9")));

  EXPECT_TRUE(RemovePartials((dir_ / "absent").string()).removed.empty());
}

TEST_F(ProcFolder, CommitGivesTheFinalNameOnlyToAWholeFile) {
  const std::string final_path = (dir_ / "shop.sql").string();
  const std::string partial = PartialName(final_path);
  std::ofstream(partial) << "-- dump";
  ASSERT_TRUE(CommitPartial(partial, final_path).ok());
  EXPECT_FALSE(fs::exists(partial));
  std::ifstream in(final_path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "-- dump");

  const utils::Status missing = CommitPartial(partial, final_path);
  EXPECT_EQ(missing.message(), "open " + partial + ": No such file or directory");
}

// The engine's stop: a child that obeys SIGTERM ends at once, one that ignores it is killed after
// the grace; work that cleans up after its child leaves nothing, work that hangs loses its partial.
TEST_F(ProcFolder, EndChildrenTerminatesThenKillsAndRemovesWhatIsLeft) {
  auto obeys = Spawn({.argv = {"sleep", "30"}});
  auto ignores = Spawn({.argv = {"sh", "-c", "trap '' TERM; echo ready; while :; do sleep 1; done"}});
  ASSERT_TRUE(obeys.ok() && ignores.ok());
  WaitForExec(*obeys, "sleep");
  std::this_thread::sleep_for(300ms);  // the shell sets its trap

  const std::string cleaned = (dir_ / "cleaned.sql.part-1-1").string();
  const std::string stuck = (dir_ / "stuck.sql.part-1-2").string();
  std::ofstream(cleaned) << "partial";
  std::ofstream(stuck) << "partial";
  int obeyed_status = 0;
  std::thread waiter([&] {
    Work work(cleaned);
    obeyed_status = Wait(*obeys).value();
    fs::remove(cleaned);
  });
  auto hung = std::make_unique<Work>(stuck);

  const auto started = std::chrono::steady_clock::now();
  const StopReport report = EndChildren(1500ms);
  const auto took = std::chrono::steady_clock::now() - started;
  waiter.join();
  EXPECT_EQ(report.terminated, 2);
  EXPECT_EQ(report.killed, 1);
  EXPECT_EQ(report.removed, std::vector<std::string>{stuck});
  EXPECT_GE(took, 1500ms);
  EXPECT_FALSE(fs::exists(stuck));
  EXPECT_EQ(DescribeExit(obeyed_status), "was killed by signal 15");
  EXPECT_EQ(DescribeExit(Wait(*ignores).value()), "was killed by signal 9");

  EXPECT_TRUE(Stopping());
  EXPECT_EQ(Spawn({.argv = {"true"}}).message(), "the engine is stopping");
}

TEST(EndChildren, ReturnsAtOnceWhenNothingRuns) {
  const auto started = std::chrono::steady_clock::now();
  const StopReport report = EndChildren(5s);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(report.terminated, 0);
  EXPECT_EQ(report.killed, 0);
  EXPECT_TRUE(report.removed.empty());
}

}  // namespace
}  // namespace proc
