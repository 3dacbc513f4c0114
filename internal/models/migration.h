// Creating missing tables and seed rows at every start, and the engine's schema upgrades after a
// version change.
#pragma once

#include "internal/modules/utils/status.h"

namespace models {

struct Migration {
  // The thirteen shared tables and the g_setting seed rows.
  static utils::Status Install();
  // Runs the upgrade steps above the old version id in one transaction; fatal on failure.
  static void Upgrade(int old_version_id);
};

struct CliMigration {
  // The three console-only tables and the cli_setting seed rows.
  static utils::Status Install();
};

}  // namespace models
