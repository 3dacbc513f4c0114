// Room for a backup before it starts: the newest earlier backup of a database in the local tree
// tells how much the next one needs, so a full disk fails the run at once, not half-way through.
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/utils/status.h"
#include "internal/engine/dbutil/seams.h"

namespace dbutil {

// Bytes an unprivileged writer may still use on the file system holding `folder` (statvfs).
utils::Result<uint64_t> FreeSpace(const std::string& folder);

// The size of the newest earlier backup of one database: the files of the newest timestamp
// (dump and archive) in its folder of the newest dated folder that has one. `root` is
// <store path>/MORVIK-BAKTandri, `tail` the levels below the date (kind/instance/task/db).
// 0 when there is none.
int64_t LastBackupSize(const std::string& root, const std::string& tail);

// Fails with the folder, the free and the needed sizes when `local_folder` has less room than the
// last backup of the database plus 10 %. `remote_folder` is the same backup's folder relative to
// the destinations (it starts with the root level and the three date levels).
utils::Status CheckFreeSpace(const std::string& dbname, const std::string& local_folder,
                             const std::string& remote_folder, const Seams& seams);

}  // namespace dbutil
