/*
 * Stores the console's tasks and lists, deletes, enables and disables them. A store takes one
 * path: the name, the nodes, the retry limits and the schedule are checked first, then the row is
 * written, and the node links come last because a new task has no id before its row exists. The
 * schedule check leans on the service parser and asks it for the next run after a given moment.
 * Store failures are mostly logged with their cause and reach the form as a short message.
 */
#include "internal/operations/routers/task/task.h"

#include "internal/base/cron/cron.h"
#include "internal/base/utils/utils.h"
#include "internal/operations/routers/node/node.h"
#include "internal/operations/routers/routes/routes.h"

namespace routers::task {
namespace {

constexpr const char* kSubject = "任务";
constexpr int kMaxRetryTimes = 10;
constexpr int kMaxRetryInterval = 3600;

// The expression without a seventh field of years, or empty when it has none.
std::string WithoutYears(const std::string& spec) {
  std::vector<std::string> fields;
  // Empty pieces are dropped, so doubled blanks between fields do not raise the count.
  for (const auto& f : utils::Split(std::string(utils::TrimSpace(spec)), ' '))
    if (!f.empty()) fields.push_back(f);
  if (fields.size() != 7) return "";
  std::string out;
  // "0 0 3 1 1 * 2020" becomes "0 0 3 1 1 *".
  for (size_t i = 0; i < 6; ++i) out += (i ? " " : "") + fields[i];
  return out;
}

// The stored expression of a task, empty when it cannot be read.
std::string StoredSpec(int64_t id) {
  auto stored = models::Task::Detail(id);
  // An unreadable task gives an empty string, which differs from a submitted expression, so
  // UIStore then runs the full schedule check.
  return stored.ok() && stored->Id == id ? stored->Spec : "";
}

}  // namespace

utils::Status CheckSchedule(const std::string& spec, std::chrono::system_clock::time_point now) {
  auto schedule = service::ParseExpression(spec);
  if (!schedule.ok()) return utils::Status::Invalid(routes::kCronRejected);
  // A default TimePoint from Next means that no run follows.
  if ((*schedule)->Next(now) != service::TimePoint{}) return utils::Status::Ok();
  // A run on named years that would fire without them: the date has passed.
  if (const std::string undated = WithoutYears(spec); !undated.empty()) {
    auto every_year = service::ParseExpression(undated);
    if (every_year.ok() && (*every_year)->Next(now) != service::TimePoint{})
      return utils::Status::Invalid(routes::kScheduleDatePassed);
  }
  return utils::Status::Invalid(routes::kScheduleNeverRuns);
}

std::vector<models::Task> UIAll() {
  auto all = models::Task::ListAll();
  if (!all.ok()) {
    logger::Errorf("%s#列表读取失败#%s", kSubject, all.message());
    return {};
  }
  return std::move(all).value();
}

utils::Result<int64_t> UIStore(const Form& form) {
  models::Task probe;
  auto taken = probe.NameExist(form.Name, form.Id);
  if (!taken.ok()) return routes::Fail(routes::kOperationFailed, kSubject, "名称检查", taken.message());
  if (*taken) return utils::Status::Error(routes::kTaskNameExists);

  // An absent list and an empty one differ: without a list the links stay untouched, while an
  // empty one passes this loop and still goes to SetTaskNodes.
  if (form.NodeIds) {
    for (int64_t id : *form.NodeIds)
      if (auto n = node::UIInfo(id); !n.ok()) return n.status();
  }

  models::Task t;
  t.Name = form.Name;
  t.Protocol = form.Protocol;
  t.Command = std::string(utils::TrimSpace(form.Command));
  t.HttpMethod = form.HttpMethod;
  t.Timeout = form.Timeout;
  t.Tag = form.Tag;
  t.Remark = form.Remark;
  t.Multi = form.Multi == 1 ? 1 : 0;
  t.RetryTimes = form.RetryTimes;
  t.RetryInterval = form.RetryInterval;
  // The form counts one higher than the row: 2 is stored as 1, which asks for a notification after
  // a failure.
  t.NotifyStatus = form.NotifyStatus - 1;
  t.NotifyType = form.NotifyType - 1;
  t.NotifyReceiverId = form.NotifyReceiverId;
  t.NotifyKeyword = form.NotifyKeyword;
  t.Spec = form.Spec;
  t.Level = form.Level;
  t.DhostId = form.DhostId;
  t.TaskType = form.TaskType;
  t.DateType = form.DateType;
  t.BakData = models::EncodeBakData(form.BakData);
  t.SqlText = form.SqlText;

  if (t.RetryTimes < 0 || t.RetryTimes > kMaxRetryTimes) return utils::Status::Error(routes::kRetryTimesRange);
  if (t.RetryInterval < 0 || t.RetryInterval > kMaxRetryInterval)
    return utils::Status::Error(routes::kRetryIntervalRange);
  if (t.Level == models::TaskLevelParent) {
    // Parsing is checked even for an unchanged expression, because CheckSchedule is skipped for it
    // below.
    if (!service::ParseExpression(t.Spec).ok()) return utils::Status::Error(routes::kCronRejected);
    // A stored expression that has run its course stays editable; a new one must still run.
    if (form.Id == 0 || StoredSpec(form.Id) != t.Spec) {
      if (auto st = CheckSchedule(t.Spec, std::chrono::system_clock::now()); !st.ok()) return st;
    }
  } else {
    // A child task is started by its parent, so its own expression is dropped and never checked.
    t.DependencyTaskId.clear();
    t.Spec.clear();
  }

  int64_t id = form.Id;
  if (id != 0) {
    // Updated turns an update that matched no row into an error, so saving a task that is gone
    // does not look like a success.
    if (auto st = routes::Updated(t.UpdateRecord(form.Id), form.Id); !st.ok())
      return routes::Fail(routes::kTaskSaveFailed, kSubject, "保存", st.message());
  } else {
    t.Status = models::Enabled;
    auto created = t.Create();
    if (!created.ok()) return routes::Fail(routes::kTaskSaveFailed, kSubject, "保存", created.message());
    id = *created;
  }
  if (form.NodeIds) {
    if (auto st = models::SetTaskNodes(id, *form.NodeIds); !st.ok())
      return routes::Fail(routes::kTaskSaveFailed, kSubject, "保存节点", st.message());
  }
  return id;
}

utils::Status UIRemove(int64_t id) {
  models::Task t;
  if (auto rows = t.Delete(id); !rows.ok()) return routes::Fail(routes::kOperationFailed, kSubject, "删除", rows.message());
  return utils::Status::Ok();
}

utils::Status UIEnable(int64_t id) { return UIchangeStatus(id, models::Enabled); }
utils::Status UIDisable(int64_t id) { return UIchangeStatus(id, models::Disabled); }

// Names only the status column, so switching a task on or off leaves its other settings alone.
utils::Status UIchangeStatus(int64_t id, int status) {
  models::Task t;
  return t.Update(id, {{"status", int64_t{status}}}).status();
}

}  // namespace routers::task
