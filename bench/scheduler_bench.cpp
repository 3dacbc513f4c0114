// The scheduler under load. (1) 100,000 enabled tasks loaded at start-up: time and peak memory,
// once from generated pages (the scheduler alone) and once from a real store file. (2) 1,000
// jobs due in the same second: how late each starts, p50 and p99. (3) Overload: 2,000 tasks due
// every second for a minute, each run taking longer than the engine can keep up with, on a real
// store: threads stay bounded, memory flat, and the log counts the skipped firings. Each
// measurement runs in a child process of its own, so that its peak memory is its own.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/results.h"
#include "internal/base/logger/logger.h"
#include "internal/base/utils/format.h"
#include "internal/engine/service/cron_scheduler.h"
#include "internal/engine/service/handler.h"
#include "internal/engine/service/registry.h"
#include "internal/engine/service/runtime.h"
#include "internal/engine/service/store.h"
#include "internal/store/dhost.h"
#include "internal/store/migration.h"
#include "internal/store/store.h"
#include "internal/store/task.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTasks = 100000;
constexpr int kSameSecondJobs = 1000;
constexpr double kLoadGoalSeconds = 1.5;
constexpr double kMemoryGoalMb = 200.0;
constexpr double kLatenessGoalMs = 50.0;
// The job threads are started ahead of the firing; taking one must be quicker still.
constexpr double kThreadStartGoalMs = 20.0;
constexpr int kOverloadTasks = 2000;
constexpr int kOverloadSeconds = 60;
constexpr auto kOverloadRunTime = std::chrono::milliseconds(500);
// Memory is flat when the second half of the run peaks at most this much above the first half.
constexpr double kFlatMemoryRatio = 1.25;

// A number of /proc/self/status ("Threads:", or kB for "VmRSS:").
double StatusValue(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size()));
  }
  return 0;
}

double StatusMb(const char* key) { return StatusValue(key) / 1024.0; }

const char* Verdict(bool ok) { return ok ? "ok" : "MISSED"; }

// A task as the console stores it: a daily backup at its own minute, with an instance. (Text
// fields are moved in: g++ 12 warns falsely about assigning literals here at -O3.)
models::Task MakeTask(int64_t i) {
  models::Task t;
  t.Id = i;
  t.Name = utils::Sprintf("nightly-backup-%d", i);
  t.Level = models::TaskLevelParent;
  t.DependencyTaskId = std::string("0");
  t.Spec = utils::Sprintf("%d %d %d * * *", i % 60, (i / 60) % 60, (i / 3600) % 24);
  t.Protocol = models::TaskDataBase;
  t.Timeout = 3600;
  t.Multi = 0;
  t.NotifyStatus = 1;
  t.NotifyType = 1;
  t.NotifyReceiverId = std::string("1,2");
  t.Status = models::Enabled;
  t.Created = std::string("2024-05-01 10:00:00");
  t.DhostId = 1;
  t.TaskType = models::TaskExeBackup;
  t.DateType = 3;
  t.BakData = std::string(48, '\x01');
  t.DHost.Id = 1;
  t.DHost.Name = std::string("prod-sql-01");
  t.DHost.Host = std::string("10.0.0.5");
  t.DHost.Port = 1433;
  t.DHost.Databasetype = models::DbTypeMssql;
  t.DHost.User = std::string("backup_operator");
  t.DHost.Password = std::string("s3cret-password");
  return t;
}

// Pages made on request, so that the source holds no tasks of its own.
class GeneratedStore final : public service::Store {
 public:
  explicit GeneratedStore(int64_t tasks) : tasks_(tasks) {}
  utils::Result<std::vector<models::Task>> ActiveListAfter(int64_t after_id, int64_t limit) override {
    std::vector<models::Task> out;
    for (int64_t id = after_id + 1; id <= std::min(after_id + limit, tasks_); ++id)
      out.push_back(MakeTask(id));
    return out;
  }
  utils::Result<std::vector<models::Task>> GetDependencyTaskList(const std::string&) override {
    return std::vector<models::Task>();
  }
  utils::Result<int> GetTaskStatus(int64_t) override { return models::Enabled; }
  utils::Result<models::Task> TaskDetail(int64_t id) override { return MakeTask(id); }
  utils::Result<int64_t> CreateTaskLog(models::TaskLog) override { return ++rows_; }
  utils::Status UpdateTaskLog(int64_t, const models::CommonMap&) override { return utils::Status::Ok(); }

