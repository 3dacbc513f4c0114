// The checks of a task that the task editor and kelvarctl share: what it runs on exists, a backup
// names what to back up, its schedule will run; and the warning for chosen databases the server
// does not list. SaveTask runs them for both front ends; the editor runs the first two among its own.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/operations/mcservice/tasks.h"

namespace mcservice {

inline constexpr const char* kNoDatabaseChosen = "请选择要备份的数据库！";

// The first checks, in the order the editor shows them: "任务名称不能为空！", "请选择执行模式！" (no kind
// of task chosen), "请选择实例！" (a backup or script task without its instance).
std::optional<std::string> CheckTaskEssentials(const std::string& name, bool kind_chosen, bool instance_missing);

// "请选择要备份的数据库！" for a backup task without a selection, or with "部分数据库" and no name.
std::optional<std::string> CheckTaskDatabases(const TaskForm& form);

// A backup or script task's instance must be stored: "实例 99 不存在" (kind kNotFound) otherwise.
// Other kinds of task and an instance not chosen yet (0) pass.
utils::Status CheckTaskInstance(const TaskForm& form);

// A main task's expression must run after `now` (the route's CheckSchedule: "这个计划永远不会执行",
// or the date of a one-off run has passed). Child tasks have no schedule and pass.
utils::Status CheckTaskSchedule(const TaskForm& form, std::chrono::system_clock::time_point now);

// For "部分数据库": the warning when the instance does not list some chosen names ("实例 shop 上没有
// 这些数据库：a、b，备份时会失败"), or when its list cannot be read. None when all are listed.
std::optional<std::string> UnlistedDatabasesWarning(const TaskForm& form);

}  // namespace mcservice
