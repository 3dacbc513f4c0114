// Backup and script runs of one task: every selected database backed up into its dated folder,
// optionally compressed, then handed to the task's destinations; or the task's SQL run.
#pragma once

#include "internal/models/task.h"
#include "internal/modules/utils/context.h"
#include "internal/modules/utils/status.h"

namespace dbutil {

// The body of a backup task (protocol 1); the error is the run's outcome.
utils::Status ExecDb(const utils::Context& ctx, const models::Task& task);
// The body of a script task (protocol 2).
utils::Status ExecDoSql(const utils::Context& ctx, const models::Task& task);

}  // namespace dbutil
