// The console's routes for database instances: list, read, store (with the name check) and
// delete, with the messages the forms show.
#pragma once

#include <cstdint>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/store/dhost.h"

namespace routers::dhost {

// Every instance, newest first, passwords included (the engine and the editors need them); a
// store failure is logged and gives an empty list.
std::vector<models::DHost> UIAll();
// The whole record; "实例不存在" when there is none.
utils::Result<models::DHost> UIInfo(int64_t id);
// The form's Id, Name, Host, Port, Remark, Databasetype, User, Password, Database, Locate,
// Version, Sqlpath, Local, Wmode, ConnectTimeout, ExecTimeout and Sslmode; Id > 0 updates, where an empty password keeps the stored one.
// The name is checked and stored as given. Returns the id.
utils::Result<int64_t> UIStore(const models::DHost& form);
// Leaves the tasks that use the instance alone.
utils::Status UIRemove(int64_t id);

}  // namespace routers::dhost
