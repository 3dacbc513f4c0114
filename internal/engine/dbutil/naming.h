// Where one database's backup lands and under which names: the dated folder under the store path,
// the same tree relative to every destination, and the file and archive names. A name taken from
// an instance, task or database can never add, remove or escape a folder level.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "internal/store/task.h"

namespace dbutil {

using TimePoint = std::chrono::system_clock::time_point;

inline constexpr const char* kBackupRoot = "MORVIK-BAKTandri";

// Local time as "YYYYMMDDhhmmss.mmm".
std::string RunTimestamp(TimePoint t);

struct FileNames {
  std::string Backup;    // <db>_full_<ts>.bak (SQL Server), .sql (MySQL) or .dump (PostgreSQL)
  std::string Zip;       // <db>_full_<ts>.zip
  std::string SevenZip;  // <db>_full_<ts>.7z
};
// All three are empty for a kind other than SQL Server, MySQL and PostgreSQL.
FileNames getFileName(const std::string& dbname, const std::string& timestamp, int kind);
// The folder level and file stem of a PostgreSQL run's roles and tablespaces, beside the databases.
inline constexpr const char* kPgGlobalsName = "pg_globals";
// Their names: pg_globals_full_<ts>.sql (SQL text, not a dump), .zip, .7z.
FileNames PgGlobalsFileNames(const std::string& timestamp);

// One folder level made from a name: "/", "\" and NUL become "_", and a name of dots only has
// each dot replaced by "_". An empty name stays empty (the level is left out).
std::string SafeLevel(std::string_view name);
// Lexical cleaning of a "/"-separated path: repeated separators, "." and resolvable ".." go, no
// trailing separator; an empty result is ".".
std::string CleanPath(std::string_view path);

// The levels below the store path: kBackupRoot/YYYY/MM/DD/<MSSQL|MYSQL|PGSQL>/<instance>/<task>/<db>,
// the date being the local date of the run time. The kind level is left out for other kinds.
std::string RemoteFolderOf(int kind, const std::string& instance, const std::string& task, const std::string& dbname,
                           TimePoint run_time);
// The store path (cleaned) followed by the same levels; empty when the store path is empty.
std::string LocalFolderOf(const std::string& store_path, int kind, const std::string& instance,
                          const std::string& task, const std::string& dbname, TimePoint run_time);

struct Folder {
  std::string Path;  // empty when it cannot be made
  int Kind = 0;      // the instance's Databasetype; 0 with an empty path
};
// The local backup folder of the task's instance under the store path setting. Empty when the
// instance cannot be loaded or the store path is unreadable or empty (the reason is logged).
Folder getBakPath(const std::string& dbname, TimePoint run_time, const models::Task& task);
// The folder relative to the destinations; empty when the instance cannot be loaded.
Folder getRemotePath(const std::string& dbname, TimePoint run_time, const models::Task& task);

}  // namespace dbutil
