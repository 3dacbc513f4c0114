/*
 * Keeps the links of a task to its destinations, going through the link record for writes and the
 * shared route helpers for lists, deletes and messages. A save first asks the store whether the
 * same link exists and writes only when it does not.
 */
#include "internal/operations/routers/controlcenter/controlcenter.h"

#include "internal/operations/routers/routes/routes.h"

namespace routers::controlcenter {
namespace {
constexpr const char* kSubject = "备份目标";
}  // namespace

std::vector<models::ControlCenter> UIAll(int64_t task_id) {
  return routes::ListAll<models::ControlCenter>(kSubject, {{"Xid", int64_t{task_id}}});
}

utils::Result<int64_t> UIStore(const ControlCenterForm& form) {
  models::ControlCenter c;
  // Runs ahead of the branch on Id, so updates pass through it too; a failed lookup stops the save
  // and is not read as "no duplicate".
  auto exists = c.CenterTargetExists(form.TaskId, form.Type, form.DestinationId);
  if (!exists.ok()) return routes::Fail(routes::kOperationFailed, kSubject, "重复检查", exists.message());
  if (*exists) return utils::Status::Error(routes::kLinkExists);
  c.TaskId = form.TaskId;
  c.Type = form.Type;
  c.DestinationId = form.DestinationId;
  if (form.Id > 0) {
    if (auto st = routes::Updated(c.UpdateRecord(form.Id), form.Id); !st.ok())
      return routes::Fail(routes::kSaveFailed, kSubject, "保存", st.message());
    return int64_t{form.Id};
  }
  auto id = c.Create();
  if (!id.ok()) return routes::Fail(routes::kSaveFailed, kSubject, "保存", id.message());
  return id;
}

utils::Status UIRemove(int64_t id) { return routes::Remove<models::ControlCenter>(id, kSubject); }

}  // namespace routers::controlcenter
