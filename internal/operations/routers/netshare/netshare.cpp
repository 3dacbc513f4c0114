/*
 * Handles network share destinations: lists drop the password, saves build a record from the form,
 * and deletes supply the lookup of tasks sending to the share. A connection test needs no saved
 * record, since typed values can go straight to the connection.
 */
#include "internal/operations/routers/netshare/netshare.h"

#include "internal/base/utils/utils.h"
#include "internal/engine/destinations/stored.h"
#include "internal/operations/routers/routes/routes.h"

namespace routers::netshare {
namespace {
constexpr const char* kSubject = "网络共享";
}  // namespace

std::vector<models::NetShare> UIAll() {
  auto all = routes::ListAll<models::NetShare>(kSubject);
  for (auto& s : all) s.Pass.clear();
  return all;
}

utils::Result<models::NetShare> UIInfo(int64_t id) { return routes::Lookup<models::NetShare>(id, kSubject); }

utils::Result<int64_t> UIStore(const NetShareForm& form) {
  // Members not set below keep the record's defaults.
  models::NetShare s;
  s.Id = form.Id;
  s.Name = std::string(utils::TrimSpace(form.Name));
  s.Host = form.Host;
  s.User = form.User;
  s.Pass = form.Pass;
  return routes::StoreNamed(std::move(s), kSubject);
}

utils::Status UIRemove(int64_t id) {
  return routes::RemoveUnused<models::NetShare>(
      id, kSubject, [](int64_t entry) { return routes::TasksSendingTo(models::DestNetShare, entry); });
}

utils::Status UITest(const NetShareForm& form) {
  // Built directly from the form, so host, user and password are used exactly as typed; the stored
  // branch below ignores them and converts the record with ConnectionOf.
  if (form.Id == 0) return destinations::NetworkShare({"", form.Host, form.User, form.Pass})->Test();
  auto stored = routes::Lookup<models::NetShare>(form.Id, kSubject, routes::kNetShareInfoError);
  if (!stored.ok()) return stored.status();
  return destinations::NetworkShare(destinations::ConnectionOf(*stored))->Test();
}

}  // namespace routers::netshare
