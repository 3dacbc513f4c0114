/*
 * Supplies the error handling and usage checks that the console's routes share. Failures are
 * logged in full and shortened for the form, and the task lookups give the names that InUse puts
 * into its refusal to delete.
 */
#include "internal/operations/routers/routes/routes.h"

#include "internal/store/destinations.h"
#include "internal/store/task.h"

namespace routers::routes {

// The cause goes only to the log; the returned status carries just the message.
utils::Status Fail(const char* message, std::string_view subject, std::string_view step, const std::string& cause) {
  logger::Errorf("%s#%s失败#%s", subject, step, cause);
  return utils::Status::Error(message);
}

utils::Status Updated(const utils::Result<int64_t>& rows, int64_t id) {
  if (!rows.ok()) return rows.status();
  // An update that succeeds but touches no row becomes an error, so a missing id is not taken for
  // a save.
  if (*rows == 0) return utils::Status::Error(utils::Sprintf("no record with id %d", id));
  return utils::Status::Ok();
}

utils::Result<std::vector<std::string>> TasksOnInstance(int64_t host_id) {
  auto tasks = models::Task::ListAll();
  if (!tasks.ok()) return tasks.status();
  std::vector<std::string> names;
  for (const auto& t : *tasks)
    if (t.DhostId == host_id) names.push_back(t.Name);
  return names;
}

utils::Result<std::vector<std::string>> TasksSendingTo(int kind, int64_t entry_id) {
  auto links = models::ControlCenter().List({});
  if (!links.ok()) return links.status();
  auto tasks = models::Task::ListAll();
  if (!tasks.ok()) return tasks.status();
  std::vector<std::string> names;
  for (const auto& t : *tasks) {
    for (const auto& l : *links) {
      if (l.TaskId == t.Id && l.Type == kind && l.DestinationId == entry_id) {
        names.push_back(t.Name);
        // One matching link is enough; stopping here keeps a task with several links to the entry
        // from being named twice.
        break;
      }
    }
  }
  return names;
}

utils::Status InUse(std::string_view subject, const std::string& name, const std::vector<std::string>& tasks) {
  std::string list;
  // The separator is added from the second name on: tasks a and b give “a”、“b”.
  for (const auto& t : tasks) list += (list.empty() ? "“" : "、“") + t + "”";
  return utils::Status::Refused(
      utils::Sprintf("不能删除%s“%s”：任务%s在使用它，请先修改或删除这些任务", subject, name, list));
}

}  // namespace routers::routes
