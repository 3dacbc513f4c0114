// The database instances in the store as both front ends read and change them, and the databases
// an instance's server lists. Every failure's text is the message shown to the user.
#pragma once

#include <cstdint>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/connections/database/database.h"
#include "internal/store/dhost.h"

namespace mcservice {

using DatabaseInfo = routers::database::DatabaseInfo;

std::vector<models::DHost> AllInstances();
utils::Result<models::DHost> LoadInstance(int64_t id);
// Adds (id 0) or changes an instance; a change with an empty password keeps the stored one.
utils::Result<int64_t> SaveInstance(const models::DHost& form);
// An instance that tasks use is refused, naming them.
utils::Status DeleteInstance(int64_t id);
// selection: 1 all databases, 2 without the system databases, 3 chosen ones (all listed).
utils::Result<std::vector<DatabaseInfo>> ListDatabases(int64_t instance_id, int selection);

}  // namespace mcservice
