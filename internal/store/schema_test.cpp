/*
 * Checks the store's schema and the steps that create, seed, upgrade and repair it against real
 * SQLite files. Expected() holds the schema by hand, apart from the declarations in schema.cpp, so
 * a slip there shows up as a difference. The fixtures choose the starting point: StoreTest begins
 * with an installed store, EmptyFileTest with an empty file, and UpgradeTest with a store lacking
 * two columns. Raw and RawOne run SQL past the record operations, so a result can be checked
 * without the code under test. Tests that need several stores call TearDown and SetUp themselves,
 * and those that expect an upgrade to end the process run it in a child.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "internal/base/logger/logger.h"
#include "internal/store/bakdata.h"
#include "internal/store/db.h"
#include "internal/store/schema.h"
#include "internal/store/settings.h"
#include "tests/log_capture.h"
#include "tests/store_fixture.h"

namespace models {

using testsupport::StoreTest;
namespace {

// One column as PRAGMA table_info reports it.
struct Col {
  // The type is the text of the declaration, such as DATETIME, and not the affinity SQLite derives
  // from it.
  std::string name, type;
  bool notnull;
  std::string dflt;  // "<null>" for no default
  bool pk;
};
// Raw gives an SQL NULL as this text, which keeps a column without a default apart from one whose
// default is the empty string, written with its two quotes.
constexpr const char* N = "<null>";

// One index: name, unique, column.
struct Idx {
  std::string name;
  bool unique;
  // One name is enough because the schema has single-column indexes; the schema test asserts this
  // before it reads the column.
  std::string column;
};

// The columns are compared by position and the indexes by name, so the order matters in cols but
// not in indexes.
struct TableSchema {
  std::string name;
  std::vector<Col> cols;
  std::vector<Idx> indexes;
};

// Shared by setting, g_setting and cli_setting. It repeats KeyValueTable by hand and must not be
// built from it, or a wrong declaration would agree with itself.
std::vector<Col> KeyValueCols() {
  return {{"id", "INTEGER", true, N, true},
          {"code", "TEXT", true, N, false},
          {"key", "TEXT", true, N, false},
          {"value", "TEXT", true, "''", false}};
}

// Holds the columns only. The index names contain the table name, so task_host and task_data_host
// list theirs separately.
std::vector<Col> LinkCols() {
  return {{"id", "INTEGER", true, N, true}, {"task_id", "INTEGER", true, N, false}, {"host_id", "INTEGER", true, N, false}};
}

// The schema every store must have, written out column by column.
const std::vector<TableSchema>& Expected() {
  static const std::vector<TableSchema> kTables = {
      {"task",
       {{"id", "INTEGER", true, N, true},
        {"name", "TEXT", true, N, false},
        {"level", "INTEGER", true, "1", false},
        {"dependency_task_id", "TEXT", true, "''", false},
        {"dependency_status", "INTEGER", true, "1", false},
        {"spec", "TEXT", true, N, false},
        {"protocol", "INTEGER", true, N, false},
        {"command", "TEXT", true, N, false},
        {"http_method", "INTEGER", true, "1", false},
        {"timeout", "INTEGER", true, "0", false},
        {"multi", "INTEGER", true, "1", false},
        {"retry_times", "INTEGER", true, "0", false},
        {"retry_interval", "INTEGER", true, "0", false},
        {"notify_status", "INTEGER", true, "1", false},
        {"notify_type", "INTEGER", true, "0", false},
        {"notify_receiver_id", "TEXT", true, "''", false},
        {"notify_keyword", "TEXT", true, "''", false},
        {"tag", "TEXT", true, "''", false},
        {"remark", "TEXT", true, "''", false},
        {"status", "INTEGER", true, "0", false},
        {"created", "DATETIME", true, N, false},
        {"deleted", "DATETIME", false, N, false},
        {"dhost_id", "INTEGER", false, N, false},
        {"task_type", "INTEGER", true, N, false},
        {"date_type", "INTEGER", true, "0", false},
        {"bak_data", "BLOB", false, N, false},
        {"sql_text", "BLOB", false, N, false},
        {"res_one", "TEXT", true, N, false},
        {"res_two", "TEXT", true, N, false},
        {"res_three", "TEXT", true, N, false},
        {"res_four", "TEXT", true, N, false},
        {"id_one", "INTEGER", false, N, false},
        {"id_two", "INTEGER", false, N, false},
        {"id_three", "INTEGER", false, N, false},
        {"id_four", "INTEGER", false, N, false}},
       {{"IDX_task_level", false, "level"}, {"IDX_task_protocol", false, "protocol"}, {"IDX_task_status", false, "status"}}},
      {"user",
       {{"id", "INTEGER", true, N, true},
        {"name", "TEXT", true, N, false},
        {"password", "TEXT", true, N, false},
        {"salt", "TEXT", true, N, false},
        {"email", "TEXT", true, "''", false},
        {"created", "DATETIME", true, N, false},
        {"updated", "DATETIME", false, N, false},
        {"is_admin", "INTEGER", true, "0", false},
        {"status", "INTEGER", true, "1", false}},
       {{"UQE_user_name", true, "name"}, {"UQE_user_email", true, "email"}}},
      {"task_log",
       {{"id", "INTEGER", true, N, true},
        {"task_id", "INTEGER", true, "0", false},
        {"name", "TEXT", true, N, false},
        {"spec", "TEXT", true, N, false},
        {"protocol", "INTEGER", true, N, false},
        {"command", "TEXT", true, N, false},
        {"timeout", "INTEGER", true, "0", false},
        {"retry_times", "INTEGER", true, "0", false},
        {"hostname", "TEXT", true, "''", false},
        {"start_time", "DATETIME", false, N, false},
        {"end_time", "DATETIME", false, N, false},
        {"status", "INTEGER", true, "1", false},
        {"result", "TEXT", true, "''", false}},
       {{"IDX_task_log_task_id", false, "task_id"},
        {"IDX_task_log_protocol", false, "protocol"},
        {"IDX_task_log_status", false, "status"}}},
      {"setting", KeyValueCols(), {}},
      {"login_log",
       {{"id", "INTEGER", true, N, true},
        {"username", "TEXT", true, N, false},
        {"ip", "TEXT", true, N, false},
        {"created", "DATETIME", true, N, false}},
       {}},
      {"task_host", LinkCols(), {{"IDX_task_host_task_id", false, "task_id"}, {"IDX_task_host_host_id", false, "host_id"}}},
      {"d_host",
       {{"id", "INTEGER", true, N, true},
        {"name", "TEXT", true, N, false},
        {"host", "TEXT", true, "''", false},
        {"port", "INTEGER", true, "22", false},
        {"remark", "TEXT", true, "''", false},
        {"databasetype", "INTEGER", true, "0", false},
        {"user", "TEXT", true, N, false},
        {"password", "TEXT", true, N, false},
        {"database", "TEXT", false, N, false},
        {"charset", "TEXT", true, "''", false},
        {"locate", "TEXT", true, "''", false},
        {"version", "TEXT", true, "''", false},
        {"sqlpath", "TEXT", true, "''", false},
        {"local", "INTEGER", true, "0", false},
        {"wmode", "INTEGER", true, "0", false},
        {"connect_timeout", "INTEGER", true, "0", false},
        {"exec_timeout", "INTEGER", true, "0", false},
        {"sslmode", "TEXT", true, "''", false},
        {"res_one", "TEXT", true, N, false},
        {"res_two", "TEXT", true, N, false},
        {"res_three", "TEXT", true, N, false},
        {"res_four", "TEXT", true, N, false},
        {"id_one", "INTEGER", false, N, false},
        {"id_two", "INTEGER", false, N, false},
        {"id_three", "INTEGER", false, N, false},
        {"id_four", "INTEGER", false, N, false}},
       {}},
      {"task_data_host",
       LinkCols(),
       {{"IDX_task_data_host_task_id", false, "task_id"}, {"IDX_task_data_host_host_id", false, "host_id"}}},
      {"g_setting", KeyValueCols(), {}},
      {"net_share",
       {{"id", "INTEGER", true, N, true},
        {"name", "TEXT", true, N, false},
        {"host", "TEXT", true, N, false},
        {"user", "TEXT", true, "''", false},
        {"pass", "TEXT", true, "''", false},
        {"remark", "TEXT", true, "''", false}},
       {}},
      {"control_center",
       {{"id", "INTEGER", true, N, true},
        {"xid", "INTEGER", false, N, false},
        {"type", "INTEGER", false, N, false},
        {"tid", "INTEGER", false, N, false}},
       {}},
      {"qi_niu",
       {{"id", "INTEGER", true, N, true},
        {"name", "TEXT", true, N, false},
        {"space_name", "TEXT", true, N, false},
        {"access_key", "TEXT", true, "''", false},
        {"secret_key", "TEXT", true, "''", false},
        {"remark", "TEXT", true, "''", false}},
       {}},
      {"ftp",
       {{"id", "INTEGER", true, N, true},
        {"name", "TEXT", true, N, false},
        {"ip_address", "TEXT", true, N, false},
        {"port", "INTEGER", true, "0", false},
        {"path", "TEXT", true, "''", false},
        {"connect_type", "INTEGER", false, "'1'", false},
        {"ftp_user", "TEXT", true, "''", false},
        {"ftp_pass", "TEXT", true, "''", false},
        {"anonymous", "INTEGER", false, "0", false},
        {"remark", "TEXT", true, "''", false},
        {"timeout", "INTEGER", true, "0", false},
        {"transfer_mode", "INTEGER", true, "0", false}},
       {}},
      {"node",
       {{"id", "INTEGER", true, N, true},
        {"name", "TEXT", true, N, false},
        {"alias", "TEXT", true, "''", false},
        {"port", "INTEGER", true, N, false},
        {"remark", "TEXT", true, "''", false}},
       {}},
      {"backup",
       {{"id", "INTEGER", true, N, true},
        {"task_id", "INTEGER", true, N, false},
        {"dhost_id", "INTEGER", true, N, false},
        {"database", "TEXT", true, N, false},
        {"databasetype", "INTEGER", true, N, false},
        {"backup_time", "TEXT", true, N, false},
        {"file", "TEXT", true, N, false},
        {"size", "INTEGER", true, "0", false},
        {"sha256", "TEXT", true, "''", false},
        {"archive", "INTEGER", true, "0", false},
        {"encrypted", "INTEGER", true, "0", false},
        {"created", "DATETIME", true, N, false}},
       {{"IDX_backup_task_id", false, "task_id"}}},
      {"backup_copy",
       {{"id", "INTEGER", true, N, true},
        {"backup_id", "INTEGER", true, N, false},
        {"place", "TEXT", true, N, false},
        {"path", "TEXT", true, N, false},
        {"size", "INTEGER", true, "0", false}},
       {{"IDX_backup_copy_backup_id", false, "backup_id"}}},
      {"restore_test_plan",
       {{"id", "INTEGER", true, N, true},
        {"task_id", "INTEGER", true, N, false},
        {"kind", "INTEGER", true, "0", false},
        {"day", "INTEGER", true, "0", false},
        {"time", "TEXT", true, "''", false},
        {"instance_id", "INTEGER", true, "0", false},
        {"scratch_pattern", "TEXT", true, "''", false}},
       {{"IDX_restore_test_plan_task_id", false, "task_id"}}},
      {"backup_table_rows",
       {{"id", "INTEGER", true, N, true},
        {"backup_id", "INTEGER", true, N, false},
        {"table_name", "TEXT", true, N, false},
        {"rows", "INTEGER", true, "0", false}},
       {{"IDX_backup_table_rows_backup_id", false, "backup_id"}}},
      {"restore_test",
       {{"id", "INTEGER", true, N, true},
        {"task_id", "INTEGER", true, N, false},
        {"backup_id", "INTEGER", true, N, false},
        {"run_id", "INTEGER", true, "0", false},
        {"database", "TEXT", true, "''", false},
        {"place", "TEXT", true, "''", false},
        {"instance_id", "INTEGER", true, "0", false},
        {"scratch", "TEXT", true, "''", false},
        {"scratch_dropped", "INTEGER", true, "0", false},
        {"start_time", "TEXT", true, "''", false},
        {"seconds", "INTEGER", true, "0", false},
        {"result", "INTEGER", true, "1", false},
        {"message", "TEXT", true, "''", false}},
       {{"IDX_restore_test_task_id", false, "task_id"}, {"IDX_restore_test_backup_id", false, "backup_id"}}},
      {"restore_test_table",
       {{"id", "INTEGER", true, N, true},
        {"test_id", "INTEGER", true, N, false},
        {"table_name", "TEXT", true, N, false},
        {"expected", "INTEGER", true, "-1", false},
        {"found", "INTEGER", true, "-1", false},
        {"check_result", "TEXT", true, "''", false}},
       {{"IDX_restore_test_table_test_id", false, "test_id"}}},
      {"cli_user",
       {{"id", "INTEGER", true, N, true},
        {"name", "TEXT", true, N, false},
        {"password", "TEXT", true, N, false},
        {"created", "DATETIME", true, N, false},
        {"updated", "DATETIME", false, N, false}},
       {{"UQE_cli_user_name", true, "name"}}},
      {"cli_host",
       {{"id", "INTEGER", true, N, true},
        {"ip", "TEXT", true, N, false},
        {"alias", "TEXT", true, "''", false},
        {"port", "INTEGER", true, "22", false},
        {"remark", "TEXT", true, "''", false}},
       {}},
      {"cli_setting", KeyValueCols(), {}},
  };
  return kTables;
}

using SchemaTest = testsupport::StoreTest;

// Runs on a store holding both the shared and the console tables. For each table it first compares
// the columns in order and then the set of indexes, and at the end it counts the tables, so that
// one created without an entry in Expected() is noticed as well.
TEST_F(SchemaTest, EveryTableMatchesTheSchema) {
  for (const auto& want : Expected()) {
    SCOPED_TRACE(want.name);
    const auto cols = Raw("PRAGMA table_info(\"" + want.name + "\")");
    // This has to be an ASSERT: the loop below indexes want.cols with the positions of cols and
    // would read past its end if the store had more columns.
    ASSERT_EQ(cols.size(), want.cols.size());
    for (size_t i = 0; i < cols.size(); ++i) {
      const auto& got = cols[i];  // cid, name, type, notnull, dflt_value, pk
      const auto& c = want.cols[i];
      SCOPED_TRACE(c.name);
      EXPECT_EQ(got[1], c.name);
      EXPECT_EQ(got[2], c.type);
      EXPECT_EQ(got[3], c.notnull ? "1" : "0");
      EXPECT_EQ(got[4], c.dflt);
      EXPECT_EQ(got[5], c.pk ? "1" : "0");
    }
    std::map<std::string, std::pair<bool, std::string>> indexes;
    for (const auto& row : Raw("PRAGMA index_list(\"" + want.name + "\")")) {  // seq, name, unique, origin, partial
      const auto info = Raw("PRAGMA index_info(\"" + row[1] + "\")");           // seqno, cid, name
      ASSERT_EQ(info.size(), 1u) << row[1];
      indexes[row[1]] = {row[2] == "1", info[0][2]};
    }
    // Equal sizes rule out extra indexes, and the loop below then finds the expected ones by name.
    // A UNIQUE constraint in place of a named index would also fail here, as SQLite would list it
    // under an automatic name. An INTEGER PRIMARY KEY adds no entry, because it is the rowid
    // itself.
    ASSERT_EQ(indexes.size(), want.indexes.size());
    for (const auto& idx : want.indexes) {
      ASSERT_TRUE(indexes.count(idx.name)) << idx.name;
      EXPECT_EQ(indexes[idx.name].first, idx.unique) << idx.name;
      EXPECT_EQ(indexes[idx.name].second, idx.column) << idx.name;
    }
  }
  // The name filter leaves out sqlite_sequence, which SQLite creates by itself for AUTOINCREMENT
  // tables. The number is 20 shared tables plus 3 console tables.
  EXPECT_EQ(RawOne("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"), "23");
  const auto autoincrement = Raw("SELECT name FROM sqlite_master WHERE type = 'table' AND sql LIKE '%AUTOINCREMENT%'");
  // As many as there are tables, so each of them has the AUTOINCREMENT key.
  EXPECT_EQ(autoincrement.size(), 23u);
}

// A capital after the first letter starts a new word. DHost therefore gives d_host while DhostId
// gives dhost_id, and Databasetype stays one word. Stored names depend on this rule, so changing
// it would make the code look for tables and columns that existing stores do not have.
TEST(SchemaNames, FollowTheNamingRule) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"DHost", "d_host"},         {"QiNiu", "qi_niu"},   {"GSetting", "g_setting"}, {"IpAddress", "ip_address"},
      {"DhostId", "dhost_id"},     {"Databasetype", "databasetype"}, {"TaskLog", "task_log"}, {"Id", "id"},
      {"NotifyReceiverId", "notify_receiver_id"}, {"CliSetting", "cli_setting"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(SnakeName(in), want) << in;
}

using InstallTest = testsupport::StoreTest;

TEST_F(InstallTest, SeedsRowsExactlyOnceAndAgainWhenDeleted) {
  // Sorted by id, this shows the rows in the order they were inserted, so the comparison covers
  // the seeding order too.
  const auto seeds = [&] { return Raw("SELECT code, key, value FROM g_setting ORDER BY id"); };
  const std::vector<std::vector<std::string>> want = {
      {"IsVerifyCode", "IsVerifyCode", "1"},
      {"compact", "compact", R"({"cpttype":1,"cptlevel":6,"cptmethod":1,"encsuanfa":1,"pasd":""})"},
      {"basepath", "basepath", "/var/backups/morvik"},
      {"IsCompressCode", "IsCompressCode", "0"},
      {"ParallelDumpsCode", "ParallelDumpsCode", "2"},
      {"KeepPlainCode", "KeepPlainCode", "0"}};
  EXPECT_EQ(seeds(), want);
  EXPECT_EQ(Raw("SELECT code, key, value FROM cli_setting ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"usr", "una", ""}, {"IP", "IPServ", "-1"}}));
  // Installation leaves setting empty; the notification templates come from the upgrade step,
  // which UpgradeTest covers.
  EXPECT_EQ(RawOne("SELECT count(*) FROM setting"), "0");

  // A second installation must find the seeds and add nothing; without that check the rows would
  // double at the next start.
  ASSERT_TRUE(Migration::Install().ok());
  ASSERT_TRUE(CliMigration::Install().ok());
  EXPECT_EQ(seeds(), want);
  EXPECT_EQ(RawOne("SELECT count(*) FROM cli_setting"), "2");

  // One row is removed and another changed before the next run. The removed one must return with
  // its default, and the changed one must keep its odd value, which shows that seeding looks at
  // whether a row exists and not at what it holds.
  Raw("DELETE FROM g_setting WHERE code = 'basepath'");
  Raw("UPDATE g_setting SET value = '/srv/backups' WHERE code = 'IsCompressCode'");
  ASSERT_TRUE(Migration::Install().ok());
  // Sorted by code, because the row that came back has a new and higher id. SQLite compares text
  // bytewise by default, so capitals come first and basepath and compact stand at the end.
  EXPECT_EQ(Raw("SELECT code, value FROM g_setting ORDER BY code"),
            (std::vector<std::vector<std::string>>{{"IsCompressCode", "/srv/backups"},
                                                   {"IsVerifyCode", "1"},
                                                   {"KeepPlainCode", "0"},
                                                   {"ParallelDumpsCode", "2"},
                                                   {"basepath", "/var/backups/morvik"},
                                                   {"compact", want[1][2]}}));

  // A store from before the default folder keeps its empty folder and its level: what is stored
  // is the operator's, and an upgrade never starts writing backups where nobody chose.
  Raw("UPDATE g_setting SET value = '' WHERE code = 'basepath'");
  // Level 10 differs from the seeded 6, so the check below can tell a kept value from one that was
  // seeded again.
  Raw(R"(UPDATE g_setting SET value = '{"cpttype":1,"cptlevel":10,"cptmethod":1,"encsuanfa":1,"pasd":""}' WHERE code = 'compact')");
  ASSERT_TRUE(Migration::Install().ok());
  // The setting is read through the record layer here, to show that an empty folder is returned as
  // it is and not replaced by the default path.
  EXPECT_EQ(*GSetting::StorePath(), "");
  EXPECT_EQ(GSetting::GetCompact()->CptLevel, 10);
}

// Checking each backup is on for a new store only: a store that already held settings was made
// before the check existed and starts with it off, however often the install step runs again,
// and what the operator chose is kept.
TEST_F(InstallTest, BackupCheckIsOnForNewStoresAndOffForUpgradedOnes) {
  // Returns the rows rather than one value, so a duplicate would fail the comparison as well.
  const auto verify = [&] { return Raw("SELECT value FROM g_setting WHERE code = 'IsVerifyCode'"); };
  EXPECT_EQ(verify(), (std::vector<std::vector<std::string>>{{"1"}}));

  // With this one row gone and the other settings still there, the store looks like one made
  // before the check existed, so the row must come back as 0 and not as the 1 a new store gets.
  Raw("DELETE FROM g_setting WHERE code = 'IsVerifyCode'");
  // The second round finds the row in place and must leave its 0 alone.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(Migration::Install().ok());
    EXPECT_EQ(verify(), (std::vector<std::vector<std::string>>{{"0"}}));
  }
  // The value now differs from what an upgraded store is given, so the next installation would
  // show if it overwrote the operator's choice.
  ASSERT_TRUE(GSetting::UpdateIsVerify("1").ok());
  ASSERT_TRUE(Migration::Install().ok());
  EXPECT_EQ(*GSetting::IsVerify(), "1");
}

class EmptyFileTest : public testsupport::StoreTest {
 protected:
  // Set in the constructor because GoogleTest calls SetUp after it, and that is where the store
  // would be installed.
  EmptyFileTest() { install_ = false; }
};

// The handmade task table has 2 of the 35 declared columns and keeps just those, while ftp, which
// was missing, is created with its full 12. Installation must also succeed although this task
// table lacks the columns that its declared indexes name.
TEST_F(EmptyFileTest, ExistingTableIsNeverAltered) {
  Raw("CREATE TABLE task (id INTEGER PRIMARY KEY, name TEXT)");
  ASSERT_TRUE(Migration::Install().ok());
  EXPECT_EQ(Raw("PRAGMA table_info(task)").size(), 2u);
  EXPECT_EQ(Raw("PRAGMA table_info(ftp)").size(), 12u);
}

// The comparison is with the full list of tables, so a shared table created by the console
// installer would fail it.
TEST_F(EmptyFileTest, ConsoleInstallCreatesOnlyConsoleTables) {
  ASSERT_TRUE(CliMigration::Install().ok());
  EXPECT_EQ(Raw("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
            (std::vector<std::vector<std::string>>{{"cli_host"}, {"cli_setting"}, {"cli_user"}}));
}

// A store as an installation before v1.5 left it: no task.notify_keyword, no d_host.sqlpath.
class UpgradeTest : public testsupport::StoreTest {
 protected:
  UpgradeTest() { install_ = false; }
  // Builds the current schema and takes the two columns away again. SQLite refuses to drop a
  // column that is indexed or part of a key; neither of these is. The console tables are absent,
  // because Migration::Install alone is run.
  void SetUp() override {
    testsupport::StoreTest::SetUp();
    ASSERT_TRUE(Migration::Install().ok());
    Raw("ALTER TABLE task DROP COLUMN notify_keyword");
    Raw("ALTER TABLE d_host DROP COLUMN sqlpath");
  }
  // Both names go into the SQL text as they are, so they must not contain a quote. A missing table
  // gives a count of 0 and so false, the same answer as for a missing column.
  bool HasColumn(const std::string& table, const std::string& column) {
    return RawOne("SELECT count(*) FROM pragma_table_info('" + table + "') WHERE name = '" + column + "'") == "1";
  }
};

// The two templates have to equal what the upgrade writes, down to the spaces and the line breaks
// at both ends.
constexpr const char* kPlain = "\n任务ID:  {{.TaskId}}\n任务名称: {{.TaskName}}\n状态:    {{.Status}}\n执行结果: {{.Result}}\n";
constexpr const char* kJson =
    "\n{\n  \"task_id\": \"{{.TaskId}}\",\n  \"task_name\": \"{{.TaskName}}\",\n  \"status\": \"{{.Status}}\",\n  "
    "\"result\": \"{{.Result}}\"\n}\n";

// Starting from 140 adds both columns, from 150 just sqlpath, and from 120, 160 or 220 neither.
// The steps are chosen by the number passed in and not by looking at the store, as it is the same
// in each case.
TEST_F(UpgradeTest, RunsTheStepsAboveTheOldVersion) {
  struct Case {
    int old_version;
    bool keyword, sqlpath;
  };
  const std::vector<Case> cases = {
      {120, false, false}, {140, true, true}, {150, false, true}, {160, false, false}, {220, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.old_version);
    // Gives each case a store that no earlier upgrade has touched. The first round discards the
    // store GoogleTest has just set up, and the last one is cleaned up by GoogleTest itself.
    TearDown();
    SetUp();
    Migration::Upgrade(c.old_version);
    EXPECT_EQ(HasColumn("task", "notify_keyword"), c.keyword);
    EXPECT_EQ(HasColumn("d_host", "sqlpath"), c.sqlpath);
    // The four rows are written by the step that adds notify_keyword, so the case of 150, which
    // adds just sqlpath, leaves setting empty.
    EXPECT_EQ(RawOne("SELECT count(*) FROM setting"), c.keyword ? "4" : "0");
  }
}

TEST_F(UpgradeTest, AddsColumnsAndTemplatesByteForByte) {
  Migration::Upgrade(140);
  EXPECT_EQ(Raw("SELECT code, key, value FROM setting ORDER BY id"),
            (std::vector<std::vector<std::string>>{
                {"mail", "template", kPlain}, {"slack", "template", kPlain}, {"webhook", "url", ""}, {"webhook", "template", kJson}}));
  // The lengths are in bytes: a Chinese character takes 3 in UTF-8, so the line for the status
  // counts 6 + 1 + 4 + 11 + 1 = 23. They guard the constants above, where an edit that changed
  // spaces in both places would otherwise pass unnoticed.
  EXPECT_EQ(std::string(kPlain).size(), 101u);
  EXPECT_EQ(std::string(kJson).size(), 118u);
  // The column name notnull needs its quotes because NOTNULL is an operator in SQLite.
  const auto keyword = Raw("SELECT type, \"notnull\", dflt_value FROM pragma_table_info('task') WHERE name = 'notify_keyword'");
  // An upgraded store declares VARCHAR(128) where a new one has TEXT. SQLite gives both text
  // affinity and does not enforce the length, so they behave alike, but a comparison with
  // Expected() would fail on an upgraded store.
  EXPECT_EQ(keyword, (std::vector<std::vector<std::string>>{{"VARCHAR(128)", "1", "''"}}));
  const auto sqlpath = Raw("SELECT type, \"notnull\", dflt_value FROM pragma_table_info('d_host') WHERE name = 'sqlpath'");
  EXPECT_EQ(sqlpath, (std::vector<std::vector<std::string>>{{"VARCHAR(256)", "1", "''"}}));
}

// Runs the upgrade in a death-test child on a handle of its own, logging to the test's folder.
// The parent closes its handle first so that no SQLite connection crosses the fork.
void UpgradeLoggingTo(const std::string& dir, int old_version) {
  // The log goes to log/cron.log under the working directory, so the child has to change into the
  // test's folder first. Exit codes 3 and 4 differ from the 0 and 1 the tests expect, so a failed
  // setup is not taken for an outcome of the upgrade.
  if (::chdir(dir.c_str()) != 0) std::_Exit(3);
  logger::SetRunMode("production");
  logger::InitLogger();
  // This must be the same file the fixture works on, since the parent looks there for what the
  // child changed.
  if (!OpenStore(dir + "/zelqcrontandri.db").ok()) std::_Exit(4);
  Migration::Upgrade(old_version);
  // Reached when the upgrade returns; on a failing step it ends the process itself with code 1.
  // _Exit skips the exit handlers and static destructors the child has inherited from the test
  // program.
  std::_Exit(0);
}

// A file that cannot be opened gives an empty string, so a missing log shows up as a text that is
// not found.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(UpgradeTest, FailingStepRollsBackEveryStepAndEndsTheProcess) {
  // v1.5's step succeeds, v1.4's fails: its table is gone.
  Raw("DROP TABLE d_host");
  // The SQL text of each table and index changes with any added column, so equal lists mean that
  // the schema was not altered.
  const auto before = Raw("SELECT sql FROM sqlite_master ORDER BY name");
  // Closes the store before the fork. Raw goes on working below with no current store set, so it
  // does not depend on this handle.
  SetCurrentStore(nullptr);
  // The empty pattern accepts any error output; the messages are checked in the log file instead.
  EXPECT_EXIT(UpgradeLoggingTo(dir_, 140), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(Raw("SELECT sql FROM sqlite_master ORDER BY name"), before);
  // The step for this column had already succeeded, so its absence shows that all steps share one
  // transaction. The templates it wrote must be gone too, as the next check confirms.
  EXPECT_FALSE(HasColumn("task", "notify_keyword"));
  EXPECT_EQ(RawOne("SELECT count(*) FROM setting"), "0");
  const std::string log = ReadFile(dir_ + "/log/cron.log");
  // The start line of the first step proves that it ran, without which the rollback checks above
  // would hold trivially. The line after it checks that the failure is logged with the column, the
  // table and SQLite's own reason.
  EXPECT_NE(log.find("[INF] 开始升级到v1.5"), std::string::npos) << log;
  EXPECT_NE(log.find("[CRT] [add column sqlpath to d_host: no such table: d_host]"), std::string::npos) << log;
}

// A crash between the upgrade's commit and the version file, or a version file older than the
// store: the same steps run again over what is already there.
TEST_F(UpgradeTest, RepeatedUpgradeAddsNothingTwiceAndKeepsEveryRow) {
  // Names the NOT NULL columns that have no default, created among them. This row must survive the
  // runs below.
  Raw("INSERT INTO task (name, spec, protocol, command, task_type, res_one, res_two, res_three, res_four, created) "
      "VALUES ('nightly', '0 0 2 * * *', 1, '', 1, '', '', '', '', '2026-01-01 00:00:00')");
  // The first 140 does the work and the second repeats it in full. 150 repeats one step, and 120
  // and 160 run none. The store is kept between the rounds on purpose, unlike in the case tests
  // above.
  for (int old : {140, 140, 150, 120, 160}) {
    SCOPED_TRACE(old);
    SetCurrentStore(nullptr);
    // Code 0 means that the steps met columns and rows that were already there and did not treat
    // them as a failure.
    EXPECT_EXIT(UpgradeLoggingTo(dir_, old), ::testing::ExitedWithCode(0), "");
    // The parent gave up its handle before the fork and needs a new one for Task::ListAll.
    ASSERT_TRUE(OpenStore(path_).ok());
    EXPECT_TRUE(HasColumn("task", "notify_keyword"));
    EXPECT_TRUE(HasColumn("d_host", "sqlpath"));
    // Exactly four rows in the order of their first insertion, so no template was doubled or
    // written anew.
    EXPECT_EQ(Raw("SELECT code, key FROM setting ORDER BY id"),
              (std::vector<std::vector<std::string>>{
                  {"mail", "template"}, {"slack", "template"}, {"webhook", "url"}, {"webhook", "template"}}));
    auto tasks = Task::ListAll();
    ASSERT_TRUE(tasks.ok()) << tasks.message();
    ASSERT_EQ(tasks->size(), 1u);
    EXPECT_EQ(tasks->front().Name, "nightly");
    EXPECT_EQ(tasks->front().NotifyKeyword, "");
  }
}

// What an older installation, a half-finished upgrade or a hand-made table may lack. Reads of a
// missing column are errors that name it; Repair adds it and every row reads again.
TEST_F(StoreTest, MissingColumnIsAnErrorNamingItUntilRepairAddsIt) {
  struct Case {
    std::string table, column;
    // Kept as a function so that the same read runs twice, first to fail and then to succeed after
    // the repair.
    std::function<utils::Status()> read;
  };
  // The columns differ in what a repair has to deal with: notify_keyword has an empty default,
  // deleted may be NULL, res_four is NOT NULL without a default, and connect_type has a quoted
  // number. Detail(1) relies on the first row of a new store having id 1.
  const std::vector<Case> cases = {
      {"task", "notify_keyword", [] { return Task::ListAll().status(); }},
      {"task", "deleted", [] { return Task::ActiveList(1, 10).status(); }},
      {"task", "res_four", [] { return Task::Detail(1).status(); }},
      {"d_host", "sqlpath", [] { return DHost().List({}).status(); }},
      {"ftp", "connect_type", [] { return Ftp::Detail(1).status(); }},
      {"task_log", "hostname", [] { return TaskLog().List({}).status(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table + "." + c.column);
    TearDown();
    SetUp();
    DHost host;
    host.Name = "prod";
    host.Password = "pw";
    ASSERT_TRUE(host.Create().ok());
    Task task;
    task.Name = "nightly";
    task.Spec = "0 0 2 * * *";
    task.Status = Enabled;
    // Create has filled in host.Id by now, so the host must be created before the task that refers
    // to it.
    task.DhostId = host.Id;
    task.NotifyKeyword = "失败";
    ASSERT_TRUE(task.Create().ok());
    Ftp ftp;
    ftp.Name = "ftp";
    ftp.FtpPass = "ftp-pw";
    ftp.ConnectType = FtpExplicitTLS;
    ASSERT_TRUE(ftp.Create().ok());
    TaskLog log;
    log.TaskId = task.Id;
    log.Name = "nightly";
    ASSERT_TRUE(log.Create().ok());
    Raw("ALTER TABLE \"" + c.table + "\" DROP COLUMN \"" + c.column + "\"");
    ASSERT_TRUE(OpenStore(path_).ok()) << "fresh connections, no schema cached";

    const utils::Status missing = c.read();
    ASSERT_FALSE(missing.ok());
    // The message has to carry the column's name, since it tells the reader of an error which
    // column the store lacks.
    EXPECT_NE(missing.message().find("no such column: " + c.column), std::string::npos) << missing.message();

    ASSERT_TRUE(Migration::Repair().ok());
    EXPECT_EQ(RawOne("SELECT count(*) FROM pragma_table_info('" + c.table + "') WHERE name = '" + c.column + "'"), "1");
    const utils::Status repaired = c.read();
    EXPECT_TRUE(repaired.ok()) << repaired.message();
    // Read in each case, whichever table was damaged, to show that the repair of one table leaves
    // tasks and their joined host readable, with the secret in plain form.
    auto tasks = Task::ActiveList(1, 10);
    ASSERT_TRUE(tasks.ok()) << tasks.message();
    ASSERT_EQ(tasks->size(), 1u);
    EXPECT_EQ(tasks->front().Name, "nightly");
    EXPECT_EQ(tasks->front().DHost.Password, "pw");
    // Dropping the column lost its value, so the repaired one shows the empty default; in the
    // other cases the original text must still be there.
    EXPECT_EQ(tasks->front().NotifyKeyword, c.column == "notify_keyword" ? "" : "失败");
    auto read_ftp = Ftp::Detail(ftp.Id);
    ASSERT_TRUE(read_ftp.ok()) << read_ftp.message();
    EXPECT_EQ(read_ftp->FtpPass, "ftp-pw");
    // The repaired column takes its declared default, a quoted 1, which the INTEGER column stores
    // as a number.
    EXPECT_EQ(read_ftp->ConnectType, c.column == "connect_type" ? 1 : FtpExplicitTLS);
    EXPECT_EQ(RawOne("SELECT count(*) FROM task_log"), "1");
  }
}

// Both roads of an older store to the node table, each taken twice: the installation at every
// start and the repair after the upgrade. Existing tables and their rows stay as they were.
TEST_F(UpgradeTest, NodeTableIsCreatedOnceByInstallOrRepairAndNothingElseChanges) {
  const std::vector<std::pair<const char*, std::function<utils::Status()>>> roads = {
      {"install", [] { return Migration::Install(); }},
      {"repair", [] { return Migration::Repair(); }},
  };
  // tbl_name also matches indexes on the table, and automatic ones have no SQL text and are left
  // out. One row in the result therefore means the table itself and no named index.
  const std::string node_sql =
      "SELECT sql FROM sqlite_master WHERE tbl_name = 'node' AND sql IS NOT NULL ORDER BY name";
  for (const auto& [name, road] : roads) {
    SCOPED_TRACE(name);
    TearDown();
    SetUp();
    Raw("DROP TABLE node");  // a store from before nodes were kept
    // Brings back the two columns the fixture removed. Otherwise Repair would add them further
    // down and the comparison with before would fail for a reason that has nothing to do with
    // node.
    Migration::Upgrade(140);
    Raw("INSERT INTO task_host (task_id, host_id) VALUES (7, 3)");
    // The snapshot holds no console tables, because the fixture does not install them, so the
    // comparison at the end also shows that neither road creates them.
    const auto before = Raw("SELECT name, sql FROM sqlite_master WHERE tbl_name != 'node' ORDER BY name");
    ASSERT_EQ(RawOne("SELECT count(*) FROM sqlite_master WHERE name = 'node'"), "0");
    testsupport::LogCapture log;
    ASSERT_TRUE(road().ok());
    const auto created = Raw(node_sql);
    ASSERT_EQ(created.size(), 1u);
    // The second run of the same road and the repair after it meet an existing node table and must
    // leave its SQL text as it was.
    ASSERT_TRUE(road().ok());
    ASSERT_TRUE(Migration::Repair().ok());
    EXPECT_EQ(Raw(node_sql), created);
    EXPECT_EQ(Raw("PRAGMA table_info(node)").size(), 5u);
    EXPECT_EQ(Raw("SELECT name, sql FROM sqlite_master WHERE tbl_name != 'node' ORDER BY name"), before);
    EXPECT_EQ(Raw("SELECT task_id, host_id FROM task_host"), (std::vector<std::vector<std::string>>{{"7", "3"}}));
    // The warning is checked for the repair road alone, where a missing table is reported by name
    // as it is created.
    if (std::string(name) == "repair") {
      EXPECT_TRUE(log.Has("WRN", "数据表node不存在, 已创建"));
    }
  }
}

// Guards against a repair that finds a difference where there is none, for example by comparing
// types or defaults too strictly, and so alters the store at each run.
TEST_F(StoreTest, RepairOfACurrentStoreChangesNothing) {
  const auto before = Raw("SELECT sql FROM sqlite_master ORDER BY name");
  ASSERT_TRUE(Migration::Repair().ok());
  ASSERT_TRUE(Migration::Repair().ok());
  EXPECT_EQ(Raw("SELECT sql FROM sqlite_master ORDER BY name"), before);
}

// Many rows of every kind through an upgrade from the oldest store and a repair: every row is
// still there and reads as it did.
TEST_F(UpgradeTest, StoreWithRowsReachesTheCurrentSchemaWithEveryRowReadable) {
  constexpr int kRows = 300;
  for (int i = 0; i < kRows; ++i) {
    const std::string n = std::to_string(i);
    // The password goes in as plain text, past the record layer that handles kSecret columns, and
    // is expected to read back unchanged below.
    Raw("INSERT INTO d_host (name, user, password, res_one, res_two, res_three, res_four) VALUES ('h" + n +
        "', 'sa', 'pw" + n + "', '', '', '', '')");
    // The ids of a new table start at 1, so host number i has id i + 1: task t0 points to host 1,
    // whose password is pw0. The pairing lets the loop below check the join as well as the rows.
    Raw("INSERT INTO task (name, spec, protocol, command, task_type, status, dhost_id, res_one, res_two, res_three, "
        "res_four, created, bak_data) VALUES ('t" + n + "', '0 0 2 * * *', 1, '', 1, 1, " + std::to_string(i + 1) +
        ", '', '', '', '', '2026-01-01 00:00:00', x'a16644425479706501')");
    Raw("INSERT INTO task_log (task_id, name, spec, protocol, command, status, result) VALUES (" + n + ", 't" + n +
        "', '', 1, '', 2, 'ok" + n + "')");
  }
  Migration::Upgrade(140);
  ASSERT_TRUE(Migration::Repair().ok());
  // A new connection reads the schema afresh, as a restarted program would.
  ASSERT_TRUE(OpenStore(path_).ok());
  // Page 1 with room for 1000 rows holds the 300 tasks, so no second page is needed.
  auto tasks = Task::ActiveList(1, 1000);
  ASSERT_TRUE(tasks.ok()) << tasks.message();
  ASSERT_EQ(tasks->size(), static_cast<size_t>(kRows));
  for (int i = 0; i < kRows; ++i) {
    // Tasks are expected in the order of insertion, so the position in the list equals the number
    // in the name.
    const Task& t = tasks->at(static_cast<size_t>(i));
    ASSERT_EQ(t.Name, "t" + std::to_string(i));
    ASSERT_EQ(t.DHost.Password, "pw" + std::to_string(i));
    // The column was added by the upgrade, so these older hosts show its empty default.
    ASSERT_EQ(t.DHost.Sqlpath, "");
    BackupSelection sel;
    // Decoding runs for each row to show that the blobs passed through the upgrade unchanged; the
    // row number is printed if one fails.
    ASSERT_TRUE(DecodeBakData(&sel, t.BakData).ok()) << i;
    ASSERT_EQ(sel.DBType, 1);
  }
  auto logs = TaskLog().List({});
  ASSERT_TRUE(logs.ok()) << logs.message();
  ASSERT_EQ(logs->size(), static_cast<size_t>(kRows));
  // Logs come newest first, so the last entry is the first one inserted. List with no parameters
  // returns the full 300 without a page limit.
  EXPECT_EQ(logs->back().Result, "ok0");
}

}  // namespace
}  // namespace models
