// "无成功备份提醒": how long a backup task may go without a successful run before one alert is
// sent, globally and per task, and when each task was last alerted (so a restart repeats none).
// Kept in the setting table under codes of their own.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"

namespace models {

inline constexpr const char* kOverdueCode = "overdue";
inline constexpr const char* kOverdueAlertCode = "overdue_alert";
inline constexpr int kOverdueMaxHours = 24 * 366;

struct OverdueRule {
  enum class Kind { kOff, kHours, kAuto };  // kAuto: two of the task's own schedule intervals
  Kind kind = Kind::kOff;
  int hours = 0;
};

// "off", "auto" or whole hours 1..kOverdueMaxHours; anything else is an error naming the text.
utils::Result<OverdueRule> ParseOverdueRule(const std::string& text);
std::string OverdueRuleText(const OverdueRule& rule);

struct OverdueSettings {
  OverdueRule global;                    // off when never set
  std::map<int64_t, OverdueRule> tasks;  // overrides by task id
  // The rule that applies to the task.
  OverdueRule For(int64_t task_id) const;
};

// An unreadable stored value reads as off (and is never an alert storm).
utils::Result<OverdueSettings> ReadOverdueSettings();
// task_id 0: the global rule. For a task, an empty text removes its override.
utils::Status WriteOverdueRule(int64_t task_id, const std::string& text);

// Last alert times ("YYYY-MM-DD HH:MM:SS") by task id.
utils::Result<std::map<int64_t, std::string>> ReadOverdueAlerts();
// Records an alert; an empty time clears it (the task has succeeded again).
utils::Status WriteOverdueAlert(int64_t task_id, const std::string& when);

// When each task's latest successful run ended, by task id.
utils::Result<std::map<int64_t, std::string>> LastSuccessfulRuns();

}  // namespace models
