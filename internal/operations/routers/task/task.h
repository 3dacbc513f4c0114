// The console's routes for tasks: list, store (name, retry and schedule checks), delete, enable
// and disable. The engine learns of a change from the caller, over the control channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/store/bakdata.h"
#include "internal/store/task.h"

namespace routers::task {

// What the task editor sends.
struct Form {
  int64_t Id = 0;
  std::string Name;
  int Level = models::TaskLevelParent;
  std::string Spec;  // cron expression with a seconds field
  int Protocol = 0;
  std::string Command;  // HTTP tasks: the URL; remote tasks: the command
  int HttpMethod = models::TaskHTTPMethodGet;
  int Timeout = 0;
  int Multi = 0;             // 1 overlapping runs allowed; anything else is stored as 0
  int RetryTimes = 0;        // 0 to 10
  int RetryInterval = 0;     // seconds, 0 to 3600
  int NotifyStatus = 0;      // stored minus one
  int NotifyType = 0;        // stored minus one
  std::string NotifyReceiverId;
  std::string NotifyKeyword;
  std::string Tag;
  std::string Remark;
  int64_t DhostId = 0;
  int TaskType = models::TaskExeNone;
  int DateType = 0;
  models::BackupSelection BakData;  // the backup selection
  std::string SqlText;
  // The nodes a remote task runs on, replacing its links; none given keeps them as they are.
  std::optional<std::vector<int64_t>> NodeIds;
};

// Whether a main task's expression will run after `now`: the parser's refusal
// ("crontab表达式解析失败"), "这个计划永远不会执行" for one that matches no date at all, and
// "执行时间已经过去，这个计划不会再执行" for one whose years all lie before `now`.
utils::Status CheckSchedule(const std::string& spec, std::chrono::system_clock::time_point now);

// Every task, id descending; a store failure is logged and gives what was read (nothing).
std::vector<models::Task> UIAll();
// Checks the name among enabled tasks, the retry count and interval, and for a main task the
// expression (a child task's expression and children are cleared), and a new or changed
// expression with CheckSchedule; then updates (Id != 0, status
// kept) or creates the task enabled, and links it to the given nodes, each of which must exist
// ("节点不存在"). Nothing is stored when a check fails. Returns the id.
utils::Result<int64_t> UIStore(const Form& form);
// Deletes the row; "操作失败" when the delete fails. Its links and logs stay.
utils::Status UIRemove(int64_t id);
utils::Status UIEnable(int64_t id);
utils::Status UIDisable(int64_t id);
// Writes the task's status (1 enabled, 0 disabled); the store's error, none on success.
utils::Status UIchangeStatus(int64_t id, int status);

}  // namespace routers::task
