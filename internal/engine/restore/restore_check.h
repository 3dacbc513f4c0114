// Restore tests: each database of a task's latest backup restored through the restore core into
// a scratch database, checked table by table against what the backup recorded, and the scratch
// database dropped whatever happened; each test's report is kept in the store.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "internal/base/utils/context.h"
#include "internal/engine/restore/restore.h"
#include "internal/store/catalogue.h"

namespace restore {

struct TestOrder {
  int64_t task_id = 0;
  int64_t run_id = 0;        // the run-log row the tests are recorded under
  std::string client_tool;   // the MySQL client program
  std::string work_root;     // where the working folder is made
};

// The scratch database for a source database: the pattern (empty: the default) with every
// "<database>" replaced by the source's name.
std::string ScratchName(const std::string& pattern, const std::string& database);

// The copy a test restores from: a destination's when there is one (the copy a user will need),
// else the local one.
std::string PreferredPlace(const models::Backup& backup);

// Tests every database of the task's latest catalogued backup. The output is the report; the
// status fails when a database did not pass, naming it, the table and what differed.
Outcome TestLatestBackup(const utils::Context& ctx, const TestOrder& order,
                         const std::function<void(const Progress&)>& progress = {});

// Drops every scratch database that a test recorded and never dropped (an engine ended during
// the test); a line per database for the engine's log.
std::vector<std::string> DropLeftScratches();

}  // namespace restore
