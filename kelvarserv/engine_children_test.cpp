// The engine's children under its stop and its death, on the real engine binary started with the
// stop signals blocked and ignored: a stand-in dump tool and a stand-in 7zz that write a little and
// then hang, so that every stop meets a child in the middle of its file.
#include <gmock/gmock.h>
#include <sys/syscall.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/store/bakdata.h"
#include "internal/store/dhost.h"
#include "internal/store/migration.h"
#include "internal/store/settings.h"
#include "internal/store/store.h"
#include "internal/store/task.h"
#include "internal/store/task_log.h"
#include "kelvarctl/ctl.h"
#include "tests/engine_process.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testsupport::EngineProcess;
using namespace std::chrono_literals;

constexpr auto kStartTimeout = 90s;

// Records the child's signal state and pid beside itself, writes the start of its file and hangs.
// The state is read first and with builtins only: the shell blocks every signal while it waits for
// a child of its own and clears its mask afterwards, so any earlier fork would hide or fake a mask.
const char* kHangingDump = R"(#!/bin/sh
d=${0%/*}
while read -r k v; do case $k in SigBlk:|SigIgn:) printf '%s\t%s\n' "$k" "$v";; esac; done < /proc/$$/status > "$d/child.signals"
echo "-- partial dump" > "$8"
echo $$ > "$d/child.pid"
exec sleep 600
)";
// A whole dump ends with the tool's completion line, which the check after the backup looks for.
const char* kQuickDump = "#!/bin/sh\nprintf -- '-- dump\\n-- Dump completed on 2026-01-01  0:00:00\\n' > \"$8\"\n";
const char* kFailingDump = "#!/bin/sh\nexit 3\n";
// The archive path follows "--" among 7zz's arguments.
const char* kHangingSevenZip = R"(#!/bin/sh
d=${0%/*}
while read -r k v; do case $k in SigBlk:|SigIgn:) printf '%s\t%s\n' "$k" "$v";; esac; done < /proc/$$/status > "$d/child.signals"
while [ $# -gt 0 ] && [ "$1" != "--" ]; do shift; done
echo partial > "$2"
echo $$ > "$d/child.pid"
exec sleep 600
)";

enum class Stage { Dump, Compression };

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteScript(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all);
}

bool Alive(pid_t pid) {
  const std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

bool WaitGone(pid_t pid, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (Alive(pid)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Names of the files under the backup tree, relative to it.
std::vector<std::string> BackupFiles(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) out.push_back(it->path().filename().string());
  }
  return out;
}

// Descriptors of a process that are not close-on-exec, with what they point at.
std::vector<std::string> InheritableDescriptors(pid_t pid) {
  std::vector<std::string> out;
  const std::string dir = "/proc/" + std::to_string(pid);
  for (const auto& e : fs::directory_iterator(dir + "/fdinfo")) {
    const std::string fd = e.path().filename().string();
    if (std::stoi(fd) <= 2) continue;
    std::istringstream info(Slurp(e.path().string()));
    for (std::string line; std::getline(info, line);) {
      if (line.rfind("flags:", 0) != 0) continue;
      if ((std::stoul(line.substr(6), nullptr, 8) & 02000000) == 0) {
        std::error_code ec;
        out.push_back(fd + " -> " + fs::read_symlink(dir + "/fd/" + fd, ec).string());
      }
    }
  }
  return out;
}

// The descriptors a process holds, with what they point at.
std::vector<std::string> Descriptors(pid_t pid) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    out.push_back(entry.path().filename().string() + " -> " + fs::read_symlink(entry.path(), ec).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class EngineChildren : public ::testing::Test {
 protected:
  // The program folder with a store holding one MySQL backup task that fires every second and
  // never runs twice at once, the stand-ins in place, and the engine started.
  void Launch(bool listener, Stage stage, int port = 0) {
    engine_ = std::make_unique<EngineProcess>("[default]\ninitial_admin_password=x1\n[server]\nip=127.0.0.1\nport=" +
                                              std::to_string(port) + "\nisopenport=" + (listener ? "true" : "false") +
                                              "\n");
    EngineProcess& e = *engine_;
    WriteScript(e.Path("dump/mysql/morvikbak_mysqldump_8.0"), stage == Stage::Dump ? kHangingDump : kQuickDump);
    WriteScript(e.Path("bin/7zz"), kHangingSevenZip);
    child_dir_ = stage == Stage::Dump ? e.Path("dump/mysql") : e.Path("bin");
    e.AddEnvironment("PATH=" + e.Path("bin") + ":" + std::getenv("PATH"));
    e.StartWithStopSignalsBlocked(true);

    ASSERT_TRUE(models::OpenStore(e.Path("zelqcrontandri.db")).ok());
    ASSERT_TRUE(models::Migration::Install().ok());
    ASSERT_TRUE(models::GSetting::UpdateStorePath(e.Path("backups")).ok());
    ASSERT_TRUE(models::GSetting::UpdateIsCompress(stage == Stage::Compression ? "1" : "0").ok());
    ASSERT_TRUE(
        models::GSetting::UpdateCompact(R"({"cpttype":1,"cptlevel":6,"cptmethod":1,"encsuanfa":0,"pasd":""})").ok());
    models::DHost host;
    host.Name = "my";
    host.Host = "127.0.0.1";
    host.Port = 3306;
    host.User = "backup";
    host.Databasetype = models::DbTypeMysql;
    auto host_id = host.Create();
    ASSERT_TRUE(host_id.ok()) << host_id.message();
    models::Task t;
    t.Name = "nightly";
    t.Spec = "* * * * * *";
    t.Protocol = models::TaskDataBase;
    t.TaskType = models::TaskExeBackup;
    t.DhostId = *host_id;
    models::BackupSelection selection;
    selection.DBType = 3;
    selection.DBnames = {"shop"};
    t.BakData = models::EncodeBakData(selection);
    t.Multi = 0;
    t.NotifyStatus = 0;
    t.Status = models::Enabled;
    auto task_id = t.Create();
    ASSERT_TRUE(task_id.ok()) << task_id.message();
    task_id_ = *task_id;
    e.Start();
  }

  // Waits for the stand-in to be running in the middle of its file and returns its pid.
  pid_t WaitForChild() {
    const std::string pid_file = child_dir_ + "/child.pid";
    const auto until = std::chrono::steady_clock::now() + kStartTimeout;
    while (Slurp(pid_file).empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    const std::string text = Slurp(pid_file);
    EXPECT_FALSE(text.empty()) << engine_->Stdout() << engine_->Stderr() << engine_->Log();
    if (text.empty()) return -1;
    const pid_t pid = static_cast<pid_t>(std::stoi(text));
    // The pid is written by a redirection the shell undoes afterwards: its descriptors are the
    // ones it was given only once it has become the sleep and sits in it.
    while (std::chrono::steady_clock::now() < until) {
      std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
      long number = -1;
      call >> number;
      if (number == SYS_clock_nanosleep || number == SYS_nanosleep) break;
      std::this_thread::sleep_for(10ms);
    }
    return pid;
  }

  // What the engine handed its child: a clean signal state and nothing of its own.
  void ExpectCleanChild(pid_t child) {
    EXPECT_EQ(Slurp(child_dir_ + "/child.signals"), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
    // Standard input, and one pipe (or socket) for both output streams; nothing else.
    const std::vector<std::string> fds = Descriptors(child);
    EXPECT_THAT(fds, ::testing::ElementsAre(::testing::StartsWith("0 -> "), ::testing::StartsWith("1 -> "),
                                            ::testing::StartsWith("2 -> ")));
    EXPECT_THAT(InheritableDescriptors(engine_->Pid()), ::testing::IsEmpty());
  }

  std::string BackupRoot() const { return engine_->Path("backups/MORVIK-BAKTandri"); }

  std::unique_ptr<EngineProcess> engine_;
  std::string child_dir_;
  int64_t task_id_ = 0;
};

// Stop during a dump and during compression, with the listener on (the process ends at once) and
// off (running jobs are drained): the child ends on SIGTERM, nothing half-written stays behind, and
// a dump whose packing was stopped goes with it (no plain copy beside a missing archive).
TEST_F(EngineChildren, StopEndsTheRunningChildAndLeavesNoPartialFile) {
  struct Case {
    const char* name;
    bool listener;
    Stage stage;
    std::vector<std::string> files_after;  // suffixes of the backup tree's files after the stop
  };
  const std::vector<Case> cases = {
      {"listener on, dump", true, Stage::Dump, {}},
      {"listener off, dump", false, Stage::Dump, {}},
      {"listener on, compression", true, Stage::Compression, {}},
      {"listener off, compression", false, Stage::Compression, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Launch(c.listener, c.stage);
    const pid_t child = WaitForChild();
    ASSERT_GT(child, 0);
    ExpectCleanChild(child);

    if (!c.listener) {
      // The draining shutdown takes the signal once it is subscribed; a hang-up says so.
      bool subscribed = false;
      for (int i = 0; i < 300 && !subscribed; ++i) {
        engine_->Signal(SIGHUP);
        subscribed = engine_->WaitForText("log/cron.log", "[收到终端断开信号, 忽略]", 200ms);
      }
      ASSERT_TRUE(subscribed) << engine_->Log();
    }
    engine_->Signal(c.listener ? SIGTERM : SIGINT);
    EXPECT_EQ(engine_->Wait(60s), 0) << engine_->Stderr() << engine_->Log();
    EXPECT_FALSE(Alive(child));
    // SIGTERM alone ended the child: nothing had to be killed after the grace.
    EXPECT_THAT(engine_->Log(), HasSubstr("stop: 1 child process(es) sent SIGTERM, 0 killed"));

    std::vector<std::string> suffixes;
    for (const auto& f : BackupFiles(BackupRoot())) suffixes.push_back(fs::path(f).extension().string());
    EXPECT_EQ(suffixes, c.files_after) << ::testing::PrintToString(BackupFiles(BackupRoot()));
    if (!c.listener) {
      // Drained: the run ended failed rather than staying "running".
      models::TaskLog q;
      auto logs = q.List({{"TaskId", task_id_}});
      ASSERT_TRUE(logs.ok()) << logs.message();
      for (const auto& l : *logs) EXPECT_NE(l.Status, models::TaskLogRunning) << l.Result;
    }
    engine_.reset();
  }
}

// kill -9 of the engine alone during a dump: the dump dies with it, never held the control port,
// the restart serves at once and removes what the killed run left half-written.
TEST_F(EngineChildren, KilledEngineTakesItsChildAlongAndTheRestartCleansUp) {
  const int port = testsupport::FreePort();
  Launch(true, Stage::Dump, port);
  const pid_t child = WaitForChild();
  ASSERT_GT(child, 0);
  {
    // An accepted connection is among the engine's descriptors while the child is looked at.
    testsupport::LoopbackClient held(port);
    std::this_thread::sleep_for(300ms);
    ExpectCleanChild(child);
  }

  engine_->Signal(SIGKILL);
  EXPECT_EQ(engine_->Wait(10s), 128 + SIGKILL);
  EXPECT_TRUE(WaitGone(child, 10s)) << "the dump tool outlived the engine";
  const std::vector<std::string> left = BackupFiles(BackupRoot());
  ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(left);
  EXPECT_THAT(left[0], ::testing::MatchesRegex("shop_full_[0-9.]+\\.sql\\.part-[0-9]+-[0-9]+"));

  // Later runs fail at once, so that the restarted engine has no dump of its own in flight.
  WriteScript(engine_->Path("dump/mysql/morvikbak_mysqldump_8.0"), kFailingDump);
  engine_->Start();
  std::ostringstream out, err;
  int status = -1;
  const auto until = std::chrono::steady_clock::now() + kStartTimeout;
  while (status != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(100ms);
    out.str("");
    err.str("");
    status = kelvarctl::Run({"engine", "version"}, engine_->Dir(), out, err);
  }
  EXPECT_EQ(status, 0) << err.str() << engine_->Stderr();
  EXPECT_EQ(out.str(), "2.2\n");
  EXPECT_THAT(engine_->Stderr(), ::testing::Not(HasSubstr("Address already in use")));
  EXPECT_THAT(engine_->Log(), HasSubstr("removed " + BackupRoot()));
  EXPECT_THAT(engine_->Log(), HasSubstr(left[0] + ", left unfinished by an interrupted backup"));
  for (const auto& f : BackupFiles(BackupRoot())) EXPECT_THAT(f, ::testing::Not(HasSubstr(left[0])));
}

}  // namespace
