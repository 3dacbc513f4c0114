/*
 * Handles the PostgreSQL side of a restore in two ways: short libpq connections that look at the
 * target and create or drop a database, and a pg_restore child process that loads the dump.
 * Statements about whole databases run while connected to "postgres", because the target may not
 * exist yet and a session cannot drop the database it is connected to. The load needs its database
 * in place, so a caller reads the target, creates it when missing, and then starts the load.
 */
#include "internal/engine/restore/pg_restore.h"

#include <algorithm>
#include <thread>

#include "internal/base/logger/logger.h"
#include "internal/base/utils/format.h"
#include "internal/base/utils/utils.h"
#include "internal/engine/dbutil/dump_tool.h"
#include "internal/engine/dbutil/pg_dump.h"
#include "internal/connections/sqldriver/postgres.h"

namespace restore {
namespace {

// pg_restore's parallel jobs: enough to keep a small server busy without crowding the engine.
constexpr unsigned kMaxJobs = 4;

// "name" with every double quote doubled.
std::string QuotedIdentifier(const std::string& name) {
  // The name a"b comes out as "a""b", so a quote inside it cannot end the identifier early.
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

utils::Result<std::unique_ptr<sqldriver::PgConn>> Open(const models::DHost& host, const std::string& database) {
  auto target = sqldriver::PgTargetOf(host, database);
  if (!target.ok()) return target.status();
  return sqldriver::OpenPostgres(*target);
}

utils::Status Exec(const models::DHost& host, const std::string& sql) {
  auto conn = Open(host, "postgres");
  if (!conn.ok()) return conn.status();
  // Sent alone, because PostgreSQL refuses CREATE DATABASE and DROP DATABASE inside a transaction
  // block.
  auto done = (*conn)->Query(sql);
  if (!done.ok()) return done.status().WithMessage(utils::Sprintf("%s on %s failed: %s", sql, host.Name, done.message()));
  return utils::Status::Ok();
}

}  // namespace

utils::Result<PgTargetState> ReadPgTarget(const models::DHost& host, const std::string& database) {
  auto conn = Open(host, "postgres");
  if (!conn.ok()) return conn.status();
  auto found = (*conn)->Query("SELECT count(*) FROM pg_database WHERE datname = $1", {database});
  if (!found.ok()) return found.status();
  PgTargetState state;
  // The count arrives as text, so "0" means no such database.
  state.exists = !found->empty() && (*found)[0][0] != "0";
  if (!state.exists) return state;
  // pg_class describes the connected database only, hence a second connection, made once the
  // target is known to exist.
  auto in_db = Open(host, database);
  if (!in_db.ok()) return in_db.status();
  // Views and materialized views count as well as tables, and a partitioned table with two
  // partitions counts as 3.
  auto tables = (*in_db)->Query(
      "SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
      "WHERE c.relkind IN ('r', 'p', 'v', 'm') AND n.nspname NOT IN ('pg_catalog', 'information_schema') "
      "AND n.nspname NOT LIKE 'pg_toast%'");
  if (!tables.ok()) return tables.status();
  state.tables = std::stoll(tables->at(0).at(0).value_or("0"));
  return state;
}

utils::Status CreatePgDatabase(const models::DHost& host, const std::string& database) {
  // An identifier cannot be sent as a bound parameter like $1, so the quoted name becomes part of
  // the statement.
  return Exec(host, "CREATE DATABASE " + QuotedIdentifier(database));
}

utils::Status DropPgDatabase(const models::DHost& host, const std::string& database) {
  return Exec(host, "DROP DATABASE " + QuotedIdentifier(database));
}

std::vector<std::string> PgRestoreArgs(const std::string& conninfo, int jobs, const PgRestoreOptions& options,
                                       const std::string& dump) {
  // Without --exit-on-error pg_restore carries on past failed statements and leaves a partly
  // loaded database.
  std::vector<std::string> args = {"-d", conninfo, "-j", std::to_string(jobs), "--exit-on-error"};
  if (options.clean) {
    // pg_restore accepts --if-exists only together with --clean.
    args.push_back("--clean");
    args.push_back("--if-exists");
  }
  if (options.foreign) {
    args.push_back("--no-owner");
    args.push_back("--no-privileges");
  }
  args.push_back(dump);
  return args;
}

utils::Status RestorePostgresDump(const utils::Context& ctx, const std::string& dump, const models::DHost& host,
                                  const std::string& database, const PgRestoreOptions& options) {
  auto client = dbutil::PreparePgClient(host, options.client_root, options.secrets_parent);
  if (!client.ok()) return client.status();
  sqldriver::PgTarget target = client->target;
  target.database = database;
  // hardware_concurrency may return 0 when the count is unknown, which becomes 1 job; 2 cores give
  // 2 jobs and 16 give 4.
  const int jobs = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxJobs));
  std::vector<std::string> argv =
      PgRestoreArgs(sqldriver::Conninfo(target, client->passfile->path()), jobs, options, dump);
  argv.insert(argv.begin(), client->bin + "/pg_restore");
  logger::Infof("pg_restore of %s into %s on instance %s started (%d jobs)", dump, database, host.Name, jobs);
  const dbutil::DumpOutcome r = dbutil::RunDumpTool(ctx, std::move(argv), dbutil::EnvironmentWithout({"PG"}),
                                                    "the restore of " + database, "");
  // Looked at before the other results, so that a requested stop is reported as a cancellation and
  // not as a tool failure.
  if (r.stopped) return utils::Status::Cancelled("还原已按要求停止");
  if (r.ok) return utils::Status::Ok();
  return utils::Status::Error(utils::Sprintf("pg_restore into %s on instance %s failed: %s: %s", database, host.Name,
                                             r.error, utils::TrimSpace(r.output)));
}

}  // namespace restore
