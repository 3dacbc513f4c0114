// Retention policies of the backups: one global policy and per-task overrides, kept as g_setting
// rows of code "retention" (key "global" or "task:<id>"). A store without such rows keeps every
// backup.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/base/utils/status.h"

namespace models {

inline constexpr const char* kRetentionCode = "retention";

// What survives of one task's backups of one database. Zero everywhere keeps everything. A
// backup survives when any rule keeps it; the newest one always survives.
struct RetentionPolicy {
  int KeepLast = 0;  // the N newest backups
  int KeepDays = 0;  // every backup younger than D days
  int Daily = 0;     // GFS: the newest backup of each of X days,
  int Weekly = 0;    // then of each of Y (Monday to Sunday) weeks before those days,
  int Monthly = 0;   // then of each of Z calendar months before those weeks

  bool DeletesNothing() const { return KeepLast == 0 && KeepDays == 0 && Daily == 0 && Weekly == 0 && Monthly == 0; }
  bool operator==(const RetentionPolicy&) const = default;
  // "keeps the last 7; 30 days; 7 daily, 4 weekly, 3 monthly" or "keeps everything".
  std::string Describe() const;
  // {"keep_last":N,"keep_days":D,"daily":X,"weekly":Y,"monthly":Z}
  std::string ToJson() const;
  // Text that is not such an object, or holds a negative number, is an error.
  static utils::Result<RetentionPolicy> FromJson(const std::string& text);
};

struct Retention {
  // The global policy; all zero without a stored one.
  static utils::Result<RetentionPolicy> Global();
  static utils::Status SetGlobal(const RetentionPolicy& p);
  // The task's own policy, when it has one.
  static utils::Result<std::optional<RetentionPolicy>> OfTask(int64_t task_id);
  // nullopt removes the task's own policy, so the global one applies again.
  static utils::Status SetTask(int64_t task_id, const std::optional<RetentionPolicy>& p);
  // The policy in force for the task: its own, else the global one.
  static utils::Result<RetentionPolicy> ForTask(int64_t task_id);
};

}  // namespace models