 private:
  const int64_t tasks_;
  std::atomic<int64_t> rows_{0};
};

// Nothing fires while the load is measured.
class StillClock final : public service::Clock {
 public:
  service::TimePoint Now() const override { return now_; }
  void Sleep(std::chrono::seconds) override {}
  bool Pause(std::chrono::seconds, service::Alarm&) override { return false; }
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, service::TimePoint) override {
    cv.wait_for(lock, std::chrono::milliseconds(100));
  }

 private:
  service::TimePoint now_ = std::chrono::system_clock::now();
};

bool MeasureLoad(const char* source, service::Store& store) {
  StillClock clock;
  const double before = StatusMb("VmRSS:");
  const auto t0 = Clock::now();
  const std::clock_t cpu0 = std::clock();
  {
    service::Registry registry(
        service::PipelineEnv{clock, store, [](notify::Message) {}, service::CreateHandler});
    registry.Initialize();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
    const double peak = StatusMb("VmHWM:");
    std::printf("load %d tasks (%s): %zu scheduled in %.2f s, %.2f s of CPU (goal < %.0f s: %s); peak RSS %.0f MB, "
                "%.0f MB above start (goal < %.0f MB: %s)\n",
                kTasks, source, registry.cron().Size(), seconds, cpu, kLoadGoalSeconds,
                Verdict(seconds < kLoadGoalSeconds), peak, peak - before, kMemoryGoalMb, Verdict(peak < kMemoryGoalMb));
    const std::string name = utils::Sprintf("load of %d tasks from %s", kTasks, source);
    bool ok = benchresults::Figure(name, seconds, "s", benchresults::Goal("< %.1f", kLoadGoalSeconds),
                                   seconds < kLoadGoalSeconds);
    ok &= benchresults::Figure(name + ", peak memory", peak, "MB", benchresults::Goal("< %.0f", kMemoryGoalMb),
                               peak < kMemoryGoalMb);
    return ok;
  }
}

// A store file with kTasks enabled tasks on one instance, written in one transaction.
bool MakeStoreFile(const std::string& path) {
  if (!models::OpenStore(path).ok() || !models::Migration::Install().ok()) return false;
  models::DHost host = MakeTask(1).DHost;
  host.Id = 0;
  if (!host.Create().ok()) return false;
  models::Task first = MakeTask(1);
  first.Id = 0;
  if (!first.Create().ok()) return false;

  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  std::vector<std::string> columns;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA table_info(task)", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
  sqlite3_finalize(st);
  std::string names, values;
  for (const std::string& c : columns) {
    if (c == "id") continue;
    names += (names.empty() ? "" : ", ") + c;
    std::string v = "t." + c;
    if (c == "name") v = "'nightly-backup-' || n.i";
    if (c == "expr") v = "printf('%d %d %d * * *', n.i % 60, (n.i / 60) % 60, (n.i / 3600) % 24)";
    values += (values.empty() ? "" : ", ") + v;
  }
  const std::string sql = utils::Sprintf(
      "BEGIN; WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < %d) "
      "INSERT INTO task (%s) SELECT %s FROM n, (SELECT * FROM task WHERE id = 1) t; COMMIT;",
      kTasks, names, values);
  char* err = nullptr;
  const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK;
  if (!ok) std::fprintf(stderr, "filling the store: %s\n", err ? err : "?");
  sqlite3_free(err);
  sqlite3_close(db);
  return ok;
}

bool Report(const char* what, std::vector<double> ms, double goal_ms) {
  std::sort(ms.begin(), ms.end());
  const double p50 = ms[ms.size() / 2];
  const double p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  std::printf("%d jobs due in the same second, %s: lateness min %.2f ms, p50 %.2f ms, p99 %.2f ms, max %.2f ms (goal p99 < %.0f ms: %s)\n",
              kSameSecondJobs, what, ms.front(), p50, p99, ms.back(), goal_ms, Verdict(p99 < goal_ms));
  return benchresults::Figure(utils::Sprintf("%d jobs due in one second, p99 lateness at %s", kSameSecondJobs, what),
                              p99, "ms", benchresults::Goal("< %.0f", goal_ms), p99 < goal_ms);
}

