// Backup and script runs of one task: every selected database backed up into its dated folder,
// optionally compressed, then handed to the task's destinations; or the task's SQL run.
#pragma once

#include <chrono>
#include <string>

#include "internal/base/utils/context.h"
#include "internal/base/utils/status.h"
#include "internal/store/task.h"

namespace dbutil {

// Outcome texts of a backup run that end it at the database where they occur.
inline constexpr const char* kNoBackupFolderText = "备份目录没有设置";
inline constexpr const char* kUnknownDbTypeText = "不知道的数据库类型";
inline constexpr const char* kBackupTimeoutText = "备份超时";
inline constexpr const char* kJobEndedText = "ctx超时";
// Opens every failure of the checks "备份后校验" asks for.
inline constexpr const char* kVerifyFailedText = "校验失败：";

// The body of a backup task (protocol 1); the error is the run's outcome. Databases are backed
// up one after the other (MySQL and PostgreSQL dumps side by side up to the parallel-dumps
// setting); a failed dump, compression or upload does not stop the others
// but fails the run, whose error then lists every failure. A selection that cannot be read or
// names no database, or an unreachable catalogue, fails the run before any backup. MySQL's
// information_schema and performance_schema hold no data and are never dumped; SQL Server's
// tempdb is never backed up. A PostgreSQL run first finds the client tools that can read the
// server (a server newer than every installed pg_dump fails the run) and, before the databases,
// writes the cluster's roles and tablespaces as one more item named kPgGlobalsName. Every database's dated folder and file names follow backup_time, the
// time the run stands for, not the moment its turn comes.
// With `report`, it receives what the run made, success or not, one line per item in the task's
// order of databases, each opened by "<db>": the file written (path, size), the archive (path,
// size, checked or not), the plain file removed, each copy sent (destination, path, size read back).
utils::Status ExecDb(const utils::Context& ctx, const models::Task& task,
                     std::chrono::system_clock::time_point backup_time, std::string* report = nullptr);

// The body of a script task (protocol 2): the task's SQL text on its instance (in "master" on a
// SQL Server).
// The job context is not consulted: a running script is cut short only by the instance's
// execution time-out (ExecTimeout seconds, none when 0).
utils::Status ExecDoSql(const utils::Context& ctx, const models::Task& task);
// Runs the text once, as one batch, on instance `dhost_id` within the instance's execution
// time-out: on a SQL Server in `database`, on a MySQL server without a default database (the
// script names or switches its databases itself), on a PostgreSQL server in the database
// "postgres" as one transaction unless the script controls its own; other kinds run nothing and
// succeed.
utils::Status ExecDoSqlChild(int64_t dhost_id, const std::string& sql, const std::string& database);

}  // namespace dbutil
