/*
 * Connects the Qiniu forms to the shared route helpers, which do the lookup, the named save and
 * the guarded delete. The keys are blanked in the list but kept in the single record. A connection
 * test uses either the form's values or the stored record, never a mix of both.
 */
#include "internal/operations/routers/qiniu/qiniu.h"

#include "internal/base/utils/utils.h"
#include "internal/connections/destinations/stored.h"
#include "internal/operations/routers/routes/routes.h"

namespace routers::qiniu {
namespace {
constexpr const char* kSubject = "七牛云";
}  // namespace

std::vector<models::QiNiu> UIAll() {
  auto all = routes::ListAll<models::QiNiu>(kSubject);
  for (auto& q : all) {
    q.AccessKey.clear();
    q.SecretKey.clear();
  }
  return all;
}

utils::Result<models::QiNiu> UIInfo(int64_t id) { return routes::Lookup<models::QiNiu>(id, kSubject); }

utils::Result<int64_t> UIStore(const Form& form) {
  models::QiNiu q;
  q.Id = form.Id;
  q.Name = std::string(utils::TrimSpace(form.Name));
  q.SpaceName = form.SpaceName;
  q.AccessKey = form.AccessKey;
  q.SecretKey = form.SecretKey;
  return routes::StoreNamed(std::move(q), kSubject);
}

utils::Status UIRemove(int64_t id) {
  // The lambda tells the helper which tasks send to this entry, so that a space still in use can
  // be kept.
  return routes::RemoveUnused<models::QiNiu>(
      id, kSubject, [](int64_t entry) { return routes::TasksSendingTo(models::DestQiNiu, entry); });
}

utils::Status UITest(const Form& form) {
  if (form.Id == 0) {
    if (form.SpaceName.empty() || form.AccessKey.empty() || form.SecretKey.empty())
      return utils::Status::Error(routes::kQiNiuEmpty);
    return destinations::Bucket({"", form.SpaceName, form.AccessKey, form.SecretKey})->Test();
  }
  // With an id given, the form's other fields are ignored, so edits not yet saved have no part in
  // the test.
  auto stored = routes::Lookup<models::QiNiu>(form.Id, kSubject, routes::kQiNiuInfoError);
  if (!stored.ok()) return stored.status();
  return destinations::Bucket(destinations::ConnectionOf(*stored))->Test();
}

}  // namespace routers::qiniu
