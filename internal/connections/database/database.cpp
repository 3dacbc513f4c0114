/*
 * Lists the databases of a stored instance, whichever of three server kinds it runs. An instance
 * id is first turned into a host record, whose type then picks one of three row readers; each
 * opens its own connection, runs one query and maps the rows to DatabaseInfo. The selection code
 * narrows the list to user databases, inside the SQL for SQL Server and while reading rows for
 * MySQL and PostgreSQL. A type without a reader gives an empty list, not an error.
 */
#include "internal/connections/database/database.h"

#include <algorithm>
#include <array>

#include "internal/base/utils/format.h"
#include "internal/connections/sqldriver/mssql.h"
#include "internal/connections/sqldriver/mysql.h"
#include "internal/connections/sqldriver/postgres.h"

namespace routers::database {
namespace {

// MssqlRows reads these columns by position, so their order must not change. "Where 1=1" lets
// further conditions be appended, each starting with And.
constexpr const char* kMssqlCatalogue =
    "Select [dbid],[name] As 数据库名称,CONVERT(varchar,[crdate],120) As 创建时间,Cast([cmptlevel] AS varchar) As "
    "兼容级别,[filename] As 文件名 From master.dbo.sysdatabases Where 1=1";
// Appended directly to the catalogue query, so the leading space is needed to keep "1=1" and "And"
// apart.
constexpr const char* kMssqlSystemExclusion =
    " And [name] <> 'master' And [name] <> 'tempdb' And [name] <> 'model' And [name] <> 'msdb' And [name] <> "
    "'Northwind' And [name] <> 'pubs'";
constexpr const char* kMysqlCatalogue = "SHOW DATABASES;";
constexpr std::array<const char*, 3> kMysqlSystemDatabases = {"information_schema", "performance_schema", "mysql"};
// The templates cannot be dumped as databases of their own (template0 refuses connections), nor can
// any database that refuses them.
constexpr const char* kPostgresCatalogue =
    "SELECT datname FROM pg_database WHERE datallowconn AND datname NOT IN ('template0', 'template1') ORDER BY datname";
// The maintenance database every cluster is made with.
constexpr const char* kPostgresSystemDatabase = "postgres";

// A NULL column and a column the row does not have both become an empty string, so a query with
// fewer columns cannot cause a read past the end.
std::string Text(const sqldriver::Row& row, size_t i) { return i < row.size() && row[i] ? *row[i] : std::string(); }

std::string InstanceLabel(const models::DHost& h) { return utils::Sprintf("实例 %s (id %d) ", h.Name, h.Id); }

// Expects the catalogue's layout: the name in column 1, then creation time, compatibility level
// and file name. It takes no selection, so any filtering must already be in the SQL.
utils::Result<std::vector<DatabaseInfo>> MssqlRows(const models::DHost& h, const std::string& sql,
                                                const std::string& database) {
  sqldriver::Mssql m = sqldriver::GetMssqlDb(database, 1, h);
  MORVIK_RETURN_IF_ERROR(m.Open());
  auto rows = m.Db->Query(utils::Context::Background(), sql, {});
  // Closed before the result is checked, so the failure return below does not skip it.
  m.Close();
  if (!rows.ok()) {
    return rows.status().WithMessage(
        utils::Sprintf("无法列出%s的数据库：%s", InstanceLabel(h), rows.message()));
  }
  std::vector<DatabaseInfo> out;
  for (const auto& r : *rows) {
    // Column 0 is the database id, read and dropped.
    out.push_back(DatabaseInfo{Text(r, 1), {}, Text(r, 2), Text(r, 3), Text(r, 4), false});
  }
  return out;
}

// Only column 0 is read, as the name; the other fields keep their defaults. The filter works on
// whatever the query returned, so it applies to a caller's own SQL as well.
utils::Result<std::vector<DatabaseInfo>> MysqlRows(const models::DHost& h, const std::string& sql,
                                                const std::string& database, int selection) {
  auto conn = sqldriver::GetDbEng("mysql", h.Host, h.User, h.Password, h.Port, database, h.ConnectTimeout);
  if (!conn.ok()) {
    return conn.status().WithMessage(
        utils::Sprintf("无法列出%s的数据库：%s", InstanceLabel(h), conn.message()));
  }
  auto rows = (*conn)->Query(sql);
  if (!rows.ok()) {
    return rows.status().WithMessage(
        utils::Sprintf("无法列出%s的数据库：%s", InstanceLabel(h), rows.message()));
  }
  std::vector<DatabaseInfo> out;
  for (const auto& r : *rows) {
    const std::string name = Text(r, 0);
    // Only the user-databases selection drops names; any other value, even an unknown one, keeps
    // the full list. The comparison is exact, including case.
    if (selection == models::BakUserDatabases &&
        std::find(kMysqlSystemDatabases.begin(), kMysqlSystemDatabases.end(), name) != kMysqlSystemDatabases.end()) {
      continue;
    }
    DatabaseInfo info;
    info.Dbname = name;
    out.push_back(std::move(info));
  }
  return out;
}

// Works like MysqlRows, except that the host record must first be turned into a connection target;
// a failure there is returned with its own message, without the instance label.
utils::Result<std::vector<DatabaseInfo>> PostgresRows(const models::DHost& h, const std::string& sql,
                                                   const std::string& database, int selection) {
  auto target = sqldriver::PgTargetOf(h, database);
  if (!target.ok()) return target.status();
  auto conn = sqldriver::OpenPostgres(*target);
  if (!conn.ok()) {
    return conn.status().WithMessage(utils::Sprintf("无法列出%s的数据库：%s", InstanceLabel(h), conn.message()));
  }
  auto rows = (*conn)->Query(sql);
  if (!rows.ok()) {
    return rows.status().WithMessage(utils::Sprintf("无法列出%s的数据库：%s", InstanceLabel(h), rows.message()));
  }
  std::vector<DatabaseInfo> out;
  for (const auto& r : *rows) {
    DatabaseInfo info;
    info.Dbname = Text(r, 0);
    // The database ListDatabases connects to is also the one left out here, so it must be
    // reachable even when it is not listed.
    if (selection == models::BakUserDatabases && info.Dbname == kPostgresSystemDatabase) continue;
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace

utils::Result<models::DHost> LoadInstance(int64_t dhost_id) {
  auto host = models::DHost::Detail(dhost_id);
  if (!host.ok()) return host.status().WithMessage(utils::Sprintf("instance %d cannot be loaded: %s", dhost_id, host.message()));
  // A lookup can succeed and still carry no record; Id 0 marks that case and becomes NotFound, so
  // callers can tell it from a failed load.
  if (host->Id == 0) return utils::Status::NotFound(utils::Sprintf("instance %d does not exist", dhost_id));
  return host;
}

std::string MssqlCatalogueSql(int selection) {
  switch (selection) {
    case models::BakAllDatabases:
    // The listed selection gets the whole catalogue, the same as all databases; nothing here
    // narrows it to particular names.
    case models::BakListedDatabases:
      return kMssqlCatalogue;
    case models::BakUserDatabases:
      return std::string(kMssqlCatalogue) + kMssqlSystemExclusion;
    // An empty string means no query for this selection; ListDatabases then returns an empty list
    // without connecting.
    default:
      return "";
  }
}

utils::Result<std::vector<DatabaseInfo>> GetDatabaseInfo(int64_t dhost_id, int selection) {
  auto host = LoadInstance(dhost_id);
  if (!host.ok()) return host.status();
  return ListDatabases(*host, selection);
}

// Works from a record the caller already holds and does not look it up again, so its values need
// not match the stored ones.
utils::Result<std::vector<DatabaseInfo>> ListDatabases(const models::DHost& host, int selection) {
  switch (host.Databasetype) {
    case models::DbTypeMssql: {
      const std::string sql = MssqlCatalogueSql(selection);
      if (sql.empty()) return std::vector<DatabaseInfo>{};
      return MssqlRows(host, sql, "master");
    }
    case models::DbTypeMysql:
      return MysqlRows(host, kMysqlCatalogue, "mysql", selection);
    case models::DbTypePostgres:
      return PostgresRows(host, kPostgresCatalogue, kPostgresSystemDatabase, selection);
    default:
      return std::vector<DatabaseInfo>{};
  }
}

// Runs the caller's SQL in the given database, with rows read by position: SQL Server queries need
// the name in the second column, the other two in the first. For SQL Server the selection has no
// effect.
utils::Result<std::vector<DatabaseInfo>> ExecQuerySqlChild(int64_t dhost_id, const std::string& sql,
                                                        const std::string& database, int selection) {
  auto host = LoadInstance(dhost_id);
  if (!host.ok()) return host.status();
  // Checked after the instance is loaded, so an unknown id is an error even when there is no SQL
  // to run.
  if (sql.empty()) return std::vector<DatabaseInfo>{};
  switch (host->Databasetype) {
    case models::DbTypeMssql:
      return MssqlRows(*host, sql, database);
    case models::DbTypeMysql:
      return MysqlRows(*host, sql, database, selection);
    case models::DbTypePostgres:
      return PostgresRows(*host, sql, database, selection);
    default:
      return std::vector<DatabaseInfo>{};
  }
}

const std::vector<std::string>& PostgresSslModes() {
  // Built once, on the first call, and kept until the process ends, so the returned reference
  // stays valid between calls.
  static const std::vector<std::string> modes(std::begin(sqldriver::kPgSslModes), std::end(sqldriver::kPgSslModes));
  return modes;
}

// Oracle has a name here although the listing functions above return an empty list for it. An
// unknown type gives an empty string.
std::string DatabaseKindName(int database_type) {
  switch (database_type) {
    case models::DbTypeMssql:
      return "sqlserver";
    case models::DbTypeMysql:
      return "mysql";
    case models::DbTypeOracle:
      return "oracle";
    case models::DbTypePostgres:
      return "PostgreSQL";
    default:
      return "";
  }
}

}  // namespace routers::database
