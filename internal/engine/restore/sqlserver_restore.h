// Restore of a SQL Server backup: the server reads the .bak itself (unpacked from its archive into
// the working folder first), lists its files and, under another name or on another instance, gets
// every file moved into its default data and log folders; its STATS messages are the progress.
#pragma once

#include <functional>
#include <string>

#include "internal/base/utils/context.h"
#include "internal/base/utils/status.h"
#include "internal/engine/restore/restore.h"
#include "internal/store/dhost.h"

namespace restore {

struct SqlServerBackupFile {
  std::string path;         // the checked copy: the .bak, or an archive holding it
  bool archive = false;
  std::string password;     // the archive's
  std::string work_folder;  // private to this restore; an archive is unpacked below it
};

struct SqlServerTarget {
  models::DHost host;
  std::string database;
  bool exists = false;       // the database is there already; the caller lets it be replaced
  bool move_files = true;    // false for the backup's own database on its own instance
};

// Whether a server on `host` runs on this machine: a loopback name or address, or this machine's name.
bool IsThisMachine(const std::string& host);

// Whether the database exists on the server (read on "master"); the error names the instance.
utils::Result<bool> SqlServerDatabaseExists(const utils::Context& ctx, const models::DHost& host,
                                            const std::string& database);

// Unpacks the archive when it is one, has the server list the backup's files (a server that
// cannot read the file is refused with its own words, and what a remote server needs), and
// restores: REPLACE when the target exists, MOVE of every file when asked. `say` gets the lines of
// the run's output; progress gets "解压" and "还原" in bytes of the file. A database this restore
// created is dropped again when it fails or ctx ends (kCancelled); a replaced one is left as the
// server left it, and the output says so.
utils::Status RestoreSqlServerBackup(const utils::Context& ctx, const SqlServerBackupFile& file,
                                     const SqlServerTarget& target, const std::function<void(const Progress&)>& progress,
                                     const std::function<void(const std::string&)>& say);

}  // namespace restore
