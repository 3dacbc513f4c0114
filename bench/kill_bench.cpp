// The engine killed with SIGKILL ten times at random moments, in turn while a dump is being
// written, while a dump is about to be renamed into place, and wherever the task-log writes happen
// to be; and started again each time on the same program folder and control port. The dump tool is this program under the tool's name,
// writing its file slowly; twenty HTTP tasks aimed at a closed port write log rows every second.
// After each kill and restart it checks, and at the end prints: the store passes
// PRAGMA integrity_check, no row of a dead engine is still running, no partial file survives the
// restart and every file under a backup's final name is whole, no child outlives the engine, and
// every restart serves on its port at once. Exits 1 when any check fails.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/proc/proc.h"
#include "internal/engine/dbutil/mysql_dump.h"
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
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kKills = 10;
constexpr int kLogTasks = 20;
// The stand-in dump: so many chunks, a pause after each, then the closing line.
constexpr int kDumpChunks = 8;
constexpr size_t kDumpChunkBytes = 64 * 1024;
constexpr auto kDumpPause = 80ms;
constexpr const char* kDumpTrailer = "-- Dump completed\n";
constexpr size_t kDumpBytes = kDumpChunks * kDumpChunkBytes + sizeof("-- Dump completed\n") - 1;
// How long a restart may take to answer on the control channel, and a child to die with the engine.
constexpr auto kServeLimit = 10s;
constexpr auto kOrphanGrace = 2s;

// The stand-in for the dump tool: "-u U -hH -PP --databases DB -r FILE", FILE written slowly.
int StandInDump(int argc, char** argv) {
  if (argc < 9) return 2;
  std::ofstream out(argv[8], std::ios::binary);
  const std::string chunk(kDumpChunkBytes, 'x');
  for (int i = 0; i < kDumpChunks; ++i) {
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    out.flush();
    std::this_thread::sleep_for(kDumpPause);
  }
  out << kDumpTrailer;
  return out.good() ? 0 : 1;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Processes other than the engine whose command line mentions the program folder.
std::vector<std::string> ChildrenOf(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = Slurp(e.path().string() + "/cmdline");
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    if (cmd.find(dir) != std::string::npos && cmd.find("MorvikBakupengine_tandri") == std::string::npos) {
      out.push_back(name + ": " + cmd);
    }
  }
  return out;
}

// Waits for the children of a dead engine to be gone; what is left after the grace.
std::vector<std::string> Orphans(const std::string& dir) {
  const auto until = Clock::now() + kOrphanGrace;
  std::vector<std::string> left = ChildrenOf(dir);
  while (!left.empty() && Clock::now() < until) {
    std::this_thread::sleep_for(20ms);
    left = ChildrenOf(dir);
  }
  return left;
}

struct Files {
  std::vector<std::string> partial;  // paths
  std::vector<std::string> final;    // paths
};

Files BackupFiles(const std::string& root) {
  Files f;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    (proc::IsPartialName(it->path().filename().string()) ? f.partial : f.final).push_back(it->path().string());
  }
  return f;
}

// Files under a final name that are not a whole dump.
std::vector<std::string> Torn(const std::vector<std::string>& finals) {
  std::vector<std::string> out;
  for (const auto& path : finals) {
    const std::string bytes = Slurp(path);
    if (bytes.size() != kDumpBytes || !bytes.ends_with(kDumpTrailer)) {
      out.push_back(path + " (" + std::to_string(bytes.size()) + " bytes)");
    }
  }
  return out;
}

// A read-only connection for a few questions, closed before the engine is killed again, so that
// the engine's own start is what recovers the store after a kill.
class Db {
 public:
  explicit Db(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
    }
    if (db_) sqlite3_busy_timeout(db_, 5000);
  }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  // The first column of the first row, or the error.
  std::string One(const std::string& sql) const {
    if (!db_) return "cannot open the store";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return sqlite3_errmsg(db_);
    std::string out;
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(st, 0);
      out = text ? reinterpret_cast<const char*>(text) : "";
    } else if (rc != SQLITE_DONE) {
      out = sqlite3_errmsg(db_);
    }
    sqlite3_finalize(st);
    return out;
  }
  long long Count(const std::string& sql) const { return std::atoll(One(sql).c_str()); }

 private:
  sqlite3* db_ = nullptr;
};

class Bench {
 public:
  Bench()
      : port_(testsupport::FreePort()),
        engine_("[default]\ninitial_admin_password=x1\n[server]\nip=127.0.0.1\nport=" + std::to_string(port_) +
                "\nisopenport=true\n") {}

