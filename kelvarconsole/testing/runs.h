// Test helper: a run of a task in the open store, as the engine leaves it, started that many
// days ago and (unless still running) ended 37 seconds later.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "internal/base/utils/utils.h"
#include "internal/store/task.h"
#include "internal/store/task_log.h"

namespace testsupport {

inline utils::Result<int64_t> AddRun(const std::string& name, int status, const std::string& output, int days_ago,
                                     int64_t task_id = 1) {
  models::TaskLog log;
  log.TaskId = task_id;
  log.Name = name;
  log.Status = status;
  log.Result = output;
  auto id = log.Create();
  if (!id.ok()) return id;
  const long long start = static_cast<long long>(std::time(nullptr)) - days_ago * 86400LL - 600;
  models::CommonMap times = {{"start_time", utils::TimeText(start)}};
  if (status != models::TaskLogRunning) times["end_time"] = utils::TimeText(start + 37);
  if (auto st = models::TaskLog().Update(*id, times); !st.ok()) return st.status();
  return id;
}

}  // namespace testsupport
