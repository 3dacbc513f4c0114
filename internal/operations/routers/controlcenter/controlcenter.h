// The console's routes for the links between a task and its backup destinations: list a task's
// links, add one (never twice the same), delete one.
#pragma once

#include <cstdint>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/store/destinations.h"

namespace routers::controlcenter {

// What the destination picker sends.
struct ControlCenterForm {
  int64_t Id = 0;
  int64_t TaskId = 0;   // task id
  int Type = 0;  // 1 network share, 2 FTP, 3 Qiniu
  int64_t DestinationId = 0;   // destination id
};

// The task's links, newest first; a store failure is logged and gives an empty list.
std::vector<models::ControlCenter> UIAll(int64_t task_id);
// "当前备份目标已存在，添加失败" when the same task, kind and destination are linked already (also
// when an existing link is edited into it). Id > 0 updates. Returns the id.
utils::Result<int64_t> UIStore(const ControlCenterForm& form);
utils::Status UIRemove(int64_t id);

}  // namespace routers::controlcenter
