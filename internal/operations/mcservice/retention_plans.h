// The retention plans of backup tasks: what the policy in force would delete on each place the
// task's backups lie in. Reading them lists the places, so it links the engine's retention.
#pragma once

#include <cstdint>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/engine/retention/retention.h"

namespace mcservice {

// The plans of one task (task_id > 0) or of every backup task, at `now`.
utils::Result<std::vector<retention::Plan>> RetentionPlans(int64_t task_id, retention::TimePoint now);

}  // namespace mcservice
