/*
 * Translates between a stored task and the editor's HTTP and remote-command fields. When a task is
 * opened, its kind is worked out first and decides which request fields are read back. On saving,
 * the caller passes the kind in: the request is checked against it and then written into the form.
 * The node helpers mark the linked nodes in the list and turn the ticks back into a run order. No
 * state is kept between calls.
 */
#include "internal/operations/mcservice/taskkinds.h"

#include <algorithm>

#include "internal/base/utils/utils.h"

namespace mcservice {
namespace {

bool Contains(const std::vector<int64_t>& ids, int64_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

}  // namespace

int EditorKindOf(const models::Task& task) {
  // The execution type is tested first, so the protocol decides only for tasks that are neither
  // backup nor sql by type.
  if (task.TaskType == models::TaskExeBackup || task.TaskType == models::TaskExeSql) return task.TaskType;
  // The protocol number itself becomes the kind, which relies on these two values equalling
  // TaskExeBackup and TaskExeSql.
  if (task.Protocol == models::TaskDataBase || task.Protocol == models::TaskDoSql) return task.Protocol;
  if (task.Protocol == models::TaskHTTP) return kEditHttp;
  if (task.Protocol == models::TaskRPC) return kEditRemote;
  return 0;
}

bool NeedsInstance(int kind) { return kind == models::TaskExeBackup || kind == models::TaskExeSql; }

TaskRequest RequestOf(const models::Task& task) {
  TaskRequest r;
  switch (EditorKindOf(task)) {
    case kEditHttp:
      r.url = task.Command;
      // Any method but GET is a POST to the engine.
      r.http_method = task.HttpMethod == models::TaskHTTPMethodGet ? models::TaskHTTPMethodGet : models::TaskHttpMethodPost;
      break;
    case kEditRemote:
      r.command = task.Command;
      for (const auto& h : task.Hosts) r.nodes.push_back(h.HostId);
      break;
    default: break;
  }
  return r;
}

std::optional<std::string> CheckRequest(int kind, const TaskRequest& r) {
  if (kind == kEditHttp) {
    const std::string_view url = utils::TrimSpace(r.url);
    if (url.empty()) return "请填写请求地址！";
    if (!url.starts_with("http://") && !url.starts_with("https://")) return "请求地址必须以 http:// 或 https:// 开头！";
  }
  if (kind == kEditRemote) {
    if (utils::TrimSpace(r.command).empty()) return "请填写远程命令！";
    if (r.nodes.empty()) return "请选择执行节点！";
  }
  return std::nullopt;
}

void ApplyRequest(int kind, const TaskRequest& r, TaskForm* f) {
  if (kind != kEditHttp && kind != kEditRemote) return;
  // EditorKindOf looks at the execution type before the protocol, so a leftover backup or sql type
  // would reopen this task as the wrong kind.
  f->TaskType = models::TaskExeNone;
  if (kind == kEditHttp) {
    f->Protocol = models::TaskHTTP;
    // CheckRequest judged the trimmed address, so the trimmed one is stored; a remote command is
    // kept exactly as typed.
    f->Command = std::string(utils::TrimSpace(r.url));
    f->HttpMethod = r.http_method;
  } else {
    f->Protocol = models::TaskRPC;
    f->Command = r.command;
    f->NodeIds = r.nodes;
  }
}

std::vector<NodeChoiceRow> NodeChoiceRows(const std::vector<models::Node>& nodes, const std::vector<int64_t>& linked) {
  std::vector<NodeChoiceRow> rows;
  for (const auto& n : nodes) {
    const std::string address = n.Name + ":" + std::to_string(n.Port);
    rows.push_back({n.Id, n.Alias.empty() ? address : n.Alias + " (" + address + ")", Contains(linked, n.Id)});
  }
  return rows;
}

std::vector<int64_t> ChosenNodes(const std::vector<int64_t>& linked, const std::vector<int64_t>& ticked) {
  std::vector<int64_t> out;
  // Walking the linked list first keeps the run order: linked {1, 3} with ticked {3, 2, 1} gives
  // 1, 3, then 2. The check against out drops duplicates from either list.
  for (int64_t id : linked)
    if (Contains(ticked, id) && !Contains(out, id)) out.push_back(id);
  for (int64_t id : ticked)
    if (!Contains(out, id)) out.push_back(id);
  return out;
}

}  // namespace mcservice
