// The backup pipeline against the raw tools on one generated MariaDB database (> 200 MB of rows):
// a whole backup run vs the dump tool alone, and with 7z compression vs the dump tool followed by
// 7zz with the same switches (judged against the floor the machine allows, measured in the run); the same with the check after the backup ("备份后校验") against the
// raw tools doing that check too (`7zz t`); plus the engine's peak memory during a run. Each run of
// the engine is a child process of its own, so its peak resident set is the run's and nothing else's.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench/backup_child.h"
#include "bench/mariadb_bench.h"
#include "bench/results.h"
#include "bench/run_program.h"
#include "internal/base/app/app.h"
#include "internal/base/logger/logger.h"
#include "internal/engine/dbutil/dbutil.h"
#include "internal/store/settings.h"
#include "internal/store/store.h"
#include "internal/store/task.h"
#include "tests/mariadb_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using benchdb::Best;

// Runs are interleaved and the best of each kind compared: other work on the machine only ever
// adds time, so the fastest run is the closest to what each side costs.
constexpr int kDumpRepetitions = 5;
constexpr int kSevenZipRepetitions = 3;
constexpr double kRatioGoal = 1.05;
// The archive is written while the dump is, so the run takes about the slower of the two: it may
// stay at most this far above the floor measured in the same run (below).
constexpr double kOverlapMargin = 0.05;
// With the check on, the engine does what dump, 7zz and `7zz t` do one after the other; it must not
// cost more than that.
constexpr double kRatioCheckedGoal = 1.05;
using benchdb::kArchivePassword;
// What 7zz gets in the raw run: the packing the engine is told to use (benchdb::PackBackups).
const std::vector<std::string> kSevenZipSwitches = {"-bso0", "-bsp0", "-y", "-sccUTF-8", "-spd", "-t7z",
                                                    "-mx=1", "-m0=LZMA2", "-p", "-mhe=on"};

using benchproc::ChildResult;
using benchproc::RunProgram;

[[noreturn]] void Fail(const std::string& what) {
  std::cerr << "backup_bench: " << what << std::endl;
  std::exit(2);
}

struct Bench {
  testsupport::MariaDbServer* server;
  std::string self;
  fs::path work;
  int64_t task_id = 0;

  void ClearOutputs() const {
    fs::remove_all(work / "store");
    fs::remove_all(work / "raw");
    fs::create_directories(work / "raw");
  }

  std::vector<std::string> DumpArgs(const std::string& file) const {
    return {"mariadb-dump", "-u", server->user(), "-h" + server->host(), "-P" + std::to_string(server->port()),
            "--databases", "bench", "-r", file};
  }

  ChildResult RawDump() const {
    const ChildResult r = RunProgram(DumpArgs((work / "raw/bench.sql").string()), {"MYSQL_PWD=" + server->password()});
    if (r.status != 0) Fail("mariadb-dump failed");
    return r;
  }

  ChildResult RawSevenZip() const {
    std::vector<std::string> args = {"7zz", "a"};
    args.insert(args.end(), kSevenZipSwitches.begin(), kSevenZipSwitches.end());
    args.insert(args.end(), {"--", (work / "raw/bench.7z").string(), (work / "raw/bench.sql").string()});
    const ChildResult r = RunProgram(args, {"LC_ALL=C.UTF-8"}, std::string(kArchivePassword) + "\n");
    if (r.status != 0) Fail("7zz failed");
    return r;
  }

  ChildResult RawTest() const {
    const ChildResult r = RunProgram({"7zz", "t", "-bso0", "-bsp0", "-sccUTF-8", "--", (work / "raw/bench.7z").string()},
                                     {"LC_ALL=C.UTF-8"}, std::string(kArchivePassword) + "\n");
    if (r.status != 0) Fail("7zz t failed");
    return r;
  }

  // A run of the engine, with the processor time it spent itself (not in the tools it ran).
  struct EngineRun {
    ChildResult child;
    double own_cpu_seconds = 0;
  };

  EngineRun Engine() const {
    const std::string result = (work / "run-seconds").string();
    EngineRun r{RunProgram({self, "--backup-child", work.string(), std::to_string(task_id), result}, {})};
    if (r.child.status != 0) Fail("the engine's backup run failed");
    std::ifstream(result) >> r.child.seconds >> r.own_cpu_seconds;
    return r;
  }
};

