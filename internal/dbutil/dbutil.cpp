/*
 * Runs a task: it either backs up the selected databases one after another or executes the task's
 * SQL. A backup run settles everything shared first, namely the selection, the instance, the
 * verify setting and the timestamp, and any error there ends it before a file is written. Each
 * database then goes through folder, free space, backup, check and hand-off. Failures of a single
 * database are collected and the loop goes on, while conditions that would stop the later ones too
 * end the run at once; Outcome joins both into one status.
 */
#include "internal/dbutil/dbutil.h"

#include <strings.h>

#include <filesystem>
#include <vector>

#include "internal/dbutil/handoff.h"
#include "internal/dbutil/lines.h"
#include "internal/dbutil/mssql_backup.h"
#include "internal/dbutil/mysql_dump.h"
#include "internal/dbutil/naming.h"
#include "internal/dbutil/seams.h"
#include "internal/dbutil/space.h"
#include "internal/models/bakdata.h"
#include "internal/models/settings.h"
#include "internal/modules/logger/logger.h"
#include "internal/modules/utils/format.h"
#include "internal/routers/database/database.h"
#include "internal/sqldriver/mssql.h"

namespace dbutil {
namespace {

// The databases the task selects, in the order they are backed up.
utils::Result<std::vector<std::string>> SelectedDatabases(const models::Task& task) {
  models::TBakBobData selection;
  if (auto st = models::Getbakdata(&selection, task.BakData); !st.ok()) {
    return utils::Status::Error(
        utils::Sprintf("the backup selection of task %s cannot be read: %s", task.Name, st.message()));
  }
  std::vector<std::string> names;
  switch (selection.DBType) {
    // The server is asked at run time, so a database created after the task was saved is included.
    case models::BakAllDatabases:
    case models::BakUserDatabases: {
      auto listed = routers::database::GetDatabaseInfo(task.DhostId, selection.DBType);
      if (!listed.ok()) return listed.status();
      for (const auto& db : *listed) names.push_back(db.Dbname);
      break;
    }
    // The stored names are taken as they are; whether they exist on the server is not checked
    // here.
    case models::BakListedDatabases:
      names = selection.DBnames;
      break;
    default:
      return utils::Status::Error(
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

// The run's error: the text that ended it (if any) first, then every earlier failure.
utils::Status Outcome(const std::string& ending, const std::vector<std::string>& failures) {
  // With the ending "E" and the failures "a" and "b" the lines are E, a, b. The status is Ok only
  // when there is no ending and no failure.
  std::vector<std::string> lines;
  if (!ending.empty()) lines.push_back(ending);
  lines.insert(lines.end(), failures.begin(), failures.end());
  return lines.empty() ? utils::Status::Ok() : utils::Status::Error(JoinLines(lines));
}

}  // namespace

// A return inside the loop gives up the remaining databases, while a continue gives up only the
// current one. Either way the failures gathered so far are part of the result, so an early end
// does not hide them.
utils::Status ExecDb(const utils::Context& ctx, const models::Task& task, TimePoint backup_time) {
  const Seams seams = CurrentSeams();
  auto databases = SelectedDatabases(task);
  if (!databases.ok()) return databases.status();
  auto host = routers::database::LoadInstance(task.DhostId);
  if (!host.ok()) return host.status();
  // This has to follow the loading of the instance, whose server type decides which names are
  // dropped. A dropped database is logged and does not count as a failure.
  std::erase_if(*databases, [&](const std::string& db) {
    const char* why = Unbackupable(host->Databasetype, db);
    if (why == nullptr) return false;
    logger::Infof("backup task %s: %s skipped, %s", task.Name, db, why);
    return true;
  });
  // Tested after the filter: a task that lists only tempdb on SQL Server ends with this error
  // instead of passing as a successful run that made nothing.
  if (databases->empty()) {
    return utils::Status::Error(utils::Sprintf("task %s selects no database to back up", task.Name));
  }

  // Read once, before the first database, so all of them are treated alike. An unreadable setting
  // stops the run rather than being taken as off.
  auto verify_switch = models::GSetting::IsVerify();
  if (!verify_switch.ok()) {
    return utils::Status::Error(
        utils::Sprintf("the setting \"备份后校验\" cannot be read, nothing was backed up: %s", verify_switch.message()));
  }
  const bool verify = *verify_switch == "1";

  // One stamp serves the whole run, so files of different databases carry the same time however
  // long the earlier ones took.
  const std::string timestamp = RunTimestamp(backup_time);
  logger::Infof("backup task %s (id %d): %d database(s) on instance %s, dated %s", task.Name, task.Id,
                databases->size(), host->Name, timestamp);
  std::vector<std::string> failures;
  for (const auto& db : *databases) {
    // A job that ended between two databases is noticed here, before a folder is made for the next
    // one.
    if (ctx.Done()) return Outcome(kJobEndedText, failures);
    const Folder local = getBakPath(db, backup_time, task);
    // An empty path or an unknown server type ends the run, since both are treated as problems of
    // the task and not of one database.
    if (local.Path.empty()) return Outcome(kNoBackupFolderText, failures);
    if (local.Kind != models::DbTypeMssql && local.Kind != models::DbTypeMysql) {
      return Outcome(kUnknownDbTypeText, failures);
    }
    const Folder remote = getRemotePath(db, backup_time, task);
    std::error_code ec;
    // The error_code overload reports through ec instead of throwing, and a folder that already
    // exists is no error.
    std::filesystem::create_directories(local.Path, ec);
    if (ec) {
      failures.push_back(utils::Sprintf("备份<%s>失败！the backup folder %s cannot be created: %s", db, local.Path,
                                        ec.message()));
      continue;
    }
    // A disk too full for this database is too full for the ones after it.
    if (auto st = CheckFreeSpace(db, local.Path, remote.Path, seams); !st.ok()) {
      logger::Errorf("backup task %s (id %d): %s", task.Name, task.Id, st.message());
      return Outcome(st.message(), failures);
    }
    const FileNames names = getFileName(db, timestamp, local.Kind);
    const std::string file = local.Path + "/" + names.Backup;

    // The SQL Server backup is made apart from its check because the two fail differently: an
    // error here ends the run, whereas a failed check below costs only this database. For MySQL,
    // dump and check are one call, and its failure costs only this database.
    if (local.Kind == models::DbTypeMssql) {
      if (auto st = BackupMssql(ctx, *host, db, file, *seams.clock); !st.ok()) return Outcome(st.message(), failures);
    }
    // A backup that fails its check is never handed over; the databases after it still are.
    utils::Status made = local.Kind == models::DbTypeMssql
                             ? (verify ? VerifyMssqlBackup(ctx, *host, db, file) : utils::Status::Ok())
                             : DumpMysql(ctx, *host, db, file, verify);
    if (!made.ok()) {
      // When the job has ended, the error is taken as a result of that, and the run reports the
      // ended text instead of blaming this database.
      if (ctx.Done()) return Outcome(kJobEndedText, failures);
      failures.push_back(made.message());
      continue;
    }
    // The backup was made, but a failure to compress or send it still makes the run end with an
    // error. The next database is tried all the same.
    if (auto st = CompressAndHandOff(task.Id, local.Path, file, remote.Path, names, seams, verify); !st.ok()) {
      failures.push_back(st.message());
    }
  }
  // Reached only when the loop went through all databases; the early returns above do not write
  // this line.
  if (!failures.empty()) {
    logger::Errorf("backup task %s (id %d) failed for %d item(s)", task.Name, task.Id, failures.size());
  }
  return Outcome("", failures);
}

utils::Status ExecDoSql(const utils::Context&, const models::Task& task) {
  return ExecDoSqlChild(task.DhostId, task.SqlText, "master");
}

// Runs the SQL on SQL Server instances alone; for another server type it returns Ok without
// running anything. An ExecTimeout above zero is a limit in seconds, so 30 ends the context after
// 30 seconds, while zero or less sets no deadline.
utils::Status ExecDoSqlChild(int64_t dhost_id, const std::string& sql, const std::string& database) {
  auto host = routers::database::LoadInstance(dhost_id);
  if (!host.ok()) return host.status();
  if (host->Databasetype != models::DbTypeMssql) return utils::Status::Ok();
  const utils::Context ctx = host->ExecTimeout > 0
                                 ? utils::Context::WithTimeout(utils::Context::Background(),
                                                               std::chrono::seconds(host->ExecTimeout))
                                 : utils::Context::Background();
  return sqldriver::EXECadodbsqlNew(ctx, sql, sqldriver::GetMssqlDb(database, 1, *host));
}

}  // namespace dbutil
