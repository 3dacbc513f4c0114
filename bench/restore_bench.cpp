// The restore of a password-protected 7z backup on the local folder (the generated MariaDB
// database, about 237 MB of dump text) through the engine's restore against restoring it by hand:
// `7zz e -so` piped into the `mariadb` client. Both restore into the same database, made anew for
// each round, and each result is checked against the source. Each engine restore is a child
// process of its own, so its peak resident set (with the tools it ran) is the restore's alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench/mariadb_bench.h"
#include "bench/results.h"
#include "bench/run_program.h"
#include "internal/base/app/app.h"
#include "internal/base/logger/logger.h"
#include "internal/engine/dbutil/dbutil.h"
#include "internal/engine/restore/mysql_restore.h"
#include "internal/engine/restore/restore.h"
#include "internal/store/catalogue.h"
#include "internal/store/settings.h"
#include "internal/store/store.h"
#include "tests/mariadb_server.h"

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;
using benchdb::Best;

// Rounds are interleaved and the best of each side compared: other work on the machine only ever
// adds time, so the fastest round is the closest to what each side costs.
constexpr int kRepetitions = 3;
constexpr double kRatioGoal = 1.10;
using benchdb::kArchivePassword;

[[noreturn]] void Fail(const std::string& what) {
  std::cerr << "restore_bench: " << what << std::endl;
  std::exit(2);
}

// The engine side: one restore of the backup into its own database, as the engine's restore job
// asks for it (the client tool linked in the dump folder, the archive password from the
// settings); the restore's own wall time goes to the result file.
int RestoreChild(const std::string& work_dir, int64_t backup_id, const std::string& result_file) {
  logger::SetRunMode("production");
  fs::current_path(work_dir);
  app::InitEnvIn(work_dir, app::kVersionText);
  if (!models::OpenStore(work_dir + "/" + models::kStoreFileName).ok()) return 3;
  auto store_path = models::GSetting::StorePath();
  if (!store_path.ok()) return 3;
  restore::Request request;
  request.backup_id = backup_id;
  request.client_tool = app::GetPaths().DumpDir + "/" + restore::kClientToolName;
  request.work_root = *store_path;
  const auto start = std::chrono::steady_clock::now();
  const restore::Outcome o = restore::RestoreBackup(utils::Context::Background(), request);
  std::ofstream(result_file) << Seconds(std::chrono::steady_clock::now() - start).count() << "\n";
  if (!o.status.ok()) std::cerr << "restore failed: " << o.status.message() << "\n" << o.output << std::endl;
  return o.status.ok() ? 0 : 1;
}

struct Bench {
  testsupport::MariaDbServer* server;
  std::string self;
  fs::path work;
  int64_t backup_id = 0;
  std::string archive = {};
  std::string checksum = {};  // CHECKSUM TABLE of the source at backup time

  // The target is gone before each round, so both sides make it from nothing.
  void DropTarget() const {
    if (const utils::Status st = server->Exec("DROP DATABASE IF EXISTS bench"); !st.ok()) Fail("dropping bench: " + st.message());
  }

  std::string Checksum() const {
    auto rows = server->Query("CHECKSUM TABLE bench.t");
    if (!rows.ok() || rows->size() != 1u || (*rows)[0].size() != 2u) Fail("CHECKSUM TABLE bench.t: " + rows.message());
    return (*rows)[0][1];
  }

  void CheckRestored(const char* side) const {
    if (Checksum() != checksum) Fail(std::string(side) + " did not restore the table as it was at backup time");
  }

  // By hand: 7-Zip writes the dump to the client, whose own CREATE DATABASE and USE lines make
  // the database; the password goes to 7-Zip's input, the login to the client's environment.
  benchproc::ChildResult ByHand() const {
    const benchproc::ChildResult r = benchproc::RunProgram(
        {"bash", "-c",
         "set -o pipefail; 7zz e -so -bsp0 -bso0 -sccUTF-8 -- \"$1\" | mariadb --batch -u \"$2\" -h\"$3\" -P\"$4\"",
         "restore-by-hand", archive, server->user(), server->host(), std::to_string(server->port())},
        {"LC_ALL=C.UTF-8", "MYSQL_PWD=" + server->password()}, std::string(kArchivePassword) + "\n");
    if (r.status != 0) Fail("7zz e -so | mariadb failed");
    return r;
  }

