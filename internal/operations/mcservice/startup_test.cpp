/*
 * Runs the console's start-up on a real store file in a temporary folder and looks at the result
 * with plain SQL. Start does what a console start does, opening the store and then installing into
 * it, and a test may call it several times on the same file. Raw and Everything read the file by
 * its path, so the checks do not rest on the model classes under test. The cases cover a first
 * start, repeated starts, data that was there before, a missing password and a file that is no
 * store.
 */
#include "internal/operations/mcservice/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/store/users.h"
#include "tests/store_fixture.h"

namespace mcservice {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Each test gets a folder of its own, so no test sees another's store.
class ConsoleStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = testsupport::MakeTempDir("console_startup_");
    // A fatal failure in SetUp keeps the test body from running, so no test works with an empty
    // path.
    ASSERT_TRUE(dir.ok()) << dir.message();
    dir_ = *dir;
    path_ = dir_ + "/" + models::kStoreFileName;
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code does not throw; a folder that cannot be removed does not
    // fail the test.
    std::filesystem::remove_all(dir_, ec);
  }

  // One start of the console on the program folder.
  void Start(const std::string& admin_password) {
    auto st = OpenConsoleStore(path_);
    ASSERT_TRUE(st.ok()) << st.message();
    InstallConsoleStore(admin_password);
  }
  Rows Raw(const std::string& sql) const { return testsupport::RawQuery(path_, sql); }
  // Every row of every table, table by table, for comparing whole stores.
  std::string Everything() const {
    // Tables are sorted by name and rows by their first column, so two dumps of the same content
    // are the same text.
    std::string out;
    for (const auto& t : Raw("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
      out += "[" + t[0] + "]\n";
      for (const auto& row : Raw("SELECT * FROM \"" + t[0] + "\" ORDER BY 1")) {
        for (const auto& v : row) out += v + "|";
        out += "\n";
      }
    }
    return out;
  }

  std::string dir_, path_;
};

TEST_F(ConsoleStartupTest, FirstStartOnAnEmptyFolderMakesTablesServerRowAndAdministrator) {
  Start("first-pass");
  // SQLite makes sqlite_sequence itself for AUTOINCREMENT columns, so it is left out of the
  // comparison.
  const Rows tables = Raw("SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'sqlite_sequence' ORDER BY name");
  Rows want_tables;
  // Must stay in alphabetical order, as the query sorts by name and the lists are compared element
  // by element. A new table in either migration belongs here too.
  for (const char* t : {"backup", "backup_copy", "backup_table_rows", "cli_host", "cli_setting", "cli_user", "control_center",
                        "d_host", "ftp", "g_setting", "login_log", "net_share", "node", "qi_niu", "restore_test",
                        "restore_test_plan", "restore_test_table", "setting", "task", "task_data_host", "task_host",
                        "task_log", "user"})
    want_tables.push_back({t});
  EXPECT_EQ(tables, want_tables);
  EXPECT_EQ(Raw("SELECT alias, ip, port FROM cli_host"), (Rows{{"服务器1", "127.0.0.1", "12345"}}));
  const Rows users = Raw("SELECT name, email, is_admin, status, password, salt FROM user");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0][0], "admin");
  EXPECT_EQ(users[0][1], "");
  EXPECT_EQ(users[0][2], "1");
  EXPECT_EQ(users[0][3], "1");
  // The password given was "first-pass", 10 characters; 32 hexadecimal digits show that something
  // else was stored.
  EXPECT_EQ(users[0][4].size(), 32u) << "only the salted hash is stored";
  EXPECT_EQ(users[0][4].find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(users[0][5].size(), 6u);
  EXPECT_EQ(Raw("SELECT count(*) FROM cli_setting"), (Rows{{"2"}}));
  EXPECT_NE(Raw("SELECT count(*) FROM g_setting"), (Rows{{"0"}}));
}

// Compares the whole store, so a second start that adds a row or touches a value in any table is
// noticed.
TEST_F(ConsoleStartupTest, LaterStartsChangeNothing) {
  Start("first-pass");
  const std::string first = Everything();
  Start("first-pass");
  EXPECT_EQ(Everything(), first);
  // A changed setting is no reason to replace the administrator's password.
  Start("another-pass");
  EXPECT_EQ(Everything(), first);
}

TEST_F(ConsoleStartupTest, StartsAfterTheEngineOrTheOperatorKeepWhatIsThere) {
  // The engine came first and made the administrator with its own copy of the setting.
  ASSERT_TRUE(models::OpenStore(path_).ok());
  ASSERT_TRUE(models::Migration::Install().ok());
  ASSERT_TRUE(models::CreateFirstAdmin("engine-pass").ok());
  // The salt is compared as well: setting even the same password again with a new salt would show.
  const Rows admin = Raw("SELECT id, password, salt FROM user");
  Start("console-pass");
  EXPECT_EQ(Raw("SELECT id, password, salt FROM user"), admin);

  // The operator replaced the server row: a list that is not empty gets no second default.
  testsupport::RawQuery(path_, "DELETE FROM cli_host");
  // One row with other values, so both an added default and an overwritten row would break the
  // comparison below.
  testsupport::RawQuery(path_, "INSERT INTO cli_host (ip, alias, port, remark) VALUES ('10.0.0.2', '备用', 2345, '')");
  Start("console-pass");
  EXPECT_EQ(Raw("SELECT alias, ip, port FROM cli_host"), (Rows{{"备用", "10.0.0.2", "2345"}}));
}

// An empty password leaves out the administrator alone; the server row is still made.
TEST_F(ConsoleStartupTest, WithoutAConfiguredPasswordNoAdministratorIsMade) {
  Start("");
  EXPECT_EQ(Raw("SELECT count(*) FROM user"), (Rows{{"0"}}));
  EXPECT_EQ(Raw("SELECT count(*) FROM cli_host"), (Rows{{"1"}}));
  // The next start with a password makes it.
  Start("later-pass");
  EXPECT_EQ(Raw("SELECT name, is_admin FROM user"), (Rows{{"admin", "1"}}));
}

TEST_F(ConsoleStartupTest, AFileThatIsNoStoreIsNamedAndLeftAlone) {
  const std::string junk = "not a database, but somebody's notes\n";
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // store is opened.
  std::ofstream(path_) << junk;
  auto st = OpenConsoleStore(path_);
  ASSERT_FALSE(st.ok());
  // rfind with position 0 can match only at the start, which makes this a test for the prefix.
  EXPECT_EQ(st.message().rfind("创建数据库引擎失败: ", 0), 0u) << st.message();
  EXPECT_NE(st.message().find(path_), std::string::npos) << st.message();
  // The first and the last place found are the same only if the path occurs once. This covers the
  // branch in OpenConsoleStore that adds the path just when the reason lacks it.
  EXPECT_EQ(st.message().find(path_), st.message().rfind(path_)) << "named once: " << st.message();
  std::stringstream left;
  left << std::ifstream(path_).rdbuf();
  EXPECT_EQ(left.str(), junk);
}

}  // namespace
}  // namespace mcservice
