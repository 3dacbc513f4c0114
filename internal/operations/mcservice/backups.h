// The catalogue of backups as the console and kelvarctl show it: which backups there are, newest
// first, and where each one's copies lie.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/store/catalogue.h"

namespace mcservice {

utils::Result<std::vector<models::Backup>> ListBackups(const models::BackupFilter& filter);
// kNotFound for an id the catalogue does not know, or one whose copies are all gone.
utils::Result<models::Backup> FindBackup(int64_t id);
// "mysql", "sqlserver", "postgresql"; "unknown" for any other kind.
std::string BackupKindName(int64_t database_type);

}  // namespace mcservice
