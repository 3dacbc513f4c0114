// PostgreSQL connections through libpq: TCP with the instance's connect time-out and sslmode, for
// the catalogue listing, connection tests and script runs; and the same connection settings as a
// conninfo string for the client tools, whose password travels in a password file only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/connections/sqldriver/driver.h"
#include "internal/store/dhost.h"

namespace sqldriver {

// The sslmode values an instance may name; an empty one means the first.
inline constexpr const char* kPgSslModes[] = {"prefer", "require", "verify-full"};
// The system's roots, checked for verify-full when set.ini names no trusted_ca_file.
inline constexpr const char* kSystemRoots = "/etc/ssl/certs/ca-certificates.crt";

// Where and how a session connects, as libpq's keywords.
struct PgTarget {
  std::string host;
  int64_t port = 5432;
  std::string user;
  std::string password;  // never part of Conninfo
  std::string database;
  int connect_timeout = 0;  // seconds; 0: 10 seconds
  std::string sslmode;      // one of kPgSslModes
  std::string ca_file;      // with verify-full
};

// The target of instance `host` in `database`: an empty sslmode is "prefer"; one that is not in
// kPgSslModes is an invalid setting naming the instance.
utils::Result<PgTarget> PgTargetOf(const models::DHost& host, const std::string& database);

// "key='value' ..." for every setting of the target but the password, plus `passfile` when not
// empty; each value quoted as libpq reads it, so no value can add a keyword.
std::string Conninfo(const PgTarget& target, const std::string& passfile);

// An open PostgreSQL session; closed when destroyed. Not shared between threads.
class PgConn {
 public:
  virtual ~PgConn() = default;
  // Runs one statement with $1, $2, ... bound to the texts and returns its rows.
  virtual utils::Result<Rows> Query(const std::string& sql, const std::vector<std::string>& params = {}) = 0;
  // The server's version number (150018 for 15.18) and its text ("15.18").
  virtual int ServerVersion() const = 0;
  virtual std::string ServerVersionText() const = 0;
};

// Connects; the error names the server, libpq's reason and the connect time-out in force. A
// refused login is kAuth, any other failure to connect kIo.
utils::Result<std::unique_ptr<PgConn>> OpenPostgres(const PgTarget& target);

// Runs `sql` (one or more statements separated by ";") as one simple query on a session of its
// own: the server runs them as one transaction unless the script controls its own, and the first
// failing statement ends it with the server's text. With exec_timeout > 0 a script still running
// after that many seconds is cancelled on the server and the error names the time-out.
utils::Status ExecPostgresScript(const PgTarget& target, int exec_timeout, const std::string& sql);

}  // namespace sqldriver
