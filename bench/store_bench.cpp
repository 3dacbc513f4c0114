// Task-log write throughput of the store under the engine's worst case: 500 job threads each
// writing a run's log (create, then the finishing update) at once. Printed beside the same number
// of plain inserts on one SQLite connection with the same pragmas, as a ratio.
//
// store_bench [task logs]; exits 1 when a write failed or the ratio is below the goal.
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "internal/store/db.h"
#include "internal/store/migration.h"
#include "internal/store/schema.h"
#include "internal/store/store.h"
#include "internal/store/task_log.h"

namespace {

// Times the same number of writes twice in one temporary directory, first through the store with
// many threads, then through a bare SQLite connection, and turns the two rates into one ratio. The
// store run has to come first because its write count sets how many rows the plain run inserts.
// Both runs hand back the same result type, and the ratio together with the store's failure count
// decides the exit code.
constexpr int kWriterThreads = 500;
constexpr int kDefaultLogs = 1000;
constexpr double kGoalRatio = 0.5;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// After a completed run, writes counts attempts, failed ones included, so a rate means little
// unless failed is zero.
struct Run {
  int writes = 0;
  int failed = 0;
  double seconds = 0;
  // The guard gives a rate of 0 for a run that ended before its timing was set, such as one whose
  // database did not open.
  double PerSecond() const { return seconds > 0 ? writes / seconds : 0; }
};

Run StoreRun(const std::string& dir, int logs) {
  Run run;
  if (auto st = models::OpenStore(dir + "/zelqcrontandri.db"); !st.ok()) {
    std::fprintf(stderr, "open store: %s\n", st.message().c_str());
    // Each log stands for two writes, so all of them count as failed and the verdict cannot be
    // met.
    run.failed = 2 * logs;
    return run;
  }
  if (auto st = models::Migration::Install(); !st.ok()) std::fprintf(stderr, "install: %s\n", st.message().c_str());
  std::atomic<int> failed{0};
  // Holds the writers back until every thread exists, so that they contend from their first write.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int t = 0; t < kWriterThreads; ++t) {
    // t is captured by value because the loop changes it; the captured references stay valid until
    // the joins below.
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      // Striding shares out the logs without overlap: with 1000 logs, thread 3 writes 3 and 503.
      // With fewer than 500 logs, the threads from number logs upward write nothing.
      for (int i = t; i < logs; i += kWriterThreads) {
        models::TaskLog log;
        log.TaskId = i;
        log.Name = "bench";
        log.Spec = "0 * * * * *";
        log.Protocol = models::TaskDataBase;
        auto id = log.Create();
        if (!id.ok()) {
          // Without an id the update cannot be tried, so both writes of this log are counted as
          // failed.
          failed += 2;
          continue;
        }
        auto n = log.Update(*id, {{"status", int64_t{models::TaskLogFinish}}, {"result", std::string("ok")}});
        // An update that succeeds but reports a count other than one is a failure too.
        if (!n.ok() || *n != 1) ++failed;
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  run.seconds = Seconds(start);
  run.writes = 2 * logs;
  run.failed = failed;
  // Comes after the joins, when no writer thread is left.
  models::SetCurrentStore(nullptr);
  return run;
}

bool Check(sqlite3* db, int rc, const char* what) {
  // One test serves every call: open, exec and prepare report OK, while a finished insert step
  // reports DONE.
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
  std::fprintf(stderr, "plain sqlite %s: %s\n", what, sqlite3_errmsg(db));
  return false;
}

// The same rows, one insert per transaction, one connection, no pool and no lock.
Run PlainRun(const std::string& dir, int writes) {
  Run run;
  run.writes = writes;
  sqlite3* db = nullptr;
  const std::string path = dir + "/plain.db";
  if (!Check(db, sqlite3_open(path.c_str(), &db), "open")) {
    run.failed = writes;
    return run;
  }
  sqlite3_busy_timeout(db, static_cast<int>(models::kBusyTimeout.count()));
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  // The table comes from the models' own definition, so the column list of the insert below has to
  // keep up with it.
  for (const auto& sql : models::TaskLogTable().def().CreateStatements())
    Check(db, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), "create");
  sqlite3_stmt* st = nullptr;
  Check(db,
        sqlite3_prepare_v2(db,
                           "INSERT INTO task_log (task_id, name, spec, protocol, command, timeout, retry_times, "
                           "hostname, start_time, end_time, status, result) VALUES (?, 'bench', '0 * * * * *', 1, '', "
                           "0, 0, '', '2024-01-01 00:00:00', '2024-01-01 00:00:00', 2, 'ok')",
                           -1, &st, nullptr),
        "prepare");
  const auto start = Clock::now();
  for (int i = 0; i < writes; ++i) {
    sqlite3_bind_int(st, 1, i);
    if (!Check(db, sqlite3_step(st), "insert")) ++run.failed;
    // A stepped statement must be reset before it can be bound again, after a failed insert as
    // well.
    sqlite3_reset(st);
  }
  run.seconds = Seconds(start);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number parses as 0 and is raised to 1, so at least one log is written.
  const int logs = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultLogs;
  std::string dir = (std::filesystem::temp_directory_path() / "store_bench_XXXXXX").string();
  // mkdtemp overwrites the X's in place, so dir holds the real path from here on.
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  std::printf("store_bench: %d writer threads, %d task logs (create + update = %d writes)\n", kWriterThreads, logs,
              2 * logs);
  const Run store = StoreRun(dir, logs);
  std::printf("  store, pooled, %3d threads : %6d writes in %7.2f s = %8.1f writes/s, failed writes: %d\n",
              kWriterThreads, store.writes, store.seconds, store.PerSecond(), store.failed);
  const Run plain = PlainRun(dir, store.writes);
  std::printf("  plain SQLite, 1 connection : %6d writes in %7.2f s = %8.1f writes/s, failed writes: %d\n",
              plain.writes, plain.seconds, plain.PerSecond(), plain.failed);
  // For example, 600 writes/s against 1000 gives 0.6 and reaches the goal of 0.5; 400 gives 0.4
  // and misses it. A plain rate of zero yields 0, a miss, rather than a division by zero.
  const double ratio = plain.PerSecond() > 0 ? store.PerSecond() / plain.PerSecond() : 0;
  const bool met = ratio >= kGoalRatio && store.failed == 0;
  std::printf("  ratio store/plain: %.2f (goal >= %.1f, zero failed writes): %s\n", ratio, kGoalRatio,
              met ? "met" : "MISSED");
  std::filesystem::remove_all(dir);
  return met ? 0 : 1;
}
