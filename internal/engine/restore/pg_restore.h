// PostgreSQL restores: the target database read and made on the server through libpq, and a
// custom-format dump loaded into it by pg_restore (parallel jobs from the local file, the password
// through a password file only).
#pragma once

#include <string>

#include "internal/base/utils/context.h"
#include "internal/base/utils/status.h"
#include "internal/store/dhost.h"

namespace restore {

// Whether the database exists on the server, and how many tables (outside the system schemas) it holds.
struct PgTargetState {
  bool exists = false;
  int64_t tables = 0;
};
utils::Result<PgTargetState> ReadPgTarget(const models::DHost& host, const std::string& database);

// CREATE DATABASE / DROP DATABASE of `database`, its name quoted as an identifier.
utils::Status CreatePgDatabase(const models::DHost& host, const std::string& database);
utils::Status DropPgDatabase(const models::DHost& host, const std::string& database);

struct PgRestoreOptions {
  bool clean = false;     // --clean --if-exists: the dump's objects replace those of the same name
  bool foreign = false;   // another name or instance: --no-owner --no-privileges
  std::string client_root;     // below it <major>/bin holds the client tools
  std::string secrets_parent;  // where the password file's private folder is made
};

// "-d <conninfo with the passfile> -j <n> --exit-on-error" and the options' flags, then the dump.
std::vector<std::string> PgRestoreArgs(const std::string& conninfo, int jobs, const PgRestoreOptions& options,
                                       const std::string& dump);

// Loads `dump` into the existing `database`. kCancelled when ctx ended (pg_restore is stopped);
// pg_restore's own words otherwise.
utils::Status RestorePostgresDump(const utils::Context& ctx, const std::string& dump, const models::DHost& host,
                                  const std::string& database, const PgRestoreOptions& options);

}  // namespace restore
