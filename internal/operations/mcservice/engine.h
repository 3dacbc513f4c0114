// How the forms (and kelvarctl) tell the engine about a task they changed in the store: one
// control-channel connection per call, as the engine expects. The store change stands either
// way; a failure here only means the engine learns of it at its next start.
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/setting/setting.h"
#include "internal/base/utils/status.h"
#include "internal/clients/ctlchan/maintenance_call.h"
#include "internal/clients/ctlchan/restore_call.h"

namespace mcservice {

enum class TaskChange { kStored, kEnabled, kDisabled, kDeleted };

// "ip:port" of the settings, with an IPv6 address in brackets.
std::string EngineAddress(const setting::Setting& s);

// TaskStore after a task was stored or enabled, DeTask after it was disabled or deleted. The
// error names the call and the engine's address.
utils::Status TellEngine(const std::string& address, TaskChange change, int64_t task_id);

// Asks the engine to run the task now; the answer is ctlchan::kRunStarted, or
// ctlchan::kRetryWoken when a run of the task waiting to retry retries now. Its refusal (a task
// that does not exist, a run that forbids another) is the error.
utils::Result<int64_t> RunTaskNow(const std::string& address, int64_t task_id);
// Asks the engine to cancel the task's runs under way; the answer is how many it cancelled, the
// error says why none (no run under way).
utils::Result<int64_t> CancelTaskRuns(const std::string& address, int64_t task_id);

// A restore of a catalogued backup as a job of the engine: started (the answer is its run id),
// read while it runs, cancelled. The errors name the engine and the call.
utils::Result<int64_t> StartRestore(const std::string& address, int64_t backup_id, const ctlchan::RestoreOrder& order);
utils::Result<ctlchan::RestoreState> ReadRestore(const std::string& address, int64_t run_id);
utils::Status CancelRestore(const std::string& address, int64_t run_id);

// Maintenance over the places (retention plans and their application, the catalogue's scan),
// run by the engine, whose user owns the backups: started for one task (0: every backup task),
// then read piece by piece until it has ended and its output is read.
utils::Result<int64_t> StartMaintenance(const std::string& address, int64_t task_id, ctlchan::MaintenanceKind kind);
utils::Result<ctlchan::MaintenanceState> ReadMaintenance(const std::string& address, int64_t run_id,
                                                         const ctlchan::MaintenanceRead& read);

}  // namespace mcservice
