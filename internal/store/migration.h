// Creating missing tables and seed rows at every start, and the engine's schema upgrades after a
// version change.
#pragma once

#include "internal/base/utils/status.h"

namespace models {

// Notification templates that the v1.5 upgrade stores (and the settings editor, for a channel
// first configured on a store that never had them); the channels fill the placeholders.
inline constexpr const char* kPlainTemplate =
    "\n任务ID:  {{.TaskId}}\n任务名称: {{.TaskName}}\n状态:    {{.Status}}\n执行结果: {{.Result}}\n";
inline constexpr const char* kJsonTemplate =
    "\n{\n  \"task_id\": \"{{.TaskId}}\",\n  \"task_name\": \"{{.TaskName}}\",\n  \"status\": \"{{.Status}}\",\n"
    "  \"result\": \"{{.Result}}\"\n}\n";

struct Migration {
  // The shared tables and the g_setting seed rows.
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
