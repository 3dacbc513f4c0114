#include "internal/engine/dbutil/dbutil.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <filesystem>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "internal/base/logger/logger.h"
#include "internal/base/proc/proc.h"
#include "internal/base/utils/format.h"
#include "internal/connections/database/database.h"
#include "internal/engine/dbutil/catalogued.h"
#include "internal/engine/dbutil/dump_rows.h"
#include "internal/engine/dbutil/folders.h"
#include "internal/engine/dbutil/growing_file.h"
#include "internal/engine/dbutil/handoff.h"
#include "internal/engine/dbutil/lines.h"
#include "internal/engine/dbutil/mssql_backup.h"
#include "internal/engine/dbutil/mysql_dump.h"
#include "internal/engine/dbutil/naming.h"
#include "internal/engine/dbutil/pg_dump.h"
#include "internal/engine/dbutil/printed.h"
#include "internal/engine/dbutil/seams.h"
#include "internal/engine/dbutil/space.h"
#include "internal/connections/sqldriver/mssql.h"
#include "internal/connections/sqldriver/mysql.h"
#include "internal/connections/sqldriver/postgres.h"
#include "internal/store/bakdata.h"
#include "internal/store/restore_tests.h"
#include "internal/store/settings.h"

namespace dbutil {
namespace {

// The databases the task selects, in the order they are backed up.
utils::Result<std::vector<std::string>> SelectedDatabases(const models::Task& task) {
  models::BackupSelection selection;
  if (auto st = models::DecodeBakData(&selection, task.BakData); !st.ok()) {
    return utils::Status::Invalid(
        utils::Sprintf("the backup selection of task %s cannot be read: %s", task.Name, st.message()));
  }
  std::vector<std::string> names;
  switch (selection.DBType) {
    case models::BakAllDatabases:
    case models::BakUserDatabases: {
      auto listed = routers::database::GetDatabaseInfo(task.DhostId, selection.DBType);
      if (!listed.ok()) return listed.status();
      for (const auto& db : *listed) names.push_back(db.Dbname);
      break;
    }
    case models::BakListedDatabases:
      names = selection.DBnames;
      break;
    default:
      return utils::Status::Invalid(
          utils::Sprintf("task %s has no backup selection (selection type %d)", task.Name, selection.DBType));
  }
  return names;
}

// Databases of this kind of server that can never be backed up. MySQL's information_schema and
// performance_schema are views of the server's own state: they hold no data and the dump tool
// cannot lock them. SQL Server rebuilds tempdb at every start and refuses to back it up (names
// compare without case there).
const char* Unbackupable(int kind, const std::string& name) {
  if (kind == models::DbTypeMysql && (name == "information_schema" || name == "performance_schema")) {
    return "it is a virtual schema without data";
  }
  if (kind == models::DbTypeMssql && strcasecmp(name.c_str(), "tempdb") == 0) {
    return "SQL Server rebuilds it at every start and cannot back it up";
  }
  return nullptr;
}

// The run's error: the text that ended it (if any) first, then every earlier failure. Its kind is
// the ending's; without one, a failure that may pass on a retry makes the run one that may too.
utils::Status Outcome(const utils::Status& ending, const std::vector<utils::Status>& failures) {
  std::vector<std::string> lines;
  if (!ending.ok()) lines.push_back(ending.message());
  for (const utils::Status& f : failures) lines.push_back(f.message());
  if (lines.empty()) return utils::Status::Ok();
  utils::ErrorKind kind = ending.kind();
  if (ending.ok()) {
    kind = failures.front().kind();
    for (const utils::Status& f : failures) {
      if (!utils::IsPermanent(f.kind())) {
        kind = f.kind();
        break;
      }
    }
  }
  return utils::Status::Error(kind, JoinLines(lines));
}

// How many databases of a MySQL task are dumped at once; a setting that cannot be used keeps the
// default and says so.
int ParallelDumps() {
  auto value = models::GSetting::ParallelDumps();
  if (!value.ok()) {
    logger::Warnf("the number of parallel dumps cannot be read, %d are used: %s", models::kParallelDumpsDefault,
                  value.message());
    return models::kParallelDumpsDefault;
  }
  if (value->empty()) return models::kParallelDumpsDefault;
  int n = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  if (ec != std::errc() || end != value->data() + value->size() || n < 1) {
    logger::Warnf("the number of parallel dumps \"%s\" is not a whole number from 1, %d are used", *value,
                  models::kParallelDumpsDefault);
    return models::kParallelDumpsDefault;
  }
  return std::min(n, models::kParallelDumpsMax);
}

// What the backup of one database came to: a failure that the run reports and goes on after, or
// one that ends the run there (no database after it is started); Ok for none.
struct DbOutcome {
  utils::Status failure;
  utils::Status ending;
};

DbOutcome HandedOff(const utils::Status& st) { return {st, utils::Status::Ok()}; }
DbOutcome Ended(utils::Status st) { return {utils::Status::Ok(), std::move(st)}; }

// The job's end: its time limit, or a cancel on request.
utils::Status JobEnded(const utils::Context& ctx) {
  return ctx.DeadlineExceeded() ? utils::Status::Timeout(kJobEndedText) : utils::Status::Cancelled(kJobEndedText);
}

// A backup (not its hand-off) that failed because the job ended is the run's end.
DbOutcome BackupFailed(const utils::Context& ctx, const utils::Status& st) {
  if (ctx.Done()) return Ended(JobEnded(ctx));
  return {st, utils::Status::Ok()};
}

void NoteWritten(Made* made, const std::string& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  Note(made, utils::Sprintf("备份文件：%s（%s）", file, ec ? std::string("大小无法读取") : BytesText(size)));
}

// The tables and rows of a finished dump, for the restore tests of the task; only a task that
// tests its restores pays for the second read of the dump.
void CountRowsForRestoreTests(const models::Task& task, const std::string& file, Made* made) {
  auto plan = models::FindRestoreTestPlan(task.Id);
  if (!plan.ok() || plan->Kind == models::RestoreTestOff) return;
  auto counted = CountDumpRows(file);
  if (!counted.ok()) {
    logger::Errorf("backup task %s (id %d): %s", task.Name, task.Id, counted.message());
    Note(made, "未统计各表行数：" + counted.message());
    return;
  }
  made->rows_counted = true;
  made->tables = std::move(*counted);
}

// Dumps one MySQL database and hands it over; with packing on, the archive is written from the
// dump while the tool still writes it.
DbOutcome DumpAndHandOff(const utils::Context& ctx, const models::Task& task, const models::DHost& host,
                         const std::string& db, const std::string& local_folder, const std::string& remote_folder,
                         const FileNames& names, const Seams& seams, bool verify, Made* made) {
  const std::string file = local_folder + "/" + names.Backup;
  auto packing = ReadPacking(names);
  if (!packing.ok() || !packing->on) {
    if (auto dumped = DumpMysql(ctx, host, db, file, verify); !dumped.ok()) return BackupFailed(ctx, dumped);
    NoteWritten(made, file);
    CountRowsForRestoreTests(task, file, made);
    if (!packing.ok()) return HandedOff(packing.status());
    return HandedOff(HandOffPacked(task.Id, local_folder, file, remote_folder, names, *packing, seams, verify, made));
  }
  const models::Compact& c = packing->settings;
  GrowingFile dump;
  utils::Status packed, dumped;
  bool stopped = false;
  {
    // The engine's stop waits for this work, so that a packing it stops takes the finished dump along.
    proc::Work work(file);
    std::thread packer([&] {
      const std::string archive = local_folder + "/" + packing->archive_name;
      // The thread is the boundary of the packing: nothing may escape it.
      try {
        packed = seams.compress_stream(c.Pasd, archive, names.Backup,
                                       [&dump](char* buf, size_t size) { return dump.Read(buf, size); }, c.CptType,
                                       c.CptLevel, c.Cptmethod, c.EncSuanfa);
      } catch (const std::exception& e) {
        packed = utils::Status::Error(utils::Sprintf("archive %s not written: %s", archive, e.what()));
      }
    });
    dumped = DumpMysql(ctx, host, db, file, verify, &dump);
    packer.join();
    if (dumped.ok()) NoteWritten(made, file);
    // A stop that caught the archive's last bytes leaves no plain dump behind either.
    stopped = dumped.ok() && !packed.ok() && RunStopped(ctx);
    if (stopped) RemoveStoppedBackup(file);
  }
  // A failed dump stopped the packing, which left no archive; the dump's reason is the one to tell.
  if (!dumped.ok()) return BackupFailed(ctx, dumped);
  if (stopped) {
    Note(made, "执行被停止，压缩包未完成，已删除备份文件：" + file);
    return BackupFailed(ctx, packed);
  }
  if (!packed.ok()) return HandedOff(packed);
  PrintLine("[" + file + "]");
  CountRowsForRestoreTests(task, file, made);
  return HandedOff(HandOffPacked(task.Id, local_folder, file, remote_folder, names, *packing, seams, verify, made));
}

// The dated local and remote folders of one backup item, the local one made (mode 0700).
struct ItemFolders {
  Folder local, remote;
};
std::variant<ItemFolders, DbOutcome> MakeItemFolders(const models::Task& task, const std::string& db,
                                                     TimePoint backup_time, const Seams& seams) {
  const Folder local = getBakPath(db, backup_time, task);
  // Settings that no retry can change end the run at once.
  if (local.Path.empty()) return Ended(utils::Status::Invalid(kNoBackupFolderText));
  if (local.Kind != models::DbTypeMssql && local.Kind != models::DbTypeMysql && local.Kind != models::DbTypePostgres)
    return Ended(utils::Status::Invalid(kUnknownDbTypeText));
  const Folder remote = getRemotePath(db, backup_time, task);
  // Backups are the databases' whole content: their folders are the engine user's alone.
  if (auto st = MakePrivateFolders(local.Path); !st.ok()) {
    return HandedOff(st.WithMessage(
        utils::Sprintf("备份<%s>失败！the backup folder %s cannot be created: %s", db, local.Path, st.message())));
  }
  // A disk too full for this database is too full for the ones after it.
  if (auto st = CheckFreeSpace(db, local.Path, remote.Path, seams); !st.ok()) {
    logger::Errorf("backup task %s (id %d): %s", task.Name, task.Id, st.message());
    return Ended(st);
  }
  return ItemFolders{local, remote};
}

// The roles and tablespaces of a PostgreSQL cluster, once per run, packed and handed over like a
// database's backup.
DbOutcome BackupPgGlobals(const utils::Context& ctx, const models::Task& task, const PgClient& pg,
                          TimePoint backup_time, const std::string& timestamp, const Seams& seams, bool verify,
                          Made* made) {
  if (ctx.Done()) return Ended(JobEnded(ctx));
  auto folders = MakeItemFolders(task, kPgGlobalsName, backup_time, seams);
  if (auto* outcome = std::get_if<DbOutcome>(&folders)) return *outcome;
  const auto& [local, remote] = std::get<ItemFolders>(folders);
  const FileNames names = PgGlobalsFileNames(timestamp);
  const std::string file = local.Path + "/" + names.Backup;
  if (auto st = DumpPostgresGlobals(ctx, pg, file); !st.ok()) return BackupFailed(ctx, st);
  NoteWritten(made, file);
  return HandedOff(CompressAndHandOff(ctx, task.Id, local.Path, file, remote.Path, names, seams, verify, made));
}

DbOutcome BackupOne(const utils::Context& ctx, const models::Task& task, const models::DHost& host,
                    const std::string& db, TimePoint backup_time, const std::string& timestamp, const Seams& seams,
                    bool verify, const PgClient* pg, Made* made) {
  if (ctx.Done()) return Ended(JobEnded(ctx));
  auto folders = MakeItemFolders(task, db, backup_time, seams);
  if (auto* outcome = std::get_if<DbOutcome>(&folders)) return *outcome;
  const auto& [local, remote] = std::get<ItemFolders>(folders);
  const FileNames names = getFileName(db, timestamp, local.Kind);
  if (local.Kind == models::DbTypeMysql) {
    return DumpAndHandOff(ctx, task, host, db, local.Path, remote.Path, names, seams, verify, made);
  }
  const std::string file = local.Path + "/" + names.Backup;
  if (local.Kind == models::DbTypePostgres) {
    if (auto st = DumpPostgres(ctx, *pg, db, file, verify); !st.ok()) return BackupFailed(ctx, st);
    NoteWritten(made, file);
    return HandedOff(CompressAndHandOff(ctx, task.Id, local.Path, file, remote.Path, names, seams, verify, made));
  }
  if (auto st = BackupMssql(ctx, host, db, file, *seams.clock); !st.ok()) return Ended(st);
  NoteWritten(made, file);
  // A backup that fails its check is never handed over; the databases after it still are.
  if (verify) {
    if (auto st = VerifyMssqlBackup(ctx, host, db, file); !st.ok()) return BackupFailed(ctx, st);
  }
  return HandedOff(CompressAndHandOff(ctx, task.Id, local.Path, file, remote.Path, names, seams, verify, made));
}

}  // namespace

utils::Status ExecDb(const utils::Context& ctx, const models::Task& task, TimePoint backup_time,
                     std::string* report) {
  const Seams seams = CurrentSeams();
  auto databases = SelectedDatabases(task);
  if (!databases.ok()) return databases.status();
  auto host = routers::database::LoadInstance(task.DhostId);
  if (!host.ok()) return host.status();
  std::erase_if(*databases, [&](const std::string& db) {
    const char* why = Unbackupable(host->Databasetype, db);
    if (why == nullptr) return false;
    logger::Infof("backup task %s: %s skipped, %s", task.Name, db, why);
    return true;
  });
  if (databases->empty()) {
    return utils::Status::Invalid(utils::Sprintf("task %s selects no database to back up", task.Name));
  }

  auto verify_switch = models::GSetting::IsVerify();
  if (!verify_switch.ok()) {
    return utils::Status::Error(
        utils::Sprintf("the setting \"备份后校验\" cannot be read, nothing was backed up: %s", verify_switch.message()));
  }
  const bool verify = *verify_switch == "1";
  // SQL Server backups run on the server, which queues them anyway; only dumps run side by side.
  const bool dumps = host->Databasetype == models::DbTypeMysql || host->Databasetype == models::DbTypePostgres;
  const size_t lanes = dumps ? std::min(static_cast<size_t>(ParallelDumps()), databases->size()) : 1;
  // A PostgreSQL run first finds the tools that can read the server and writes the password file
  // they share; the file goes with the run.
  std::optional<PgClient> pg;
  if (host->Databasetype == models::DbTypePostgres) {
    auto prepared = PreparePgClient(*host, seams.pg_client_root, seams.secrets_parent);
    if (!prepared.ok()) {
      PrintLine(prepared.message());
      logger::Errorf("backup task %s (id %d): %s", task.Name, task.Id, prepared.message());
      return prepared.status();
    }
    pg = std::move(*prepared);
  }

  const std::string timestamp = RunTimestamp(backup_time);
  logger::Infof("backup task %s (id %d): %d database(s) on instance %s, dated %s, %d at once", task.Name, task.Id,
                databases->size(), host->Name, timestamp, lanes);
  // Each lane takes the next database in the task's order until none is left or one ended the run;
  // the outcomes are reported in the task's order whatever order they finish in.
  std::vector<std::optional<DbOutcome>> outcomes(databases->size());
  std::vector<Made> made(databases->size());
  OrderedLines printed(databases->size());
  std::atomic<size_t> next{0};
  std::atomic<bool> ended{false};
  std::optional<DbOutcome> globals;
  Made globals_made;
  if (pg) {
    globals = BackupPgGlobals(ctx, task, *pg, backup_time, timestamp, seams, verify, &globals_made);
    if (!globals->ending.ok()) ended = true;
  }
  auto lane = [&] {
    for (size_t i = next++; i < databases->size() && !ended; i = next++) {
      std::optional<OrderedLines::Scope> in_order;
      if (lanes > 1) in_order.emplace(&printed, i);
      outcomes[i] = BackupOne(ctx, task, *host, (*databases)[i], backup_time, timestamp, seams, verify,
                              pg ? &*pg : nullptr, &made[i]);
      RecordInCatalogue(task, *host, (*databases)[i], backup_time, &made[i]);
      if (!outcomes[i]->ending.ok()) ended = true;
    }
  };
  std::vector<std::thread> others;
  for (size_t n = 1; n < lanes; ++n) others.emplace_back(lane);
  lane();
  for (auto& t : others) t.join();
  printed.Flush();
  if (report != nullptr) {
    std::vector<std::string> lines;
    for (const auto& line : globals_made.lines) lines.push_back("<" + std::string(kPgGlobalsName) + ">" + line);
    for (size_t i = 0; i < made.size(); ++i) {
      for (const auto& line : made[i].lines) lines.push_back("<" + (*databases)[i] + ">" + line);
    }
    *report = JoinLines(lines);
  }

  utils::Status ending;
  std::vector<utils::Status> failures;
  if (globals) outcomes.insert(outcomes.begin(), globals);
  for (const auto& o : outcomes) {
    if (!o) continue;
    if (ending.ok()) ending = o->ending;
    if (!o->failure.ok()) failures.push_back(o->failure);
  }
  if (!failures.empty()) {
    logger::Errorf("backup task %s (id %d) failed for %d item(s)", task.Name, task.Id, failures.size());
  }
  return Outcome(ending, failures);
}

utils::Status ExecDoSql(const utils::Context&, const models::Task& task) {
  return ExecDoSqlChild(task.DhostId, task.SqlText, "master");
}

utils::Status ExecDoSqlChild(int64_t dhost_id, const std::string& sql, const std::string& database) {
  auto host = routers::database::LoadInstance(dhost_id);
  if (!host.ok()) return host.status();
  if (host->Databasetype == models::DbTypeMysql) {
    return sqldriver::ExecMysqlScript(host->Host, host->User, host->Password, host->Port, host->ConnectTimeout,
                                      host->ExecTimeout, sql);
  }
  if (host->Databasetype == models::DbTypePostgres) {
    // A script names no database: it runs in the maintenance database, as "master" on SQL Server.
    auto target = sqldriver::PgTargetOf(*host, "postgres");
    if (!target.ok()) return target.status();
    return sqldriver::ExecPostgresScript(*target, host->ExecTimeout, sql);
  }
  if (host->Databasetype != models::DbTypeMssql) return utils::Status::Ok();
  const utils::Context ctx = host->ExecTimeout > 0
                                 ? utils::Context::WithTimeout(utils::Context::Background(),
                                                               std::chrono::seconds(host->ExecTimeout))
                                 : utils::Context::Background();
  return sqldriver::EXECadodbsqlNew(ctx, sql, sqldriver::GetMssqlDb(database, 1, *host));
}

}  // namespace dbutil
