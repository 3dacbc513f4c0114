// SQL Server backups: the server writes the file with its own BACKUP statement, and the run waits
// until the server's backup history records that file, a time limit passes or the job ends.
#pragma once

#include <chrono>
#include <string>

#include "internal/base/utils/context.h"
#include "internal/base/utils/status.h"
#include "internal/engine/dbutil/dbutil.h"
#include "internal/engine/dbutil/seams.h"
#include "internal/store/dhost.h"

namespace dbutil {

// The history is read this often, at most this many times, while the run waits at most this long.
inline constexpr auto kHistoryPollInterval = std::chrono::seconds(60);
inline constexpr int kHistoryAttempts = 60;
inline constexpr auto kBackupWaitLimit = std::chrono::seconds(3600);
// One look at the history may take this long; a hung query must not keep the run from ending.
inline constexpr auto kHistoryQueryLimit = std::chrono::seconds(30);

// "[name]" with every "]" doubled.
std::string QuoteIdentifier(const std::string& name);
// "N'text'" with every "'" doubled.
std::string QuoteLiteral(const std::string& text);
// BACKUP DATABASE [db] TO DISK = N'file' WITH COMPRESSION, INIT, STATS = 5
std::string MssqlBackupSql(const std::string& dbname, const std::string& file);
// RESTORE VERIFYONLY FROM DISK = N'file'
std::string MssqlVerifySql(const std::string& file);
// The backup-history query; its two markers take the database name and the file path.
extern const char* const kBackupHistorySql;

// Whether the history of instance `dhost_id` (queried in `conn_db`) holds a backup of `dbname`
// written to exactly `file`. The query is cancelled when ctx ends.
utils::Result<bool> HaveBACKUPData(const utils::Context& ctx, int64_t dhost_id, const std::string& conn_db,
                                   const std::string& dbname, const std::string& file);

// Runs the backup statement on "master" and waits for the history. A statement error ends it at
// once with "备份<db>失败！" and the server's text; kBackupTimeoutText after kBackupWaitLimit;
// kJobEndedText when ctx ends first. Each look at the history is bounded by kHistoryQueryLimit and
// cancelled when the wait ends, so the history watcher never outlives the call.
utils::Status BackupMssql(const utils::Context& ctx, const models::DHost& host, const std::string& dbname,
                          const std::string& file, Clock& clock);

// Has the server read the whole backup file back (MssqlVerifySql on "master"). A failure names the
// database and carries the server's text; kJobEndedText when ctx ended.
utils::Status VerifyMssqlBackup(const utils::Context& ctx, const models::DHost& host, const std::string& dbname,
                                const std::string& file);

}  // namespace dbutil
