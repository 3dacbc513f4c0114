/*
 * Forwards each instance operation unchanged to the dhost routes, and the database listing to the
 * database module, so both front ends share the checks and messages found there.
 */
#include "internal/operations/mcservice/instances.h"

#include "internal/operations/routers/dhost/dhost.h"

namespace mcservice {

std::vector<models::DHost> AllInstances() { return routers::dhost::UIAll(); }
utils::Result<models::DHost> LoadInstance(int64_t id) { return routers::dhost::UIInfo(id); }
utils::Result<int64_t> SaveInstance(const models::DHost& form) { return routers::dhost::UIStore(form); }
utils::Status DeleteInstance(int64_t id) { return routers::dhost::UIRemove(id); }
utils::Result<std::vector<DatabaseInfo>> ListDatabases(int64_t instance_id, int selection) {
  return routers::database::GetDatabaseInfo(instance_id, selection);
}

}  // namespace mcservice
