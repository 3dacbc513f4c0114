// Rebuilds the catalogue from what the places hold: the local backup folder and every destination
// linked to a task, walked by folder layout and file name (a new or lost store, a copy added by
// hand). Backups it finds are recorded or given the copies they lack; nothing is deleted or moved.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/store/task.h"

namespace catalogue {

struct ScanReport {
  int64_t found = 0;      // backup files found, every place counted
  int64_t recorded = 0;   // backups the catalogue did not know
  int64_t copies = 0;     // copies recorded (new ones, and known ones whose size was read again)
  std::vector<std::string> unplaced;  // "<place>: <path>": files in backup folders that are no backup of theirs
  std::vector<std::string> failures;  // places that could not be walked, copies that could not be recorded
};

// Scans the task's places (a task that is not a backup task has none). `said` gets one line per
// place as it is walked, for the progress of a long scan.
ScanReport ScanTask(const models::Task& task, const std::function<void(const std::string&)>& said = {});

}  // namespace catalogue
