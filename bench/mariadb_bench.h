// What the MariaDB benchmarks share: a server holding the generated database "bench" (about 237 MB
// of dump text), and an engine work folder whose store knows that server and a backup task of it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_engine.h"
#include "bench/results.h"
#include "internal/base/app/app.h"
#include "internal/base/utils/status.h"
#include "internal/engine/dbutil/mysql_dump.h"
#include "internal/store/bakdata.h"
#include "internal/store/dhost.h"
#include "internal/store/migration.h"
#include "internal/store/settings.h"
#include "internal/store/store.h"
#include "internal/store/task.h"
#include "tests/mariadb_server.h"

namespace benchdb {

namespace fs = std::filesystem;

// The password of the benchmarks' 7z backups.
inline constexpr const char* kArchivePassword = "bench-Pa55";

// Rows of the generated table; MORVIK_BENCH_ROWS makes a quick run smaller.
inline int Rows() { return static_cast<int>(benchresults::EnvNumber("MORVIK_BENCH_ROWS", 300000)); }

// A server of its own in the temporary folder, with a buffer pool large enough for the data, and
// the database "bench" generated in it.
inline utils::Result<std::unique_ptr<testsupport::MariaDbServer>> StartWithData() {
  testsupport::MariaDbServer::Options options;
  options.base_dir = fs::temp_directory_path().string();
  options.buffer_pool = "256M";
  auto started = testsupport::MariaDbServer::Start(options);
  if (!started.ok()) return started.status();
  std::cout << "generating " << Rows() << " rows in database bench..." << std::endl;
  const auto start = std::chrono::steady_clock::now();
  const utils::Status st = (*started)->Exec(
      "CREATE DATABASE bench;"
      "CREATE TABLE bench.t (id INT PRIMARY KEY, k CHAR(32), body VARCHAR(1024), n BIGINT) ENGINE=InnoDB;"
      "INSERT INTO bench.t SELECT seq, MD5(seq), CONCAT_WS(' ', SHA2(seq, 512), SHA2(seq * 3, 512), "
      "SHA2(seq * 7, 512), SHA2(seq * 11, 512), SHA2(seq * 13, 512), SHA2(seq * 17, 512)), seq * 7919 "
      "FROM bench.seq_1_to_" + std::to_string(Rows()) + ";");
  if (!st.ok()) return st.WithMessage("generating the database bench: " + st.message());
  std::cout << "  done in " << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
            << " s" << std::endl;
  return std::move(*started);
}

// The engine's work folder (made, and made the current folder) with a new store holding the
// server as instance "bench", a backup task "bench" of the database bench into work/store, and the
// dump tool linked where the engine looks for it; returns the task's id.
inline utils::Result<int64_t> PrepareEngine(const testsupport::MariaDbServer& server, const fs::path& work) {
  EnterWork(work);
  fs::create_directories(app::GetPaths().DumpDir);
  fs::create_symlink("/usr/bin/mariadb-dump", fs::path(app::GetPaths().DumpDir) / dbutil::kDumpToolName);
  models::DHost host;
  host.Host = server.host();
  host.Port = server.port();
  host.User = server.user();
  host.Password = server.password();
  host.Databasetype = models::DbTypeMysql;
  return StoreBenchTask(host, work);
}

// Tells the engine to pack its backups into 7z archives: "1-急速压缩", LZMA2, AES-256 with
// kArchivePassword, the names hidden.
inline utils::Status PackBackups() {
  if (auto st = models::GSetting::UpdateIsCompress("1"); !st.ok()) return st;
  return models::GSetting::UpdateCompact(std::string(R"({"cpttype":1,"cptlevel":2,"cptmethod":1,"encsuanfa":1,"pasd":")") +
                                         kArchivePassword + "\"}");
}

// The best of a side's rounds: other work on the machine only ever adds time, so the fastest round
// is the closest to what the side costs.
inline double Best(const std::vector<double>& seconds) { return *std::min_element(seconds.begin(), seconds.end()); }

// The engine's peak resident set over its runs (the tools it ran included), against the bound
// every MariaDB benchmark holds it to.
inline bool PeakMemoryFigure(const std::string& name, long peak_kb) {
  constexpr long kGoalKb = 64 * 1024;
  return benchresults::Figure(name, peak_kb / 1024.0, "MB", benchresults::Goal("< %.0f", kGoalKb / 1024.0),
                              peak_kb < kGoalKb);
}

}  // namespace benchdb
