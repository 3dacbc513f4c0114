// The console's routes for remote task nodes: list, read, store (address checks) and delete,
// with the messages the forms show. Which nodes a task runs on is stored with the task.
#pragma once

#include <cstdint>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/store/node.h"

namespace routers::node {

inline constexpr const char* kNodeNotExist = "节点不存在";
inline constexpr const char* kNodeNameEmpty = "节点地址不能为空";
inline constexpr const char* kNodePortRange = "节点端口取值1-65535";
inline constexpr const char* kNodeExists = "节点已存在";

// Every node, newest first; a store failure is logged and gives an empty list.
std::vector<models::Node> UIAll();
// The whole record; "节点不存在" when there is none.
utils::Result<models::Node> UIInfo(int64_t id);
// The form's Id, Name (host name or address, trimmed), Port, Alias and Remark; Id > 0 updates.
// The address must be given, the port within 1-65535, and no other node may have both. Returns
// the id.
utils::Result<int64_t> UIStore(const models::Node& form);
// Removes the node and its links: the tasks that used it run on their other nodes.
utils::Status UIRemove(int64_t id);

}  // namespace routers::node
