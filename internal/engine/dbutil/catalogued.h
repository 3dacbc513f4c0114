// The catalogue's entry of one database's backup, written once the backup was handed over: the
// file with its SHA-256, its local copy and every copy a destination took.
#pragma once

#include <string>

#include "internal/base/utils/status.h"
#include "internal/engine/dbutil/made.h"
#include "internal/engine/dbutil/naming.h"
#include "internal/store/dhost.h"
#include "internal/store/task.h"

namespace dbutil {

// Records what `made` says was handed over (nothing when no file was). A backup that cannot be
// recorded is still a backup: the failure is logged and noted in `made`, not returned.
void RecordInCatalogue(const models::Task& task, const models::DHost& host, const std::string& database,
                       TimePoint backup_time, Made* made);

}  // namespace dbutil
