// PostgreSQL backups through the client tools of a version that can read the server: pg_dump in
// custom format per database, pg_dumpall --globals-only once per run, pg_restore --list as the
// check. The password reaches the tools only through a password file in a private folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/base/utils/context.h"
#include "internal/base/utils/status.h"
#include "internal/engine/dbutil/naming.h"
#include "internal/connections/sqldriver/postgres.h"
#include "internal/store/dhost.h"

namespace dbutil {

// Where Debian installs each major version's client tools, side by side: <root>/<major>/bin.
inline constexpr const char* kPgClientRoot = "/usr/lib/postgresql";

// The bin folder below `root` of the newest client that has pg_dump, when its major version is at
// least the server's (server_version as libpq reads it: 150018 for 15.18). When it is not, the
// error names the server's version and the newest client found.
utils::Result<std::string> PgClientFolder(const std::string& root, int server_version,
                                          const std::string& server_version_text);

// A password file of mode 0600 for the client tools, alone in a folder of mode 0700 made below
// `parent` (empty: the system's temporary folder); both removed when it is destroyed.
class PgPassFile {
 public:
  static utils::Result<std::unique_ptr<PgPassFile>> Create(const std::string& parent,
                                                           const sqldriver::PgTarget& target);
  ~PgPassFile();
  PgPassFile(const PgPassFile&) = delete;
  PgPassFile& operator=(const PgPassFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  PgPassFile() = default;
  std::string folder_;
  std::string path_;
};

// What the run's tools need: the connection settings, the folder of the matching tools and the
// password file. Made once per run and instance.
struct PgClient {
  sqldriver::PgTarget target;  // its database is set per tool run
  std::string bin;
  std::unique_ptr<PgPassFile> passfile;
};

// Connects to the instance (its connect time-out and sslmode), reads the server's version, picks
// the tools below `client_root` and writes the password file below `secrets_parent`. A refused
// login is kAuth, an unanswered server kIo, a server newer than every client kNotFound; each
// error names the instance.
utils::Result<PgClient> PreparePgClient(const models::DHost& host, const std::string& client_root,
                                        const std::string& secrets_parent);

// The tool's arguments after its path: -Fc -f <file> -d <conninfo of dbname with the passfile>.
std::vector<std::string> PgDumpArgs(const PgClient& client, const std::string& dbname, const std::string& file);

// Dumps one database in custom format into `file` (written under a partial name that becomes
// `file` only when the dump succeeded and, with `verify`, pg_restore --list read its table of
// contents), printing the outcome line. A failure names the database and carries the tool's text;
// when the job ends first the tool is stopped and the error is kJobEndedText.
utils::Status DumpPostgres(const utils::Context& ctx, const PgClient& client, const std::string& dbname,
                           const std::string& file, bool verify);

// The cluster's roles and tablespaces (pg_dumpall --globals-only) into `file`, mode 0600 from its
// first byte: it holds the roles' password hashes.
utils::Status DumpPostgresGlobals(const utils::Context& ctx, const PgClient& client, const std::string& file);

}  // namespace dbutil