int Main(const std::string& self) {
  auto started = benchdb::StartWithData();
  if (!started.ok()) Fail(started.message());
  testsupport::MariaDbServer& server = **started;

  Bench b{&server, self, fs::path(server.dir()) / "work"};
  auto task_id = benchdb::PrepareEngine(server, b.work);
  if (!task_id.ok()) Fail("the engine's store cannot be prepared: " + task_id.message());
  b.task_id = *task_id;

  std::vector<double> raw, engine, raw7z, engine7z, raw_checked, engine_checked, pack_only, raw7z_cpu;
  long peak_kb = 0;
  const auto engine_round = [&](std::vector<double>* into) {
    benchproc::SettleDisk();
    const Bench::EngineRun e = b.Engine();
    into->push_back(e.child.seconds);
    peak_kb = std::max(peak_kb, e.child.max_rss_kb);
    return e;
  };
  b.ClearOutputs();
  const double warm = b.RawDump().seconds;
  std::cout << "dump size " << fs::file_size(b.work / "raw/bench.sql") / (1024 * 1024) << " MB (warm-up dump "
            << warm << " s)" << std::endl;
  for (int i = 0; i < kDumpRepetitions; ++i) {
    b.ClearOutputs();
    benchproc::SettleDisk();
    raw.push_back(b.RawDump().seconds);
    engine_round(&engine);
    std::cout << "  dump only, round " << i + 1 << ": mariadb-dump " << raw.back() << " s, backup run "
              << engine.back() << " s" << std::endl;
  }
  if (const utils::Status st = benchdb::PackBackups(); !st.ok()) Fail("the compression settings: " + st.message());
  // The raw tools check nothing, so the plain comparison runs without the engine's check.
  for (const bool checked : {false, true}) {
    if (!models::GSetting::UpdateIsVerify(checked ? "1" : "0").ok()) Fail("check setting");
    std::vector<double>& raw_side = checked ? raw_checked : raw7z;
    std::vector<double>& engine_side = checked ? engine_checked : engine7z;
    for (int i = 0; i < kSevenZipRepetitions; ++i) {
      b.ClearOutputs();
      benchproc::SettleDisk();
      const ChildResult dump = b.RawDump(), pack = b.RawSevenZip();
      const ChildResult test = checked ? b.RawTest() : ChildResult{};
      if (!checked) {
        pack_only.push_back(pack.seconds);
        raw7z_cpu.push_back(dump.cpu_seconds + pack.cpu_seconds);
      }
      raw_side.push_back(dump.seconds + pack.seconds + test.seconds);
      const Bench::EngineRun e = engine_round(&engine_side);
      // Processor time shows whether the run did more work than the tools or only had no core free;
      // the engine's own part is what it adds to the tools' work.
      std::cout << "  with 7z" << (checked ? " and the check" : "") << ", round " << i + 1 << ": raw tools "
                << raw_side.back() << " s (processor " << dump.cpu_seconds + pack.cpu_seconds + test.cpu_seconds
                << " s), backup run " << engine_side.back() << " s (processor " << e.child.cpu_seconds
                << " s, of which the engine itself " << e.own_cpu_seconds << " s)" << std::endl;
    }
  }

  const double ratio = Best(engine) / Best(raw);
  const double ratio7z = Best(engine7z) / Best(raw7z);
  const double ratio_checked = Best(engine_checked) / Best(raw_checked);
  std::printf("best backup run %.2f s vs mariadb-dump %.2f s; with 7z %.2f s vs dump + 7zz %.2f s; "
              "checked %.2f s vs dump + 7zz + 7zz t %.2f s\n",
              Best(engine), Best(raw), Best(engine7z), Best(raw7z), Best(engine_checked), Best(raw_checked));
  // Packing while dumping cannot finish before 7zz alone would, nor before the cores have done the
  // processor work the tools need: in the round where the tools were fastest, the larger of the two
  // as a share of their time is the floor on this machine.
  const size_t fastest = std::min_element(raw7z.begin(), raw7z.end()) - raw7z.begin();
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const double busy_floor = raw7z_cpu[fastest] / cores;
  const double floor7z = std::max(pack_only[fastest], busy_floor) / raw7z[fastest];
  const double goal7z = floor7z + kOverlapMargin;
  std::printf("7zz alone %.2f s, the tools' processor time %.2f s over %u cores %.2f s, of %.2f s: no overlap beats "
              "%.3f on this machine; goal <= %.3f\n",
              pack_only[fastest], raw7z_cpu[fastest], cores, busy_floor, raw7z[fastest], floor7z, goal7z);
  bool ok = benchresults::Figure("backup run / mariadb-dump", ratio, "x", benchresults::Goal("<= %.2f", kRatioGoal),
                                 ratio <= kRatioGoal);
  benchresults::Figure("overlap floor (7zz alone or processor time / cores) / mariadb-dump then 7zz", floor7z, "x",
                       "none", true);
  ok &= benchresults::Figure("backup run with 7z / mariadb-dump then 7zz", ratio7z, "x",
                             benchresults::Goal("<= %.3f", goal7z), ratio7z <= goal7z);
  ok &= benchresults::Figure("checked backup run with 7z / mariadb-dump, 7zz, 7zz t", ratio_checked, "x",
                             benchresults::Goal("<= %.2f", kRatioCheckedGoal), ratio_checked <= kRatioCheckedGoal);
  ok &= benchdb::PeakMemoryFigure("backup run engine peak memory", peak_kb);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--backup-child") return benchproc::BackupChild(argv[2], std::atoi(argv[3]), argv[4]);
  return Main(fs::canonical("/proc/self/exe").string());
}
