// One restore of a catalogued backup, from start to end: the copy fetched and checked, the target
// checked (nothing on the server changes before the copy has passed), then a MySQL dump streamed
// into a new database, a PostgreSQL dump loaded by pg_restore or a SQL Server backup restored by
// the server, and what the restore made removed again when it fails or is stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "internal/base/utils/context.h"
#include "internal/base/utils/status.h"

namespace restore {

struct Request {
  int64_t backup_id = 0;
  std::string from;          // a copy's place; empty: the local copy, then the destinations
  int64_t instance_id = 0;   // 0: the backup's own instance
  std::string database;      // empty: the backup's own database
  bool replace = false;      // a target that holds tables is dropped and made again
  bool password_given = false;
  std::string password;      // the archive's, when given; else the storage settings' archive password
  std::string client_tool;   // the MySQL client program
  std::string work_root;     // where the working folder is made (beside the backups)
};

// What the restore is doing: a phase ("下载", "校验", "还原") with bytes done and, where known, the total.
struct Progress {
  std::string phase;
  int64_t done = 0;
  int64_t total = -1;
};

struct Outcome {
  utils::Status status;
  std::string output;  // the lines a run's log shows: the copy used, copies passed over, what was done
};

Outcome RestoreBackup(const utils::Context& ctx, const Request& request,
                      const std::function<void(const Progress&)>& progress = {});

}  // namespace restore