// A whole second a little ahead, and the six-field expression naming exactly it.
std::pair<service::TimePoint, std::string> NextWholeSecond(int ahead) {
  const auto due = std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now()) + std::chrono::seconds(ahead);
  const std::time_t tt = std::chrono::system_clock::to_time_t(due);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return {due, utils::Sprintf("%d %d %d %d %d *", tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon + 1)};
}

// Lateness at the start of the job's thread, through the launcher the engine uses.
bool MeasureFiring() {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<double> late;
  late.reserve(kSameSecondJobs);
  service::Workers workers;
  service::Cron cron(
      service::SystemClock(), [&](service::Cron::Firing firing) { workers.Spawn("bench", std::move(firing.job)); },
      [&](size_t jobs) { workers.Prepare(jobs); });
  cron.Start();
  const auto [due, expr] = NextWholeSecond(2);
  for (int i = 0; i < kSameSecondJobs; ++i) {
    (void)cron.Add(std::to_string(i), expr, [&, due = due] {
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now() - due).count();
      std::lock_guard lock(mu);
      late.push_back(ms);
      if (late.size() == kSameSecondJobs) cv.notify_all();
    });
  }
  std::unique_lock lock(mu);
  cv.wait_for(lock, std::chrono::seconds(30), [&] { return late.size() == kSameSecondJobs; });
  return Report("job thread start", late, kThreadStartGoalMs);
}

// Lateness at the handler, through the whole pipeline (task-log row, running set, slot).
bool MeasurePipeline() {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<double> late;
  late.reserve(kSameSecondJobs);
  service::TimePoint due;
  auto handler = std::make_shared<service::DataBaseHandler>([&](const utils::Context&, const models::Task&, auto, std::string*) {
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now() - due).count();
    std::lock_guard lock(mu);
    late.push_back(ms);
    if (late.size() == kSameSecondJobs) cv.notify_all();
    return utils::Status::Ok();
  });
  GeneratedStore store(0);
  service::Registry registry(service::PipelineEnv{service::SystemClock(), store, [](notify::Message) {},
                                                  [&](int) -> std::shared_ptr<service::Handler> { return handler; }});
  registry.Initialize();
  std::string expr;
  std::tie(due, expr) = NextWholeSecond(2);
  for (int i = 1; i <= kSameSecondJobs; ++i) {
    models::Task t = MakeTask(i);
    t.Spec = expr;
    t.NotifyStatus = 0;
    registry.Add(t);
  }
  {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return late.size() == kSameSecondJobs; });
  }
  registry.WaitAndExit();
  return Report("handler start (whole pipeline)", late, kLatenessGoalMs);
}

// The engine's log lines that count skipped firings.
std::vector<std::string> SkipLines(const std::string& log_file) {
  std::vector<std::string> out;
  std::ifstream in(log_file);
  for (std::string line; std::getline(in, line);)
    if (line.find("任务执行跳过#") != std::string::npos) out.push_back(line);
  return out;
}

