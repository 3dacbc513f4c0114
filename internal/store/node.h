// Remote task nodes: the machines that run the commands of remote-command tasks, and the
// task_host links that give a task its nodes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/store/base.h"
#include "internal/store/task_host.h"

namespace models {

struct Node {
  int64_t Id = 0;
  std::string Name;  // host name or address
  std::string Alias;
  int64_t Port = 0;
  std::string Remark;

  // Not stored.
  BaseModel Base;

  utils::Result<int64_t> Create();
  // Columns name, alias, port and remark.
  utils::Result<int64_t> UpdateRecord(int64_t id);
  // Removes the node and every task's link to it together.
  utils::Result<int64_t> Delete(int64_t id);
  // A missing row is no error and leaves the record as it was.
  utils::Status Find(int64_t id);
  // Whether a node other than id has this name and port.
  utils::Result<bool> AddressExists(const std::string& name, int64_t port, int64_t id);
  // Filters Id, Name; newest first.
  utils::Result<std::vector<Node>> List(const CommonMap& params);
};

// Replaces the task's links with one per node, in the order given (a repeated id counts once).
utils::Status SetTaskNodes(int64_t task_id, const std::vector<int64_t>& node_ids);

// The nodes of each of the tasks, in the order they were linked. A link whose node is gone is
// skipped, and logged, so that the rest of the task's nodes still run.
utils::Result<std::map<int64_t, std::vector<TaskHostDetail>>> TaskNodes(const std::vector<int64_t>& task_ids);

}  // namespace models
