// The console's start-up account: the first administrator, made under the same rule as the
// engine's (never without a password).
#pragma once

#include <string>

#include "internal/base/utils/status.h"

namespace routers::install {

// Creates the administrator with that name, password and e-mail through the user record, which
// refuses an empty password; a name or e-mail that is taken is the store's error.
utils::Status CreateAdminUser(const std::string& name, const std::string& password, const std::string& email);

}  // namespace routers::install
