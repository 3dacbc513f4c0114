/*
 * Judges a task form before it is saved. The checks hand back a refusal, or an empty or Ok result
 * when the form passes, and none of them alters the form. Some look only at the values they are
 * given; the instance check also loads the stored instance, and the warning goes on to ask for
 * that instance's databases. The warning is worded for a task that is kept although its backups
 * would fail.
 */
#include "internal/operations/mcservice/taskchecks.h"

#include <algorithm>

#include "internal/base/utils/format.h"
#include "internal/base/utils/utils.h"
#include "internal/operations/mcservice/instances.h"
#include "internal/store/bakdata.h"

namespace mcservice {
namespace {

bool OnInstance(const TaskForm& f) { return f.Protocol == models::TaskDataBase || f.Protocol == models::TaskDoSql; }

}  // namespace

std::optional<std::string> CheckTaskEssentials(const std::string& name, bool kind_chosen, bool instance_missing) {
  if (utils::TrimSpace(name).empty()) return "任务名称不能为空！";
  if (!kind_chosen) return "请选择执行模式！";
  if (instance_missing) return "请选择实例！";
  return std::nullopt;
}

std::optional<std::string> CheckTaskDatabases(const TaskForm& form) {
  if (form.Protocol != models::TaskDataBase) return std::nullopt;
  const auto& sel = form.BakData;
  // Selection 0 or an unknown code matches none of the three and is refused, as is the listed mode
  // with an empty name list.
  const bool chosen = sel.DBType == models::BakAllDatabases || sel.DBType == models::BakUserDatabases ||
                      (sel.DBType == models::BakListedDatabases && !sel.DBnames.empty());
  if (!chosen) return kNoDatabaseChosen;
  return std::nullopt;
}

utils::Status CheckTaskInstance(const TaskForm& form) {
  // Id 0 is left to CheckTaskEssentials, which has its own message for an instance not chosen.
  if (!OnInstance(form) || form.DhostId <= 0) return utils::Status::Ok();
  if (auto host = LoadInstance(form.DhostId); !host.ok())
    return utils::Status::NotFound(utils::Sprintf("实例 %d 不存在", form.DhostId));
  return utils::Status::Ok();
}

utils::Status CheckTaskSchedule(const TaskForm& form, std::chrono::system_clock::time_point now) {
  if (form.Level != models::TaskLevelParent) return utils::Status::Ok();
  return routers::task::CheckSchedule(form.Spec, now);
}

std::optional<std::string> UnlistedDatabasesWarning(const TaskForm& form) {
  if (form.Protocol != models::TaskDataBase || form.BakData.DBType != models::BakListedDatabases) return std::nullopt;
  auto host = LoadInstance(form.DhostId);
  // The id stands in for the name, so the message still identifies an instance whose record cannot
  // be loaded.
  const std::string name = host.ok() ? host->Name : std::to_string(form.DhostId);
  auto listed = ListDatabases(form.DhostId, models::BakAllDatabases);
  if (!listed.ok())
    return utils::Sprintf("无法读取实例 %s 的数据库列表，未能确认所选数据库是否存在：%s", name, listed.message());
  std::string missing;
  for (const auto& wanted : form.BakData.DBnames) {
    // Exact comparison: "Shop" counts as missing when the server lists "shop".
    const bool there = std::any_of(listed->begin(), listed->end(), [&](const DatabaseInfo& d) { return d.Dbname == wanted; });
    if (!there) missing += (missing.empty() ? "" : "、") + wanted;
  }
  if (missing.empty()) return std::nullopt;
  return utils::Sprintf("实例 %s 上没有这些数据库：%s，备份时会失败", name, missing);
}

}  // namespace mcservice