  // The store is filled by a child process, so that the bench holds no connection to it while it
  // kills the engine.
  bool Prepare() {
    const fs::path tool = engine_.Path(std::string("dump/mysql/") + dbutil::kDumpToolName);
    fs::create_directories(tool.parent_path());
    fs::create_symlink(fs::canonical("/proc/self/exe"), tool);
    const pid_t pid = ::fork();
    if (pid == 0) _exit(FillStore() ? 0 : 1);
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  bool FillStore() const {
    if (!models::OpenStore(StorePath()).ok() || !models::Migration::Install().ok()) return false;
    if (!models::GSetting::UpdateStorePath(engine_.Path("backups")).ok()) return false;
    if (!models::GSetting::UpdateIsCompress("0").ok()) return false;
    // The stand-in needs no server: a host to name is enough for the run to start the tool.
    models::DHost host;
    host.Name = "standin";
    host.Host = "127.0.0.1";
    host.Databasetype = models::DbTypeMysql;
    auto host_id = host.Create();
    if (!host_id.ok()) return false;
    // Two databases a firing, every second, runs allowed to overlap: dumps are nearly always in flight.
    models::Task backup = EverySecond("nightly");
    backup.Protocol = models::TaskDataBase;
    backup.TaskType = models::TaskExeBackup;
    backup.DhostId = *host_id;
    models::BackupSelection selection;
    selection.DBType = models::BakListedDatabases;
    selection.DBnames = {"shop", "crm"};
    backup.BakData = models::EncodeBakData(selection);
    if (!backup.Create().ok()) return false;
    const std::string closed = "http://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "/ping";
    for (int i = 0; i < kLogTasks; ++i) {
      models::Task http = EverySecond("ping" + std::to_string(i));
      http.Protocol = models::TaskHTTP;
      http.HttpMethod = models::TaskHTTPMethodGet;
      http.Command = closed;
      if (!http.Create().ok()) return false;
    }
    return true;
  }

  // Starts the engine and waits for its control channel; false (with the reason) when it does not
  // answer in time or says the port is taken.
  bool StartAndServe(double* seconds) {
    const auto started = Clock::now();
    engine_.Start();
    std::ostringstream out, err;
    int status = -1;
    while (status != 0 && Clock::now() - started < kServeLimit && engine_.Running()) {
      std::this_thread::sleep_for(10ms);
      out.str("");
      err.str("");
      status = kelvarctl::Run({"engine", "version"}, engine_.Dir(), out, err);
    }
    *seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const std::string stderr_text = engine_.Stderr();
    if (status == 0 && stderr_text.find("Address already in use") == std::string::npos) return true;
    std::cerr << "the engine did not serve: " << err.str() << stderr_text << std::endl;
    return false;
  }

  // Waits until some dump has written at least so many bytes (at least one) of its file; false
  // when none does in time.
  bool AwaitDumpInFlight(uintmax_t bytes) {
    const auto until = Clock::now() + 10s;
    while (Clock::now() < until) {
      for (const auto& p : BackupFiles(BackupRoot()).partial) {
        std::error_code ec;
        const uintmax_t size = fs::file_size(p, ec);
        if (!ec && size > 0 && size >= bytes) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  void Kill() {
    engine_.Signal(SIGKILL);
    engine_.Wait(10s);
  }

  void Stop() {
    engine_.Signal(SIGTERM);
    engine_.Wait(30s);
  }

  std::string StorePath() const { return engine_.Path(models::kStoreFileName); }
  std::string BackupRoot() const { return engine_.Path("backups/MORVIK-BAKTandri"); }
  const std::string& Dir() const { return engine_.Dir(); }
  pid_t Pid() const { return engine_.Pid(); }

 private:
  static models::Task EverySecond(const std::string& name) {
    models::Task t;
    t.Name = name;
    t.Spec = "* * * * * *";
    t.Multi = 1;
    t.Timeout = 60;
    t.NotifyStatus = 0;
    t.Status = models::Enabled;
    return t;
  }

  int port_;
  testsupport::EngineProcess engine_;
};

// When a kill comes: after a dump has written so many bytes (0: whenever), plus a random pause.
struct Moment {
  const char* name;
  uintmax_t dump_bytes;
  int min_ms, max_ms;
};
const Moment kMoments[] = {
    {"dump", 1, 0, 500},
    {"rename", kDumpBytes - kDumpChunkBytes, 0, 150},
    {"random", 0, 300, 5000},
};

struct Tally {
  int failures = 0;
  void Check(bool ok, const std::string& what) {
    if (ok) return;
    ++failures;
    std::cout << "  FAILED: " << what << std::endl;
  }
};

std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : "; ") + s;
  return out;
}

int RunBench() {
  const unsigned seed = static_cast<unsigned>(Clock::now().time_since_epoch().count());
  std::mt19937 random(seed);
  Bench bench;
  Tally tally;
  if (!bench.Prepare()) {
    std::cerr << "kill_bench: the program folder could not be prepared" << std::endl;
    return 2;
  }
  std::cout << "kill_bench: " << kKills << " kills, seed " << seed << ", folder " << bench.Dir() << std::endl;
  std::cout << "after_s: serving to kill; rows, running: task-log rows and those running at the kill; partial: "
               "partial files at the kill; orphans: children alive 2 s after it; serve_s: restart to serving"
            << std::endl;
  std::printf("%-5s %-8s %8s %7s %9s %8s %7s %9s %8s\n", "kill", "moment", "after_s", "rows", "running", "partial",
              "orphans", "integrity", "serve_s");

  double serve = 0, worst_serve = 0;
  tally.Check(bench.StartAndServe(&serve), "first start serves");
  worst_serve = serve;
  long long interrupted_total = 0, partial_total = 0;
  for (int kill = 1; kill <= kKills; ++kill) {
    const Moment moment = kMoments[(kill - 1) % std::size(kMoments)];
    const auto serving_since = Clock::now();
    if (moment.dump_bytes > 0) {
      tally.Check(bench.AwaitDumpInFlight(moment.dump_bytes), "a dump in flight before kill " + std::to_string(kill));
    }
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(moment.min_ms, moment.max_ms)(random)));
    const double after = std::chrono::duration<double>(Clock::now() - serving_since).count();
    const pid_t dead = bench.Pid();
    bench.Kill();

    const std::vector<std::string> orphans = Orphans(bench.Dir());
    const Files left = BackupFiles(bench.BackupRoot());
    long long rows = 0, running = 0, max_id = 0;
    std::string integrity;
    {
      const Db db(bench.StorePath());
      integrity = db.One("PRAGMA integrity_check");
      rows = db.Count("SELECT count(*) FROM task_log");
      running = db.Count("SELECT count(*) FROM task_log WHERE status = 1");
      max_id = db.Count("SELECT coalesce(max(id), 0) FROM task_log");
    }
    interrupted_total += running;
    partial_total += static_cast<long long>(left.partial.size());
    tally.Check(orphans.empty(), "children outlived engine " + std::to_string(dead) + ": " + Join(orphans));
    tally.Check(integrity == "ok", "integrity_check after kill " + std::to_string(kill) + ": " + integrity);
    tally.Check(Torn(left.final).empty(), "partial files under a final name: " + Join(Torn(left.final)));

    const bool served = bench.StartAndServe(&serve);
    worst_serve = std::max(worst_serve, serve);
    tally.Check(served, "restart " + std::to_string(kill) + " serves on its port");
    std::printf("%-5d %-8s %8.2f %7lld %9lld %8zu %7zu %9s %8.2f\n", kill, moment.name, after,
                rows, running, left.partial.size(), orphans.size(), integrity.c_str(), serve);

    // By the time the control channel answers, the restart has cleaned up after the dead engine.
    {
      const Db db(bench.StorePath());
      const long long still = db.Count("SELECT count(*) FROM task_log WHERE status = 1 AND id <= " +
                                       std::to_string(max_id));
      tally.Check(still == 0, std::to_string(still) + " rows of the killed engine still running");
    }
    std::vector<std::string> survived;
    for (const auto& p : left.partial) {
      if (fs::exists(p)) survived.push_back(p);
    }
    tally.Check(survived.empty(), "partial files of the killed engine survived the restart: " + Join(survived));
  }

