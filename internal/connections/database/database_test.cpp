#include "internal/connections/database/database.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "internal/base/utils/format.h"
#include "tests/backup_store.h"
#include "tests/mariadb_server.h"
#include "tests/postgres_server.h"
#include "tests/mssql_standin.h"

namespace routers::database {
namespace {

// Keeps the order of the rows, so a comparison without a sort also checks the order the catalogue
// returned.
std::vector<std::string> Names(const std::vector<DatabaseInfo>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.Dbname);
  return out;
}

TEST(Catalogue, KindNamesAndSqlServerStatements) {
  EXPECT_EQ(DatabaseKindName(1), "sqlserver");
  EXPECT_EQ(DatabaseKindName(2), "mysql");
  EXPECT_EQ(DatabaseKindName(3), "oracle");
  EXPECT_EQ(DatabaseKindName(4), "PostgreSQL");
  EXPECT_EQ(DatabaseKindName(5), "");

  // Written out in full so that a change to a column, an alias or the column order shows up here.
  // The closing 1=1 lets a filter be appended as a plain " And ..." clause.
  const std::string all =
      "Select [dbid],[name] As 数据库名称,CONVERT(varchar,[crdate],120) As 创建时间,Cast([cmptlevel] AS varchar) As "
      "兼容级别,[filename] As 文件名 From master.dbo.sysdatabases Where 1=1";
  EXPECT_EQ(MssqlCatalogueSql(models::BakAllDatabases), all);
  EXPECT_EQ(MssqlCatalogueSql(models::BakListedDatabases), all);
  // The user selection is the same statement with six name filters added behind it, so the columns
  // read from the rows stay the same.
  EXPECT_EQ(MssqlCatalogueSql(models::BakUserDatabases),
            all + " And [name] <> 'master' And [name] <> 'tempdb' And [name] <> 'model' And [name] <> 'msdb' And "
                  "[name] <> 'Northwind' And [name] <> 'pubs'");
  // A selection outside the three served ones yields empty text instead of a default statement.
  EXPECT_EQ(MssqlCatalogueSql(4), "");
}

// GoogleTest builds a new fixture for each test, so each one creates its own store and adds the
// instances it needs.
class CatalogueStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = testsupport::BackupStore::Create();
    // A fatal failure in SetUp skips the test body, so Add never runs with an empty store_.
    ASSERT_TRUE(store.ok()) << store.message();
    store_ = std::move(*store);
  }
  models::DHost Add(int kind, const std::string& host, int64_t port, const std::string& user,
                    const std::string& password) {
    models::DHost h;
    h.Name = "inst";
    h.Host = host;
    h.Port = port;
    h.User = user;
    h.Password = password;
    h.Wmode = 2;
    h.Databasetype = kind;
    auto added = store_->AddInstance(h);
    EXPECT_TRUE(added.ok()) << added.message();
    // ASSERT macros need a void function, so a failed add is recorded with EXPECT and the unsaved
    // record is returned to let the helper finish.
    return added.value_or(h);
  }
  std::unique_ptr<testsupport::BackupStore> store_;
};

TEST_F(CatalogueStore, SqlServerRowsAndFailures) {
  testsupport::ScopedMssqlStandIn server;
  // Port 0 stands for no port given: the connection string checked below names sql1 alone as its
  // data source.
  const models::DHost h = Add(models::DbTypeMssql, "sql1", 0, "sa", "pw");
  // Each row has the five columns of the statement in order: id, name, creation time, level and
  // file. The id has no field in DatabaseInfo, so the checks start at the name.
  server->on_query = [](const utils::Context&, const testsupport::RecordedQuery&) {
    return sqldriver::Rows{{"5", "sales", "2024-01-02 03:04:05", "150", "D:\\data\\sales.mdf"},
                           {"6", "hr", std::nullopt, "160", "D:\\data\\hr.mdf"}};
  };
  auto rows = GetDatabaseInfo(h.Id, models::BakUserDatabases);
  ASSERT_TRUE(rows.ok()) << rows.message();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].Dbname, "sales");
  EXPECT_EQ((*rows)[0].CreateTime, "2024-01-02 03:04:05");
  EXPECT_EQ((*rows)[0].CompaLevel, "150");
  EXPECT_EQ((*rows)[0].FileName, "D:\\data\\sales.mdf");
  EXPECT_TRUE((*rows)[0].Tables.empty());
  EXPECT_FALSE((*rows)[0].Bcheck);
  // The second row's creation time is NULL (nullopt), which must turn into empty text and not drop
  // the row.
  EXPECT_EQ((*rows)[1].CreateTime, "");
  ASSERT_EQ(server->Queries().size(), 1u);
  EXPECT_EQ(server->Queries()[0].sql, MssqlCatalogueSql(models::BakUserDatabases));
  // The catalogue is read through the master database, whatever databases the selection is about.
  EXPECT_EQ(server->Opened()[0], "Provider=SQLOLEDB;Data Source=sql1;Initial Catalog=master;user id=sa;password=pw");
  // The listing must close its connection before it returns.
  EXPECT_EQ(server->OpenConnections(), 0);

  // An unserved selection lists nothing and asks the server nothing.
  auto none = GetDatabaseInfo(h.Id, 9);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // The count is still the 1 from the first listing, which proves that selection 9 did not even
  // open a connection.
  EXPECT_EQ(server->Opened().size(), 1u);

  // Here the connection opens and the query fails, so the message names the instance and its id.
  // The open hook is replaced only afterwards, because a failing open would keep the query from
  // being reached.
  server->on_query = [](const utils::Context&, const testsupport::RecordedQuery&) { return utils::Status::Error("[42000] denied"); };
  EXPECT_EQ(GetDatabaseInfo(h.Id, models::BakAllDatabases).message(), utils::Sprintf("无法列出实例 inst (id %d) 的数据库：[42000] denied", h.Id));
  server->on_open = [](const std::string&) { return utils::Status::Error("[08001] unreachable"); };
  EXPECT_EQ(GetDatabaseInfo(h.Id, models::BakAllDatabases).message(), "opening SQL Server sql1 (database master) failed: [08001] unreachable");
}

