// Creating missing tables and seed rows at every start, and the engine's schema upgrades after a
// version change.
#pragma once

#include "internal/modules/utils/status.h"

namespace models {

struct Migration {
  // The fourteen shared tables and the g_setting seed rows.
  static utils::Status Install();
  // Runs the upgrade steps above the old version id in one transaction; fatal on failure. Steps
  // are safe to repeat: each adds only the columns and rows that are missing.
  static void Upgrade(int old_version_id);
  // Creates every missing shared table and adds every column that an existing one lacks, in one
  // transaction, whatever the version file says (a lost version file, a crash before it was
  // written, a store restored from an older installation). Logs each table and column it adds;
  // rows are kept and stay readable. Safe to repeat.
  static utils::Status Repair();
};

struct CliMigration {
  // The three console-only tables and the cli_setting seed rows.
  static utils::Status Install();
};

}  // namespace models
