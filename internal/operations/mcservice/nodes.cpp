/*
 * Joins remote nodes with the tasks that run on them. Saves and deletes go through the node
 * routes, and their result carries the task ids the caller must have the engine read again;
 * nothing here contacts the engine. The link is found by scanning the host entries of all tasks.
 */
#include "internal/operations/mcservice/nodes.h"

#include <algorithm>

#include "internal/operations/mcservice/tasks.h"
#include "internal/operations/routers/node/node.h"

namespace mcservice {

std::vector<int64_t> TasksOnNode(const std::vector<models::Task>& tasks, int64_t node_id) {
  std::vector<int64_t> out;
  // A task is listed once, however many of its host entries match.
  for (const auto& t : tasks)
    if (std::any_of(t.Hosts.begin(), t.Hosts.end(), [&](const models::TaskHostDetail& h) { return h.HostId == node_id; }))
      out.push_back(t.Id);
  return out;
}

std::vector<models::Node> AllNodes() { return routers::node::UIAll(); }
utils::Result<models::Node> LoadNode(int64_t id) { return routers::node::UIInfo(id); }

std::vector<NodeRow> NodeRows() {
  // Tasks are read once and reused for every node, so all rows show the same state.
  const std::vector<models::Task> tasks = AllTasks();
  std::vector<NodeRow> rows;
  for (auto& n : AllNodes()) {
    std::string ids;
    for (int64_t id : TasksOnNode(tasks, n.Id)) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
    rows.push_back({std::move(n), std::move(ids)});
  }
  return rows;
}

NodeChange SaveNode(const models::Node& form) {
  auto id = routers::node::UIStore(form);
  if (!id.ok()) return {false, id.message(), 0, {}};
  // A new node has no tasks yet; a changed one's tasks must learn its new address.
  return {true, "节点保存成功", *id, form.Id > 0 ? TasksOnNode(AllTasks(), *id) : std::vector<int64_t>{}};
}

NodeChange DeleteNode(int64_t id) {
  // Read before the links go with the node.
  std::vector<int64_t> tasks = TasksOnNode(AllTasks(), id);
  // A refused delete returns no tasks, since nothing changed for the engine.
  if (auto st = routers::node::UIRemove(id); !st.ok()) return {false, st.message(), id, {}};
  return {true, "节点删除成功", id, std::move(tasks)};
}

}  // namespace mcservice
