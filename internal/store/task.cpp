/*
 * Stores and loads tasks through the shared table helpers, then completes the loaded rows with
 * data kept elsewhere. List reads work as a chain: Select gives a Result, AttachInstances adds
 * database instances where the caller needs them, and AttachNodes adds the linked remote nodes. An
 * error at any stage passes through the later ones unchanged, so callers check only the final
 * Result. No state is kept between calls.
 */
#include "internal/store/task.h"

#include <unordered_map>

#include "internal/store/node.h"
#include "internal/store/schema.h"

namespace models {
namespace {

// Copies each task's instance into it; the first store error drops the whole list. Each
// instance is read (and its password decrypted) once per list, however many tasks share it. An
// instance whose password does not decrypt is attached flagged: its task is still listed (and
// scheduled), and only its runs fail, when they load the instance.
utils::Result<std::vector<Task>> AttachInstances(utils::Result<std::vector<Task>> tasks) {
  if (!tasks.ok()) return tasks;
  // Lives for this call only, so a later list sees changes made to an instance in between.
  std::unordered_map<int64_t, DHost> read;
  for (auto& t : *tasks) {
    // A task without a positive DhostId has no instance to read and keeps its default DHost.
    if (t.DhostId <= 0) continue;
    auto it = read.find(t.DhostId);
    if (it == read.end()) {
      DHost host;
      // Only a failed read ends the list. The found flag itself is not tested, so an id with no
      // row is cached like any other and not looked up again.
      if (auto found = FindById(DHostTable(), t.DhostId, &host, SecretRead::kFlag); !found.ok()) return found.status();
      it = read.emplace(t.DhostId, std::move(host)).first;
    }
    // Copied, not moved: a later task with the same DhostId takes the same cache entry.
    t.DHost = it->second;
  }
  return tasks;
}

// Fills each task's Hosts with its linked nodes, so that a remote-command task reaches them.
utils::Result<std::vector<Task>> AttachNodes(utils::Result<std::vector<Task>> tasks) {
  if (!tasks.ok() || tasks->empty()) return tasks;
  std::vector<int64_t> ids;
  ids.reserve(tasks->size());
  for (const auto& t : *tasks) ids.push_back(t.Id);
  // One lookup covers all the tasks, and the result is keyed by task id. A task with no entry
  // keeps its Hosts as they were.
  auto nodes = TaskNodes(ids);
  if (!nodes.ok()) return nodes.status();
  for (auto& t : *tasks) {
    auto it = nodes->find(t.Id);
    if (it != nodes->end()) t.Hosts = std::move(it->second);
  }
  return tasks;
}

}  // namespace

utils::Result<int64_t> Task::Create() { return Insert(TaskTable(), this); }

utils::Result<int64_t> Task::UpdateRecord(int64_t id) {
  // Only the listed columns are written. Level, status and created are absent, so editing a task
  // cannot change them.
  return UpdateColumns(TaskTable(), *this, id,
                       {"name", "spec", "protocol", "command", "timeout", "multi", "retry_times", "retry_interval",
                        "remark", "notify_status", "notify_type", "notify_receiver_id", "dependency_task_id",
                        "dependency_status", "tag", "http_method", "notify_keyword", "dhost_id", "task_type",
                        "date_type", "bak_data", "sql_text"});
}

utils::Result<int64_t> Task::Update(int64_t id, const CommonMap& data) { return UpdateMap(TaskTable().def(), id, data); }

utils::Result<int64_t> Task::Delete(int64_t id) { return DeleteById(TaskTable().def(), id); }

utils::Result<bool> Task::NameExist(const std::string& name, int64_t id) {
  Where w;
  // Only enabled tasks count, so a disabled task's name can be reused. When task 7 is edited, id 7
  // is left out so that it does not clash with its own name.
  if (id <= 0) w.And("name = ? AND status = ?", {{name}, {int64_t{Enabled}}});
  else w.And("name = ? AND status = ? AND id != ?", {{name}, {int64_t{Enabled}}, {int64_t{id}}});
  auto n = Count(TaskTable().def(), w);
  if (!n.ok()) return n.status();
  return *n > 0;
}

utils::Result<int> Task::GetStatus(int64_t id) {
  auto found = FindById(TaskTable(), id, this);
  if (!found.ok()) return found.status();
  if (!*found) return utils::Status::Error("not exist");
  return Status;
}

utils::Result<Task> Task::Detail(int64_t id) {
  auto task = DetailById(TaskTable(), id);
  // Id 0 is passed back as a successful result without a node lookup, so callers must look at Id
  // as well as the status.
  if (!task.ok() || task->Id == 0) return task;
  // Wrapped in a one-element list to share AttachNodes, which keeps the length, so front() exists
  // once the status is ok.
  auto with_nodes = AttachNodes(std::vector<Task>{std::move(task).value()});
  if (!with_nodes.ok()) return with_nodes.status();
  return std::move(with_nodes->front());
}

utils::Result<std::vector<Task>> Task::ActiveList(int64_t page, int64_t page_size) {
  BaseModel base;
  base.parsePageAndPageSize({{"Page", page}, {"PageSize", page_size}});
  return AttachNodes(AttachInstances(Select(TaskTable(), Where().And("status = ?", {{int64_t{Enabled}}}),
                                           " ORDER BY id LIMIT ? OFFSET ?", {{base.PageSize}, {base.pageLimitOffset()}})));
}

utils::Result<std::vector<Task>> Task::ActiveListAfter(int64_t after_id, int64_t limit) {
  // To walk all tasks, pass the last Id received as the next after_id: after a batch ending at 40,
  // the next one starts with the first enabled id above 40.
  return AttachNodes(AttachInstances(
      Select(TaskTable(), Where().And("status = ? AND id > ?", {{int64_t{Enabled}}, {int64_t{after_id}}}),
             " ORDER BY id LIMIT ?", {{limit}})));
}

utils::Result<std::vector<Task>> Task::ListAll() {
  return AttachNodes(Select(TaskTable(), Where(), " ORDER BY id DESC"));
}

utils::Result<std::vector<Task>> Task::GetDependencyTaskList(const std::string& ids) {
  if (ids.empty()) return std::vector<Task>();
  Args values;
  std::string marks;
  for (auto& piece : utils::Split(ids, ',')) {
    // "3,8" gives the marks "?, ?" and two bound values, so the ids themselves do not enter the
    // SQL text.
    marks += marks.empty() ? "?" : ", ?";
    values.push_back({std::move(piece)});
  }
  Where w;
  // The "t" prefix relies on the alias given to Select below. Status is not tested, so disabled
  // children are returned too.
  w.And("t.level = ?", {{int64_t{TaskLevelChild}}}).And("t.id IN (" + marks + ")", std::move(values));
  return AttachNodes(AttachInstances(Select(TaskTable(), w, "", {}, "t")));
}

}  // namespace models
