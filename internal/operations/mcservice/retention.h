// The console's operations on backup retention: the global policy (the "自动删除" page) and a
// task's own policy (the task editor, kelvarctl).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/store/retention.h"

namespace mcservice {

// Limits of each number of a policy.
inline constexpr int kMaxKeepLast = 10000;
inline constexpr int kMaxKeepDays = 36500;
inline constexpr int kMaxGfs = 1000;

// A number outside its limits is refused with a message naming it.
utils::Status CheckRetention(const models::RetentionPolicy& policy);

utils::Result<models::RetentionPolicy> GetGlobalRetention();
// Refused as CheckRetention refuses.
utils::Status SaveGlobalRetention(const models::RetentionPolicy& policy);

struct TaskRetention {
  std::optional<models::RetentionPolicy> Own;  // none: the global policy applies
  models::RetentionPolicy InForce;
};
// A task that does not exist is an error.
utils::Result<TaskRetention> GetTaskRetention(int64_t task_id);
// nullopt returns the task to the global policy.
utils::Status SaveTaskRetention(int64_t task_id, const std::optional<models::RetentionPolicy>& own);

// The editor's and kelvarctl's text form of a task's choice: "global", "off", or any of
// "last=N", "days=D", "gfs=X/Y/Z" joined with commas ("last=7,gfs=7/4/3"). Parsed: nullopt for
// "global".
utils::Result<std::optional<models::RetentionPolicy>> ParseKeep(const std::string& text);
std::string KeepText(const std::optional<models::RetentionPolicy>& own);

// What a policy keeps, as the "自动删除" page says it: "不自动删除" or "保留最近 7 份；…".
std::string RetentionSummary(const models::RetentionPolicy& policy);

}  // namespace mcservice
