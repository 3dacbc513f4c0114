// Creating missing tables and seed rows at every start, and the engine's schema upgrades after a
// version change.
#pragma once

#include "internal/modules/utils/status.h"

namespace models {

struct Migration {
  // The thirteen shared tables and the g_setting seed rows.
  static utils::Status Install();
  // Runs the upgrade steps above the old version id in one transaction; fatal on failure. Steps
  // are safe to repeat: each adds only the columns and rows that are missing.
  static void Upgrade(int old_version_id);
  // Adds every column that an existing shared table lacks, in one transaction, whatever the
  // version file says (a lost version file, a crash before it was written, a store restored
  // from an older installation). Logs each column it adds; rows are kept and stay readable.
  static utils::Status Repair();
};

struct CliMigration {
  // The three console-only tables and the cli_setting seed rows.
  static utils::Status Install();
};

}  // namespace models