  benchproc::ChildResult Engine() const {
    const std::string result = (work / "restore-seconds").string();
    benchproc::ChildResult r =
        benchproc::RunProgram({self, "--restore-child", work.string(), std::to_string(backup_id), result});
    if (r.status != 0) Fail("the engine's restore failed");
    std::ifstream(result) >> r.seconds;
    return r;
  }
};

// One backup run of the task with the 7z settings, made by the engine in this process; its
// catalogue entry is what the restores start from.
void MakeBackup(Bench* b, int64_t task_id) {
  if (const utils::Status st = benchdb::PackBackups(); !st.ok()) Fail("the compression settings: " + st.message());
  auto task = models::Task::Detail(task_id);
  if (!task.ok()) Fail("the task: " + task.message());
  std::cout << "backing up bench into a 7z archive..." << std::endl;
  const utils::Status ran = dbutil::ExecDb(utils::Context::Background(), *task, std::chrono::system_clock::now());
  if (!ran.ok()) Fail("the backup run: " + ran.message());
  auto listed = models::ListBackups({task_id, "bench"});
  if (!listed.ok() || listed->size() != 1u || listed->front().Copies.empty()) Fail("the backup is not catalogued");
  b->backup_id = listed->front().Id;
  b->archive = listed->front().Copies.front().Path;
  std::cout << "archive " << fs::file_size(b->archive) / (1024 * 1024) << " MB: " << b->archive << std::endl;
}

int Main(const std::string& self) {
  auto started = benchdb::StartWithData();
  if (!started.ok()) Fail(started.message());
  testsupport::MariaDbServer& server = **started;
  Bench b{&server, self, fs::path(server.dir()) / "work"};
  auto task_id = benchdb::PrepareEngine(server, b.work);
  if (!task_id.ok()) Fail("the engine's store cannot be prepared: " + task_id.message());
  // The backup run's log goes to the work folder's log, not between the figures.
  logger::SetRunMode("production");
  fs::create_symlink("/usr/bin/mariadb", fs::path(app::GetPaths().DumpDir) / restore::kClientToolName);
  b.checksum = b.Checksum();
  MakeBackup(&b, *task_id);

  std::vector<double> by_hand, engine;
  long peak_kb = 0;
  for (int i = 0; i < kRepetitions; ++i) {
    b.DropTarget();
    benchproc::SettleDisk();
    const benchproc::ChildResult raw = b.ByHand();
    by_hand.push_back(raw.seconds);
    b.CheckRestored("7zz e -so | mariadb");
    b.DropTarget();
    benchproc::SettleDisk();
    const benchproc::ChildResult e = b.Engine();
    engine.push_back(e.seconds);
    peak_kb = std::max(peak_kb, e.max_rss_kb);
    b.CheckRestored("the engine's restore");
    std::cout << "  round " << i + 1 << ": 7zz e -so | mariadb " << raw.seconds << " s (processor " << raw.cpu_seconds
              << " s), engine restore " << e.seconds << " s (processor " << e.cpu_seconds << " s, peak "
              << e.max_rss_kb / 1024 << " MB)" << std::endl;
  }

  const double ratio = Best(engine) / Best(by_hand);
  std::printf("best engine restore %.2f s vs 7zz e -so | mariadb %.2f s\n", Best(engine), Best(by_hand));
  bool ok = benchresults::Figure("restore of a 7z backup / 7zz e -so | mariadb", ratio, "x",
                                 benchresults::Goal("<= %.2f", kRatioGoal), ratio <= kRatioGoal);
  ok &= benchdb::PeakMemoryFigure("restore engine peak memory", peak_kb);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--restore-child") return RestoreChild(argv[2], std::atoll(argv[3]), argv[4]);
  return Main(fs::canonical("/proc/self/exe").string());
}
