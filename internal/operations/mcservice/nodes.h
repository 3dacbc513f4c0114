// Remote task nodes as the "节点" settings page and kelvarctl handle them: which tasks run on a
// node (the engine reads those again after the node changes or goes), the page's rows, and a save
// or delete with the message the page shows. The checks are the node routes'.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/store/node.h"
#include "internal/store/task.h"

namespace mcservice {

// The ids of the tasks linked to the node, in the order given.
std::vector<int64_t> TasksOnNode(const std::vector<models::Task>& tasks, int64_t node_id);

std::vector<models::Node> AllNodes();
utils::Result<models::Node> LoadNode(int64_t id);

// One row of the page's list: the node and the tasks that run on it ("3, 5"; empty for none).
struct NodeRow {
  models::Node node;
  std::string tasks;
};
std::vector<NodeRow> NodeRows();

// What a save or a delete did: the message for the page and, when it went through, the tasks the
// engine must read again.
struct NodeChange {
  bool ok = false;
  std::string message;
  int64_t id = 0;
  std::vector<int64_t> tasks;
};
// "节点保存成功", or the route's refusal ("节点地址不能为空", "节点端口取值1-65535", "节点已存在", ...).
NodeChange SaveNode(const models::Node& form);
// "节点删除成功", or the route's refusal.
NodeChange DeleteNode(int64_t id);

}  // namespace mcservice
