/*
 * Has SQL Server write a database backup to a file and judges success by the server's own history
 * tables. BackupMssql sends the statement, and once that succeeds a watcher thread polls
 * HaveBACKUPData while the calling thread waits on the clock. Two contexts tie the threads
 * together: the watcher cancels one to end the wait, and the caller cancels the other to end the
 * watcher. VerifyMssqlBackup is a separate step for a file already written.
 */
#include "internal/engine/dbutil/mssql_backup.h"

#include <atomic>
#include <thread>

#include "internal/base/logger/logger.h"
#include "internal/base/utils/format.h"
#include "internal/connections/database/database.h"
#include "internal/connections/sqldriver/mssql.h"

namespace dbutil {

// HaveBACKUPData asks just whether a row comes back, so the path must be the same one the BACKUP
// statement named.
const char* const kBackupHistorySql =
    "SELECT bs.server_name, bs.user_name, bs.backup_start_date, bs.backup_finish_date, "
    "DATEDIFF(SECOND, bs.backup_start_date, bs.backup_finish_date) AS duration_seconds, bmf.physical_device_name, "
    "bs.type, bs.backup_size, bs.compressed_backup_size, bs.first_lsn, bs.last_lsn, bs.checkpoint_lsn, "
    "bs.database_backup_lsn, bs.software_major_version, bs.database_version, bs.recovery_model, bs.collation_name "
    "FROM msdb.dbo.backupmediafamily AS bmf WITH (NOLOCK) "
    "INNER JOIN msdb.dbo.backupset AS bs WITH (NOLOCK) ON bmf.media_set_id = bs.media_set_id "
    "WHERE bs.database_name = ? AND bmf.physical_device_name = ? "
    "ORDER BY bs.backup_start_date DESC";

// The bracket is copied and then added once more, so we]ird becomes [we]]ird] and stays one name.
std::string QuoteIdentifier(const std::string& name) {
  std::string out = "[";
  for (char c : name) {
    out += c;
    if (c == ']') out += ']';
  }
  return out + "]";
}

std::string QuoteLiteral(const std::string& text) {
  std::string out = "N'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// INIT overwrites backup sets already in the file, so a second backup to the same path replaces
// the first.
std::string MssqlBackupSql(const std::string& dbname, const std::string& file) {
  return "BACKUP DATABASE " + QuoteIdentifier(dbname) + " TO DISK = " + QuoteLiteral(file) +
         " WITH COMPRESSION, INIT, STATS = 5";
}

std::string MssqlVerifySql(const std::string& file) { return "RESTORE VERIFYONLY FROM DISK = " + QuoteLiteral(file); }

utils::Result<bool> HaveBACKUPData(const utils::Context& ctx, int64_t dhost_id, const std::string& conn_db,
                                   const std::string& dbname, const std::string& file) {
  auto host = routers::database::LoadInstance(dhost_id);
  if (!host.ok()) return host.status();
  sqldriver::Mssql m = sqldriver::GetMssqlDb(conn_db, 1, *host);
  MORVIK_RETURN_IF_ERROR(m.Open());
  auto rows = m.Db->Query(ctx, kBackupHistorySql, {dbname, file});
  // Closed before the result is looked at, so a failed query releases its connection too.
  m.Close();
  if (!rows.ok()) {
    return utils::Status::Error(
        utils::Sprintf("reading the backup history on SQL Server %s failed: %s", m.DataSource, rows.message()));
  }
  return !rows->empty();
}

utils::Status BackupMssql(const utils::Context& ctx, const models::DHost& host, const std::string& dbname,
                          const std::string& file, Clock& clock) {
  logger::Infof("SQL Server backup of %s on instance %s to %s started", dbname, host.Name, file);
  const utils::Status st =
      sqldriver::EXECadodbsqlNew(ctx, MssqlBackupSql(dbname, file), sqldriver::GetMssqlDb("master", 1, host));
  if (!st.ok()) {
    if (ctx.Done()) return utils::Status::Error(kJobEndedText);
    return st.WithMessage(utils::Sprintf("备份<%s>失败！%s", dbname, st.message()));
  }

  // Done when the job ends or when the watcher sees the backup in the history.
  const utils::Context wait = utils::Context::WithCancel(ctx);
  // Not derived from ctx: a job end first ends the wait, and the caller then stops the watcher.
  const utils::Context stop_watcher = utils::Context::WithCancel(utils::Context::Background());
  std::atomic<bool> completed{false};
  std::thread watcher([&] {
    // With instant answers the looks fall at 0, 60 and so on up to 3540 seconds, and the sixtieth
    // interval ends together with the 3600-second wait. A failed look uses up an attempt as well.
    for (int attempt = 0; attempt < kHistoryAttempts;) {
      const utils::Context look = utils::Context::WithTimeout(stop_watcher, kHistoryQueryLimit);
      auto seen = HaveBACKUPData(look, host.Id, "master", dbname, file);
      if (seen.ok() && *seen) {
        completed = true;
        wait.Cancel();
        return;
      }
      if (!seen.ok()) logger::Warnf("backup of %s: %s", dbname, seen.message());
      if (clock.WaitFor(stop_watcher, kHistoryPollInterval)) return;
      ++attempt;
    }
  });
  clock.WaitFor(wait, kBackupWaitLimit);
  // Must come before the join, which could otherwise last until the watcher ran out of attempts.
  stop_watcher.Cancel();
  watcher.join();

  // Tested before ctx, so a backup recorded just as the job ends still counts as done.
  if (completed) {
    logger::Infof("SQL Server backup of %s on instance %s recorded in the server's history", dbname, host.Name);
    return utils::Status::Ok();
  }
  if (ctx.Done()) return utils::Status::Error(kJobEndedText);
  return utils::Status::Error(kBackupTimeoutText);
}

utils::Status VerifyMssqlBackup(const utils::Context& ctx, const models::DHost& host, const std::string& dbname,
                                const std::string& file) {
  logger::Infof("SQL Server verifies the backup of %s in %s", dbname, file);
  const utils::Status st =
      sqldriver::EXECadodbsqlNew(ctx, MssqlVerifySql(file), sqldriver::GetMssqlDb("master", 1, host));
  if (st.ok()) {
    logger::Infof("backup of %s in %s verified by SQL Server", dbname, file);
    return st;
  }
  // An ended job takes precedence over whatever error the statement returned.
  if (ctx.Done()) return utils::Status::Error(kJobEndedText);
  const std::string message = utils::Sprintf("备份<%s>失败！%sRESTORE VERIFYONLY of %s: %s", dbname, kVerifyFailedText, file, st.message());
  logger::Errorf("%s", message);
  return utils::Status::Error(message);
}

}  // namespace dbutil