TEST_F(CatalogueStore, OtherKindsAndMissingInstances) {
  // An Oracle record gives an empty list and no error, although its host and port are mere
  // placeholders.
  auto rows = GetDatabaseInfo(Add(models::DbTypeOracle, "h", 1, "u", "p").Id, models::BakAllDatabases);
  ASSERT_TRUE(rows.ok()) << rows.message();
  EXPECT_TRUE(rows->empty());
  EXPECT_EQ(GetDatabaseInfo(4242, models::BakAllDatabases).message(), "instance 4242 does not exist");
}

TEST_F(CatalogueStore, MysqlListingsAgainstARealServer) {
  auto server = testsupport::MariaDbServer::Shared();
  ASSERT_TRUE(server.ok()) << server.message();
  const testsupport::MariaDbServer& s = **server;
  // `MySQL` differs from the system database mysql only in case, so it shows whether the exclusion
  // compares names exactly. IF NOT EXISTS allows for a shared server that already has these
  // databases.
  ASSERT_TRUE(s.Exec("CREATE DATABASE IF NOT EXISTS shop; CREATE DATABASE IF NOT EXISTS `MySQL`;").ok());
  const models::DHost h = Add(models::DbTypeMysql, s.host(), s.port(), s.user(), s.password());

  auto all = GetDatabaseInfo(h.Id, models::BakAllDatabases);
  ASSERT_TRUE(all.ok()) << all.message();
  std::vector<std::string> names = Names(*all);
  // The sort is by byte value, which puts the capital M of "MySQL" ahead of the lower-case names.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"MySQL", "information_schema", "mysql", "performance_schema", "shop", "sys"}));
  auto chosen = GetDatabaseInfo(h.Id, models::BakListedDatabases);
  ASSERT_TRUE(chosen.ok());
  // Both sides are left unsorted: the two selections must agree in order as well as in content.
  EXPECT_EQ(Names(*chosen), Names(*all));

  auto user = GetDatabaseInfo(h.Id, models::BakUserDatabases);
  ASSERT_TRUE(user.ok()) << user.message();
  names = Names(*user);
  std::sort(names.begin(), names.end());
  // Three system schemas are left out, but sys is not one of them and stays in the user list.
  EXPECT_EQ(names, (std::vector<std::string>{"MySQL", "shop", "sys"}));
  // The MySQL query returns a single column, so the remaining text fields keep their empty
  // defaults.
  EXPECT_TRUE((*user)[0].CreateTime.empty() && (*user)[0].FileName.empty());

  // An unreachable server or a refused login is an error, never an empty catalogue.
  const models::DHost wrong = Add(models::DbTypeMysql, s.host(), s.port(), s.user(), "wrong");
  EXPECT_NE(GetDatabaseInfo(wrong.Id, models::BakAllDatabases).message().find("Access denied"), std::string::npos);
  const models::DHost closed = Add(models::DbTypeMysql, s.host(), 1, s.user(), s.password());
  EXPECT_NE(GetDatabaseInfo(closed.Id, models::BakAllDatabases).message().find("connecting to MySQL server 127.0.0.1:1 as morvik failed"),
            std::string::npos);
}

TEST_F(CatalogueStore, PostgresListingsAgainstARealServer) {
  auto server = testsupport::PostgresServer::Shared();
  ASSERT_TRUE(server.ok()) << server.message();
  const testsupport::PostgresServer& s = **server;
  // PostgreSQL has no IF NOT EXISTS for CREATE DATABASE, so this step fails if the shared server
  // already has a shop.
  ASSERT_TRUE(s.Exec("CREATE DATABASE shop").ok());
  // A database that refuses connections must be absent from all three lists below. The quotes keep
  // its capital letter.
  ASSERT_TRUE(s.Exec("CREATE DATABASE \"Closed\" ALLOW_CONNECTIONS false").ok());
  const models::DHost h = Add(models::DbTypePostgres, s.host(), s.port(), s.user(), s.password());

  struct Case {
    int selection;
    std::vector<std::string> names;
  } cases[] = {
      {models::BakAllDatabases, {"postgres", "shop"}},
      {models::BakListedDatabases, {"postgres", "shop"}},
      {models::BakUserDatabases, {"shop"}},
  };
  for (const Case& c : cases) {
    auto rows = GetDatabaseInfo(h.Id, c.selection);
    ASSERT_TRUE(rows.ok()) << rows.message();
    // The names are compared unsorted, so the query itself must return postgres before shop.
    EXPECT_EQ(Names(*rows), c.names) << "selection " << c.selection;
  }

  const models::DHost wrong = Add(models::DbTypePostgres, s.host(), s.port(), s.user(), "wrong");
  auto refused = GetDatabaseInfo(wrong.Id, models::BakAllDatabases);
  // Callers tell a refused login from other failures by the kind, so it is checked apart from the
  // server's wording.
  EXPECT_EQ(refused.kind(), utils::ErrorKind::kAuth);
  EXPECT_NE(refused.message().find("password authentication failed"), std::string::npos) << refused.message();
}

}  // namespace
}  // namespace routers::database
