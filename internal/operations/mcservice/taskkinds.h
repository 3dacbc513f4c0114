// The task editor's kinds beyond backup and script: HTTP requests and remote commands. Which kind
// a stored task is, what such a task needs before it is saved, its part of the saved form and
// the node list it picks from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/operations/mcservice/tasks.h"
#include "internal/store/node.h"
#include "internal/store/task.h"

namespace mcservice {

// CBExEType's items: 0 "请选择", 1 "备份数据库" and 2 "执行sql" are the stored execution types;
// the two after them stand for the protocols that have none.
inline constexpr int kEditHttp = 3, kEditRemote = 4;

// The item a stored task opens on: its execution type, else its protocol's item; 0 for a task of
// no kind the editor knows.
int EditorKindOf(const models::Task& task);
// Backup and script tasks run against an instance; the other kinds do not.
bool NeedsInstance(int kind);

// What an HTTP or remote task runs.
struct TaskRequest {
  std::string url;
  int http_method = models::TaskHTTPMethodGet;
  std::string command;
  std::vector<int64_t> nodes;  // in the order they run
};
// The stored request of a task of these kinds (empty for the others).
TaskRequest RequestOf(const models::Task& task);

// The first failing check of the kind's fields: "请填写请求地址！", "请求地址必须以 http:// 或 https:// 开头！",
// "请填写远程命令！", "请选择执行节点！"; nothing for the other kinds.
std::optional<std::string> CheckRequest(int kind, const TaskRequest& request);

// Sets the protocol, execution type, command, method and nodes of an HTTP or remote task; leaves
// the form alone for the other kinds.
void ApplyRequest(int kind, const TaskRequest& request, TaskForm* form);

// One row of the editor's node list.
struct NodeChoiceRow {
  int64_t id = 0;
  std::string text;  // "alias (host:port)", or "host:port" without an alias
  bool ticked = false;
};
std::vector<NodeChoiceRow> NodeChoiceRows(const std::vector<models::Node>& nodes, const std::vector<int64_t>& linked);
// The nodes to save: the linked ones still ticked, in their order, then the newly ticked ones in
// list order.
std::vector<int64_t> ChosenNodes(const std::vector<int64_t>& linked, const std::vector<int64_t>& ticked);

}  // namespace mcservice
