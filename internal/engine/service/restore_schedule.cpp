/*
 * Turns stored restore-test plans into cron entries, one per task, named by the task id. Start
 * enters the stored plans before it lets the scheduler fire, and starts it even when the plans
 * could not be read. Reload reads one plan again and goes through the same Enter, which replaces
 * or removes the entry. A firing runs the job kept in its entry, which hands the task id to the
 * start callback.
 */
#include "internal/engine/service/restore_schedule.h"

#include <cstdio>

#include "internal/base/logger/logger.h"
#include "internal/base/utils/format.h"

namespace service {

std::string RestoreTestExpression(const models::RestoreTestPlan& plan) {
  int hour = -1, minute = -1;
  if (plan.Time.size() != 5 || std::sscanf(plan.Time.c_str(), "%2d:%2d", &hour, &minute) != 2 || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59) {
    return "";
  }
  switch (plan.Kind) {
    case models::RestoreTestWeekly:
      if (plan.Day < 0 || plan.Day > 6) return "";
      // The minute goes before the hour: day 1 at "03:30" becomes "0 30 3 * * 1".
      return utils::Sprintf("0 %d %d * * %d", minute, hour, plan.Day);
    case models::RestoreTestMonthly:
      if (plan.Day < 1 || plan.Day > 31) return "";
      return utils::Sprintf("0 %d %d %d * *", minute, hour, plan.Day);
  }
  return "";
}

RestoreTestSchedule::RestoreTestSchedule(Clock& clock, std::function<void(int64_t task_id)> start)
    : start_(std::move(start)), cron_(clock, [](Cron::Firing firing) { firing.job(); }) {}

void RestoreTestSchedule::Start() {
  auto plans = models::ListRestoreTestPlans();
  if (!plans.ok()) {
    logger::Errorf("还原校验#读取设置失败#%s", plans.message());
  } else {
    for (const models::RestoreTestPlan& plan : *plans) Enter(plan);
  }
  cron_.Start();
}

void RestoreTestSchedule::Enter(const models::RestoreTestPlan& plan) {
  const std::string name = std::to_string(plan.TaskId);
  const std::string expression = RestoreTestExpression(plan);
  if (expression.empty()) {
    // A plan without an expression must also drop the entry of an earlier setting, or that one
    // would go on firing.
    cron_.Remove(name);
    return;
  }
  const int64_t task_id = plan.TaskId;
  if (auto st = cron_.Replace(name, expression, [this, task_id] { start_(task_id); }); !st.ok())
    logger::Errorf("还原校验#计划无效#任务ID-%d#%s#%s", task_id, expression, st.message());
}

void RestoreTestSchedule::Reload(int64_t task_id) {
  auto plan = models::FindRestoreTestPlan(task_id);
  // A failed read leaves the task's entry, if it has one, as it was.
  if (!plan.ok()) {
    logger::Errorf("还原校验#读取设置失败#任务ID-%d#%s", task_id, plan.message());
    return;
  }
  Enter(*plan);
}

void RestoreTestSchedule::Remove(int64_t task_id) { cron_.Remove(std::to_string(task_id)); }

std::optional<TimePoint> RestoreTestSchedule::NextRun(int64_t task_id) const {
  return cron_.NextRun(std::to_string(task_id));
}

}  // namespace service
