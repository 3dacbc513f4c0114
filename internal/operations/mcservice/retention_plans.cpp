/*
 * Gathers the tasks asked for, one by id or every database task in the store, and makes a plan for
 * each at the same `now`. The first error ends the whole call, so a partial list is never
 * returned.
 */
#include "internal/operations/mcservice/retention_plans.h"

#include "internal/base/utils/format.h"
#include "internal/store/task.h"

namespace mcservice {

utils::Result<std::vector<retention::Plan>> RetentionPlans(int64_t task_id, retention::TimePoint now) {
  std::vector<models::Task> tasks;
  if (task_id > 0) {
    auto t = models::Task::Detail(task_id);
    if (!t.ok()) return t.status();
    // A read that went through can still have found nothing: Id 0 means no such task.
    if (t->Id == 0) return utils::Status::Error(utils::Sprintf("任务 %d 不存在", task_id));
    tasks.push_back(*t);
  } else {
    auto all = models::Task::ListAll();
    if (!all.ok()) return all.status();
    for (auto& t : *all)
      if (t.Protocol == models::TaskDataBase) tasks.push_back(std::move(t));
  }
  std::vector<retention::Plan> plans;
  for (const auto& t : tasks) {
    auto plan = retention::MakePlan(t, now);
    if (!plan.ok()) return plan.status();
    plans.push_back(std::move(*plan));
  }
  return plans;
}

}  // namespace mcservice
