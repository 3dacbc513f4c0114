// The catalogue of an instance: which databases a SQL Server, MySQL or PostgreSQL server holds, as the task
// editor lists them and as the all-databases backup selections expand.
#pragma once

#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/store/bakdata.h"
#include "internal/store/dhost.h"

namespace routers::database {

// One database of an instance as the catalogue lists it.
struct DatabaseInfo {
  std::string Dbname;
  std::vector<std::string> Tables;  // left empty by the catalogue queries
  std::string CreateTime;
  std::string CompaLevel;
  std::string FileName;
  bool Bcheck = false;
};

// The instance record; a missing one is an error naming its id, as is a store failure.
utils::Result<models::DHost> LoadInstance(int64_t dhost_id);

// The SQL Server catalogue statement for a selection; empty for a selection it does not serve.
std::string MssqlCatalogueSql(int selection);

// Lists the databases of instance `dhost_id` for a selection: on SQL Server, selection 2 leaves out
// master, tempdb, model, msdb, Northwind and pubs; on MySQL it leaves out information_schema,
// performance_schema and mysql; on PostgreSQL it leaves out postgres, and every selection leaves
// out template0, template1 and databases that refuse connections. Other database kinds and
// unserved selections give an empty list.
// A missing instance, an unreachable server or a failed query is an error naming the instance.
utils::Result<std::vector<DatabaseInfo>> GetDatabaseInfo(int64_t dhost_id, int selection);

// The same for an instance record as given (an editor's typed values, not yet stored).
utils::Result<std::vector<DatabaseInfo>> ListDatabases(const models::DHost& host, int selection);

// Runs a catalogue query on the instance in `database` and reads its rows (five columns on SQL
// Server, one on MySQL and PostgreSQL).
utils::Result<std::vector<DatabaseInfo>> ExecQuerySqlChild(int64_t dhost_id, const std::string& sql,
                                                        const std::string& database, int selection);

// The sslmode values a PostgreSQL instance may name, the default first.
const std::vector<std::string>& PostgresSslModes();

// "sqlserver", "mysql", "oracle", "PostgreSQL" for kinds 1 to 4; empty otherwise.
std::string DatabaseKindName(int database_type);

}  // namespace routers::database
