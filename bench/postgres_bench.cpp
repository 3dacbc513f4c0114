// A PostgreSQL backup run against pg_dump alone on one generated database of about 200 MB: the
// engine's whole run (connect, version check, the roles' file, the dump, its hash for the
// catalogue) vs `pg_dump -Fc` with the same server and data; plus the engine's peak memory.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench/backup_child.h"
#include "bench/bench_engine.h"
#include "bench/mariadb_bench.h"
#include "bench/results.h"
#include "bench/run_program.h"
#include "internal/store/dhost.h"
#include "internal/store/settings.h"
#include "tests/postgres_server.h"

namespace {

namespace fs = std::filesystem;
using benchdb::Best;
using benchproc::ChildResult;
using benchproc::RunProgram;

constexpr int kRepetitions = 3;
constexpr double kRatioGoal = 1.05;

[[noreturn]] void Fail(const std::string& what) {
  std::cerr << "postgres_bench: " << what << std::endl;
  std::exit(2);
}

// Rows of the generated table (about 830 bytes each); MORVIK_BENCH_PG_ROWS makes a quick run smaller.
int Rows() { return static_cast<int>(benchresults::EnvNumber("MORVIK_BENCH_PG_ROWS", 250000)); }

utils::Status Generate(const testsupport::PostgresServer& server) {
  if (auto st = server.Exec("CREATE DATABASE bench"); !st.ok()) return st;
  return server.Exec(
      "CREATE TABLE t (id int PRIMARY KEY, k char(32), body text, n bigint);"
      "INSERT INTO t SELECT g, md5(g::text), concat_ws(' ', encode(sha512(g::text::bytea), 'hex'), "
      "encode(sha512((g * 3)::text::bytea), 'hex'), encode(sha512((g * 7)::text::bytea), 'hex'), "
      "encode(sha512((g * 11)::text::bytea), 'hex'), encode(sha512((g * 13)::text::bytea), 'hex'), "
      "encode(sha512((g * 17)::text::bytea), 'hex')), g::bigint * 7919 FROM generate_series(1, " +
          std::to_string(Rows()) + ") g;",
      "bench");
}

// The engine's work folder with a store holding the server as instance "bench" and a backup task
// of the database bench, without the check after the backup (pg_dump alone checks nothing).
utils::Result<int64_t> PrepareEngine(const testsupport::PostgresServer& server, const fs::path& work) {
  benchdb::EnterWork(work);
  models::DHost host;
  host.Host = server.host();
  host.Port = server.port();
  host.User = server.user();
  host.Password = server.password();
  host.Databasetype = models::DbTypePostgres;
  auto task_id = benchdb::StoreBenchTask(host, work);
  if (!task_id.ok()) return task_id;
  if (auto st = models::GSetting::UpdateIsVerify("0"); !st.ok()) return st;
  return task_id;
}

int Main(const std::string& self) {
  auto started = testsupport::PostgresServer::Start(fs::temp_directory_path().string());
  if (!started.ok()) Fail(started.message());
  const testsupport::PostgresServer& server = **started;
  std::cout << "generating " << Rows() << " rows in database bench..." << std::endl;
  if (auto st = Generate(server); !st.ok()) Fail("generating the database bench: " + st.message());
  auto size = server.Query("SELECT pg_database_size('bench') / 1048576");
  if (size.ok()) std::cout << "database size " << (*size)[0][0] << " MB" << std::endl;

  // The engine's folder is the user's own, apart from the server's.
  const fs::path work = fs::temp_directory_path() / ("morvik-postgres-bench-" + std::to_string(::getpid()));
  auto task_id = PrepareEngine(server, work);
  if (!task_id.ok()) Fail("the engine's store cannot be prepared: " + task_id.message());
  const std::string raw_file = (work / "raw.dump").string();
  const std::vector<std::string> raw_args = {std::string(testsupport::PostgresServer::kBinDir) + "/pg_dump",
                                             "-Fc", "-f", raw_file, "-h", server.host(), "-p",
                                             std::to_string(server.port()), "-U", server.user(), "-d", "bench"};
  const auto raw_dump = [&] {
    fs::remove(raw_file);
    benchproc::SettleDisk();
    const ChildResult r = RunProgram(raw_args, {"PGPASSWORD=" + server.password()});
    if (r.status != 0) Fail("pg_dump failed");
    return r;
  };
  const std::string result = (work / "run-seconds").string();
  long peak_kb = 0;
  const auto engine_run = [&] {
    fs::remove_all(work / "store");
    benchproc::SettleDisk();
    ChildResult r = RunProgram({self, "--backup-child", work.string(), std::to_string(*task_id), result}, {});
    if (r.status != 0) Fail("the engine's backup run failed");
    double own_cpu = 0;
    std::ifstream(result) >> r.seconds >> own_cpu;
    peak_kb = std::max(peak_kb, r.max_rss_kb);
    return r;
  };

  const double warm = raw_dump().seconds;
  std::cout << "dump size " << fs::file_size(raw_file) / (1024 * 1024) << " MB (warm-up dump " << warm << " s)"
            << std::endl;
  std::vector<double> raw, engine;
  for (int i = 0; i < kRepetitions; ++i) {
    raw.push_back(raw_dump().seconds);
    engine.push_back(engine_run().seconds);
    std::cout << "  round " << i + 1 << ": pg_dump -Fc " << raw.back() << " s, backup run " << engine.back() << " s"
              << std::endl;
  }
  fs::remove_all(work);
  const double ratio = Best(engine) / Best(raw);
  std::printf("best backup run %.2f s vs pg_dump -Fc %.2f s\n", Best(engine), Best(raw));
  bool ok = benchresults::Figure("postgres backup run / pg_dump -Fc", ratio, "x",
                                 benchresults::Goal("<= %.2f", kRatioGoal), ratio <= kRatioGoal);
  ok &= benchdb::PeakMemoryFigure("postgres backup run engine peak memory", peak_kb);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--backup-child") return benchproc::BackupChild(argv[2], std::atoi(argv[3]), argv[4]);
  return Main(fs::canonical("/proc/self/exe").string());
}
