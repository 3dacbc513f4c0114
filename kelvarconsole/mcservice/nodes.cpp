#include "kelvarconsole/mcservice/nodes.h"

#include <algorithm>

namespace mcservice {

std::vector<int64_t> TasksOnNode(const std::vector<models::Task>& tasks, int64_t node_id) {
  std::vector<int64_t> out;
  for (const auto& t : tasks)
    if (std::any_of(t.Hosts.begin(), t.Hosts.end(), [&](const models::TaskHostDetail& h) { return h.HostId == node_id; }))
      out.push_back(t.Id);
  return out;
}

std::vector<NodeRow> NodeRows(HelloServiceClient& c) {
  const std::vector<models::Task> tasks = c.TaskAll();
  std::vector<NodeRow> rows;
  for (auto& n : c.NodeAll()) {
    std::string ids;
    for (int64_t id : TasksOnNode(tasks, n.Id)) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
    rows.push_back({std::move(n), std::move(ids)});
  }
  return rows;
}

NodeChange SaveNode(HelloServiceClient& c, const models::Node& form) {
  auto id = c.NodeStore(form);
  if (!id.ok()) return {false, id.message(), 0, {}};
  // A new node has no tasks yet; a changed one's tasks must learn its new address.
  return {true, "节点保存成功", *id, form.Id > 0 ? TasksOnNode(c.TaskAll(), *id) : std::vector<int64_t>{}};
}

NodeChange DeleteNode(HelloServiceClient& c, int64_t id) {
  // Read before the links go with the node.
  std::vector<int64_t> tasks = TasksOnNode(c.TaskAll(), id);
  if (auto st = c.DeNode(id); !st.ok()) return {false, st.message(), id, {}};
  return {true, "节点删除成功", id, std::move(tasks)};
}

}  // namespace mcservice
