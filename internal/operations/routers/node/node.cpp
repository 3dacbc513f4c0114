/*
 * Turns node forms into store records and back. A form is copied field by field into a fresh
 * record, its name and port are checked before the store is asked about the address, and its Id
 * then picks update or create. Store failures go to the log with their cause, while the form gets
 * a fixed message.
 */
#include "internal/operations/routers/node/node.h"

#include "internal/base/utils/utils.h"
#include "internal/operations/routers/routes/routes.h"

namespace routers::node {
namespace {

constexpr const char* kSubject = "节点";
constexpr int64_t kMaxPort = 65535;

}  // namespace

std::vector<models::Node> UIAll() { return routes::ListAll<models::Node>(kSubject); }

utils::Result<models::Node> UIInfo(int64_t id) {
  models::Node n;
  if (auto st = n.Find(id); !st.ok()) return routes::Fail(kNodeNotExist, kSubject, "读取", st.message());
  // An ok status alone is not a hit: the record must carry the id asked for, and 0 or less is
  // refused even if it equals a blank record's Id.
  if (id <= 0 || n.Id != id) return utils::Status::Error(kNodeNotExist);
  return n;
}

utils::Result<int64_t> UIStore(const models::Node& form) {
  models::Node n;
  n.Id = form.Id;
  n.Name = std::string(utils::TrimSpace(form.Name));
  n.Port = form.Port;
  n.Alias = form.Alias;
  n.Remark = form.Remark;
  if (n.Name.empty()) return utils::Status::Error(kNodeNameEmpty);
  if (n.Port < 1 || n.Port > kMaxPort) return utils::Status::Error(kNodePortRange);
  // The node's own id goes along, so that saving it with its address unchanged is no clash with
  // itself.
  auto taken = n.AddressExists(n.Name, n.Port, n.Id);
  if (!taken.ok()) return routes::Fail(routes::kOperationFailed, kSubject, "地址检查", taken.message());
  if (*taken) return utils::Status::Error(kNodeExists);
  if (n.Id > 0) {
    auto rows = n.UpdateRecord(n.Id);
    if (!rows.ok()) return routes::Fail(routes::kSaveFailed, kSubject, "保存", rows.message());
    // No row changed means there is no such node to update, so its id is not returned as saved.
    if (*rows == 0) return utils::Status::Error(kNodeNotExist);
    return n.Id;
  }
  auto id = n.Create();
  if (!id.ok()) return routes::Fail(routes::kSaveFailed, kSubject, "保存", id.message());
  return id;
}

utils::Status UIRemove(int64_t id) {
  if (id <= 0) return utils::Status::Error(routes::kParamError);
  auto rows = models::Node().Delete(id);
  if (!rows.ok()) return routes::Fail(routes::kOperationFailed, kSubject, "删除", rows.message());
  if (*rows == 0) return utils::Status::Error(kNodeNotExist);
  return utils::Status::Ok();
}

}  // namespace routers::node
