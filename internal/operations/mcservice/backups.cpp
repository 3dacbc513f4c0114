/*
 * Reads backups from the catalogue and words the errors for display. Both lookups go through the
 * models functions of the same name and add context to a read failure.
 */
#include "internal/operations/mcservice/backups.h"

#include "internal/base/utils/format.h"
#include "internal/store/dhost.h"

namespace mcservice {

utils::Result<std::vector<models::Backup>> ListBackups(const models::BackupFilter& filter) {
  auto listed = models::ListBackups(filter);
  if (!listed.ok()) return listed.status().WithMessage("the catalogue of backups cannot be read: " + listed.message());
  return listed;
}

utils::Result<models::Backup> FindBackup(int64_t id) {
  auto found = models::FindBackup(id);
  if (!found.ok()) {
    // An unknown id passes through with its own message; other failures gain the backup's id.
    if (found.kind() == utils::ErrorKind::kNotFound) return found.status();
    return found.status().WithMessage(utils::Sprintf("backup %d cannot be read: %s", id, found.message()));
  }
  // A record without copies cannot be used, so callers get the same kind of error as for an
  // unknown id.
  if (found->Copies.empty()) {
    return utils::Status::NotFound(utils::Sprintf("backup %d has no copy left (deleted by retention or by hand)", id));
  }
  return found;
}

std::string BackupKindName(int64_t database_type) {
  switch (database_type) {
    case models::DbTypeMysql: return "mysql";
    case models::DbTypeMssql: return "sqlserver";
    case models::DbTypePostgres: return "postgresql";
    default: return "unknown";
  }
}

}  // namespace mcservice
