/*
 * Stores user accounts and console hosts by handing records and their table descriptions to shared
 * insert, update and list helpers. CreateFirstAdmin counts before it inserts and again if the
 * insert fails, so success means that the account exists, whoever made it.
 */
#include "internal/store/users.h"

#include "internal/base/utils/utils.h"
#include "internal/store/schema.h"

namespace models {
namespace {

constexpr size_t kSaltLength = 6;
constexpr const char* kFirstAdminName = "admin";

}  // namespace

utils::Result<int64_t> User::Create() {
  if (Password.empty()) return utils::Status::Error("insert into user: an empty password is refused for " + Name);
  Status = 1;
  Salt = utils::RandString(kSaltLength);
  // The hash replaces the plain text in the record itself, so a second Create on the same object
  // would hash the hash.
  Password = utils::Md5(Password + Salt);
  return Insert(UserTable(), this);
}

utils::Result<int64_t> CliHost::Create() { return Insert(CliHostTable(), this); }

utils::Result<int64_t> CliHost::UpdateRecord(int64_t id) { return UpdateColumns(CliHostTable(), *this, id, {"ip", "alias", "port"}); }

utils::Result<std::vector<CliHost>> CliHost::List(const CommonMap& params) {
  return ListPage(CliHostTable(), &Base, params, Where());
}

// Both programs call this at every start, possibly at the same moment: an existing "admin",
// or one that the other program stored first, is success.
utils::Status CreateFirstAdmin(const std::string& password) {
  const Where named = Where().And("name = ?", {{std::string(kFirstAdminName)}});
  auto n = Count(UserTable().def(), named);
  if (!n.ok()) return n.status();
  if (*n > 0) return utils::Status::Ok();
  if (password.empty())
    return utils::Status::Error("create the first administrator: no initial password is configured");
  User admin;
  admin.Name = kFirstAdminName;
  admin.IsAdmin = 1;
  admin.Password = password;
  auto id = admin.Create();
  if (id.ok()) return utils::Status::Ok();
  // Another process may have inserted between the first count and this insert. If the name is
  // still absent, the insert's own error is returned.
  auto again = Count(UserTable().def(), named);
  if (again.ok() && *again > 0) return utils::Status::Ok();
  return id.status();
}

}  // namespace models
