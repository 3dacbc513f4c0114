/*
 * Builds a user record with IsAdmin set to 1 and returns only the status of its creation, not the
 * id.
 */
#include "internal/operations/routers/install/install.h"

#include "internal/store/users.h"

namespace routers::install {

utils::Status CreateAdminUser(const std::string& name, const std::string& password, const std::string& email) {
  models::User u;
  u.Name = name;
  u.Password = password;
  u.Email = email;
  u.IsAdmin = 1;
  return u.Create().status();
}

}  // namespace routers::install