// 2,000 tasks due every second for a minute; a run takes half a second, so only the running-jobs
// limit's worth of runs per half second can happen and the rest must wait or be skipped. Task-log
// rows go to a real store file.
bool MeasureOverload() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "scheduler_overload_XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) return false;
  std::filesystem::current_path(tmpl);
  logger::SetRunMode("production");
  logger::InitLogger();
  const std::string path = tmpl + "/" + models::kStoreFileName;
  if (!models::OpenStore(path).ok() || !models::Migration::Install().ok()) return false;

  std::atomic<int64_t> runs{0};
  auto handler = std::make_shared<service::DataBaseHandler>([&](const utils::Context&, const models::Task&, auto, std::string*) {
    std::this_thread::sleep_for(kOverloadRunTime);
    ++runs;
    return utils::Status::Ok();
  });
  service::Registry registry(service::PipelineEnv{service::SystemClock(), service::ModelsStore(), [](notify::Message) {},
                                                  [&](int) -> std::shared_ptr<service::Handler> { return handler; }});
  registry.Initialize();
  for (int i = 1; i <= kOverloadTasks; ++i) {
    models::Task t = MakeTask(i);
    t.Spec = std::string("* * * * * *");
    t.Multi = 1;
    t.NotifyStatus = 0;
    registry.Add(t);
  }
  double first_half_mb = 0, second_half_mb = 0;
  long max_threads = 0;
  const auto start = Clock::now();
  for (int s = 1; s <= kOverloadSeconds; ++s) {
    std::this_thread::sleep_until(start + std::chrono::seconds(s));
    double& half = s <= kOverloadSeconds / 2 ? first_half_mb : second_half_mb;
    half = std::max(half, StatusMb("VmRSS:"));
    max_threads = std::max(max_threads, static_cast<long>(StatusValue("Threads:")));
  }
  registry.WaitAndExit();
  registry.WaitIdle();
  const int64_t firings = runs + registry.queue().Skipped();
  const std::vector<std::string> lines = SkipLines(tmpl + "/log/cron.log");
  const size_t limit = registry.queue().max_running();
  // The threads of the running jobs, their follow-ups and the skip recorder, plus the process's own.
  const long thread_goal = static_cast<long>(limit) + 64;
  const bool flat = second_half_mb <= first_half_mb * kFlatMemoryRatio;
  std::printf("overload, %d tasks due every second for %d s, runs of %lld ms, at most %zu running: %lld runs, %lld "
              "skipped of %lld firings; peak threads %ld (goal < %ld: %s); peak RSS first half %.0f MB, second half "
              "%.0f MB (goal at most %.2fx: %s); %zu log lines count skips (goal > 0: %s)\n",
              kOverloadTasks, kOverloadSeconds, static_cast<long long>(kOverloadRunTime.count()), limit,
              static_cast<long long>(runs.load()), static_cast<long long>(registry.queue().Skipped()),
              static_cast<long long>(firings), max_threads, thread_goal, Verdict(max_threads < thread_goal),
              first_half_mb, second_half_mb, kFlatMemoryRatio, Verdict(flat), lines.size(), Verdict(!lines.empty()));
  if (!lines.empty()) std::printf("  last: %s\n", lines.back().c_str());
  benchresults::Figure("overload, peak threads", static_cast<double>(max_threads), "",
                       benchresults::Goal("< %.0f", static_cast<double>(thread_goal)), max_threads < thread_goal);
  benchresults::Figure("overload, second-half / first-half peak memory", second_half_mb / first_half_mb, "x",
                       benchresults::Goal("<= %.2f", kFlatMemoryRatio), flat);
  benchresults::Figure("overload, log lines counting skips", static_cast<double>(lines.size()), "", "> 0",
                       !lines.empty());
  std::filesystem::remove_all(tmpl);
  return max_threads < thread_goal && flat && !lines.empty();
}

// Runs fn in a child process; false when it failed.
bool InChild(const std::function<bool()>& fn) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    const bool ok = fn();
    std::fflush(stdout);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// With an argument (load, store, firing, pipeline, overload) only that measurement runs, for profiling;
// with KEEP_STORE set, the generated store file stays for a look at its query plans.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  // Other work on the machine stretches wall-clock times; say how busy it was.
  std::ifstream loadavg("/proc/loadavg");
  std::string load1;
  loadavg >> load1;
  std::printf("scheduler bench: %u cores, load average %s\n", std::thread::hardware_concurrency(), load1.c_str());
  const auto wanted = [&](const char* name) { return only.empty() || only == name; };
  bool ok = true;
  if (wanted("load")) {
    ok &= InChild([] {
      GeneratedStore store(kTasks);
      return MeasureLoad("generated pages", store);
    });
  }
  if (wanted("store")) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "scheduler_bench_XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) return 1;
    const std::string path = tmpl + "/" + models::kStoreFileName;
    if (InChild([&] { return MakeStoreFile(path); })) {
      ok &= InChild([&] {
        if (!models::OpenStore(path).ok()) return false;
        return MeasureLoad("SQLite store, instances attached", service::ModelsStore());
      });
    } else {
      std::printf("load from a SQLite store: could not build the store file\n");
      ok = false;
    }
    if (std::getenv("KEEP_STORE") != nullptr) {
      std::printf("store file kept: %s\n", path.c_str());
    } else {
      std::filesystem::remove_all(tmpl);
    }
  }
  if (wanted("firing")) {
    ok &= InChild(MeasureFiring);
  }
  if (wanted("pipeline")) {
    ok &= InChild(MeasurePipeline);
  }
  if (wanted("overload")) ok &= InChild(MeasureOverload);
  return ok ? 0 : 1;
}
