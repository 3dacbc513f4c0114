// Maintenance an operator asks of the engine over the places a task's backups lie in: what the
// retention policy would delete, deleting it, and rebuilding the catalogue from the places.
// The engine runs it because its user owns the backups; kelvarctl shows the result.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "internal/base/utils/status.h"
#include "internal/clients/ctlchan/maintenance_call.h"

namespace maintenance {

// Where a run writes: `out` its result, `err` its progress; each call is one line or document.
struct Output {
  std::function<void(const std::string&)> out;
  std::function<void(const std::string&)> err;
};

// Runs one order over one task's places (task_id 0: every backup task).
//  - a plan writes one JSON array: per task {task, name, policy (the record's JSON), places:
//    [{place, error, kept, delete: [{folder, database, stamp, files}]}]};
//  - an application writes lines for people; backups or places it could not handle fail it;
//  - a scan writes a line per place walked on `err`, then one JSON object {tasks: [{task_id, task,
//    found, recorded, copies}], unplaced, failures}.
// A task that does not exist fails every kind.
utils::Status Run(ctlchan::MaintenanceKind kind, int64_t task_id, const Output& output);

}  // namespace maintenance