  // The last engine stops as a service manager would stop it; what is left must be whole.
  bench.Stop();
  const std::vector<std::string> orphans = Orphans(bench.Dir());
  const Files end = BackupFiles(bench.BackupRoot());
  const Db db(bench.StorePath());
  const std::string integrity = db.One("PRAGMA integrity_check");
  const long long running = db.Count("SELECT count(*) FROM task_log WHERE status = 1");
  const long long marked = db.Count(std::string("SELECT count(*) FROM task_log WHERE result LIKE '") +
                                    models::kInterruptedResult + "%'");
  const long long rows = db.Count("SELECT count(*) FROM task_log");
  const std::vector<std::string> torn = Torn(end.final);
  tally.Check(integrity == "ok", "integrity_check at the end: " + integrity);
  tally.Check(end.partial.empty(), "partial files after the stop: " + Join(end.partial));
  tally.Check(torn.empty(), "partial files under a final name: " + Join(torn));
  tally.Check(orphans.empty(), "children outlived the stop: " + Join(orphans));
  // Interrupted rows are only ever failed by the restart: every one left by a kill says so.
  tally.Check(marked == interrupted_total, "interrupted rows marked " + std::to_string(marked) + " of " +
                                               std::to_string(interrupted_total));

  std::cout << "kill_bench: integrity_check " << integrity << "; " << rows << " task-log rows, " << running
            << " left running by the stop (its own runs, failed at the next start), " << interrupted_total
            << " left running by the kills and " << marked << " marked \"" << models::kInterruptedResult
            << "\"; " << partial_total << " partial files left by the kills, " << end.partial.size()
            << " after the stop; " << end.final.size() << " backups under a final name, " << torn.size()
            << " torn; slowest start to serving " << worst_serve << " s (limit "
            << std::chrono::duration<double>(kServeLimit).count() << " s)" << std::endl;
  std::cout << "kill_bench: " << (tally.failures == 0 ? "all checks passed" : "FAILED") << std::endl;
  return tally.failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (fs::path(argv[0]).filename() == dbutil::kDumpToolName) return StandInDump(argc, argv);
  return RunBench();
}
