/*
 * Restores real dumps into a MariaDB server and judges the result by checksums, rows and table
 * counts. SetUp builds a source database, dumps it, records its checksums and then changes it, so
 * that the dump and the source differ from there on. The helpers pack the dump into an archive or
 * make an empty target database. One test covers restores that must succeed and the other those
 * that must fail without creating a table. The programs mariadb-dump, mariadb and 7zz must be on
 * the PATH.
 */
#include "internal/engine/restore/mysql_restore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/ftp_support.h"
#include "tests/mariadb_server.h"

namespace restore {
namespace {

namespace fs = std::filesystem;

class MysqlRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = testsupport::MariaDbServer::Shared();
    ASSERT_TRUE(server.ok()) << server.message();
    server_ = *server;
    // Dropping first lets SetUp run again on a server that still holds src from an earlier test.
    // The seq_1_to_2000 table comes from MariaDB's Sequence engine, and the notes run from 0 to 49
    // characters. The dept row holding a USE statement is data and must survive the filter.
    const utils::Status made = server_->Exec("DROP DATABASE IF EXISTS src; CREATE DATABASE src CHARACTER SET utf8mb4;"
                              "CREATE TABLE src.staff (id INT PRIMARY KEY, name VARCHAR(64), note TEXT);"
                              "CREATE TABLE src.dept (id INT PRIMARY KEY, title VARCHAR(64));"
                              "INSERT INTO src.staff SELECT seq, CONCAT('员工', seq), REPEAT('x', seq % 50) FROM src.seq_1_to_2000;"
                              "INSERT INTO src.dept VALUES (1, 'ops'), (2, 'USE `src`;')");
    ASSERT_TRUE(made.ok()) << made.message();
    dump_ = dir_.path() + "/src_full_20261218010000.000.sql";
    // With --databases the dump carries the CREATE DATABASE and USE lines that a restore has to
    // drop.
    const auto dumped = testsupport::RunCommand({"mariadb-dump", "-u", server_->user(), "-h" + server_->host(),
                                              "-P" + std::to_string(server_->port()), "--databases", "src", "-r", dump_},
                                             "", {"MYSQL_PWD=" + server_->password()});
    ASSERT_EQ(dumped.exit_code, 0) << dumped.output;
    // Has to be read before the insert below, or the checksums would include a row that the dump
    // lacks.
    checksums_ = Checksums("src");
    // Written after the backup: a restore under another name must leave it where it is.
    ASSERT_TRUE(server_->Exec("INSERT INTO src.staff VALUES (9999, 'after', '')").ok());
  }

  std::vector<std::vector<std::string>> Checksums(const std::string& db) const {
    auto rows = server_->Query("CHECKSUM TABLE `" + db + "`.staff, `" + db + "`.dept");
    EXPECT_TRUE(rows.ok()) << rows.message();
    auto out = rows.value_or(std::vector<std::vector<std::string>>{});
    // The server names each table with its database; cutting "src.staff" and "restored_7z.staff"
    // down to "staff" lets the rows of two databases compare equal.
    for (auto& r : out) r[0] = r[0].substr(r[0].find('.') + 1);
    return out;
  }
  size_t Tables(const std::string& db) const {
    auto rows = server_->Query("SELECT table_name FROM information_schema.tables WHERE table_schema = '" + db + "'");
    return rows.ok() ? rows->size() : 0;
  }
  // Does more than fill in the login: it drops and recreates the database, because the restore
  // needs one that exists and each case should start with an empty one.
  MysqlTarget Target(const std::string& db) const {
    MysqlTarget t;
    t.host.Host = server_->host();
    t.host.Port = server_->port();
    t.host.User = server_->user();
    t.host.Password = server_->password();
    t.database = db;
    t.client_tool = "mariadb";
    EXPECT_TRUE(server_->Exec("DROP DATABASE IF EXISTS `" + db + "`; CREATE DATABASE `" + db + "`").ok());
    return t;
  }
  std::string Pack(const std::string& type, const std::string& password) const {
    const std::string archive = dump_ + "." + type;
    // 7zz's "a" command updates an archive that is already there, so an old one is removed to
    // leave a single entry under a single password.
    fs::remove(archive);
    const auto packed = testsupport::RunCommand({"7zz", "a", "-t" + type, "-p" + password, archive, dump_});
    EXPECT_EQ(packed.exit_code, 0) << packed.output;
    return archive;
  }

  testsupport::MariaDbServer* server_ = nullptr;
  testsupport::TempDir dir_;
  std::string dump_;
  std::vector<std::vector<std::string>> checksums_;
};

// A plain dump and password-protected 7z and zip archives restore under a new name with every
// table's checksum as at backup time; the source keeps the row written after the backup.
TEST_F(MysqlRestore, DumpsAndArchivesRestoreUnderANewNameAndLeaveTheSourceAlone) {
  struct Case {
    const char* what;
    DumpFile file;
  };
  const std::vector<Case> cases = {
      {"plain", {dump_, false, ""}},
      {"7z", {Pack("7z", "Zip-密码"), true, "Zip-密码"}},
      {"zip", {Pack("zip", "S3cret"), true, "S3cret"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string db = std::string("restored_") + c.what;
    std::vector<int64_t> seen;
    const utils::Status st = RestoreMysqlDump(utils::Context::Background(), c.file, Target(db),
                                              [&](int64_t done, int64_t) { seen.push_back(done); });
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(Checksums(db), checksums_);
    ASSERT_FALSE(seen.empty());
    // Progress counts the bytes after unpacking, so an archive too must end at the size of the
    // plain dump, not at its own.
    EXPECT_EQ(seen.back(), static_cast<int64_t>(fs::file_size(dump_)));
  }
  // Had the dump's USE line got through, its statements would have rebuilt src.staff without this
  // row.
  auto after = server_->Query("SELECT name FROM src.staff WHERE id = 9999");
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->size(), 1u);
}

// A wrong password, a file that is no dump and a stopped restore put nothing into the target.
TEST_F(MysqlRestore, WhatCannotBeRestoredChangesNothing) {
  const std::string garbage = dir_.path() + "/noise.sql";
  // Longer than the 512 bytes the head check waits for, so it is refused while the file is still
  // being read.
  std::ofstream(garbage) << std::string(100000, 'z');
  const std::string noise = dir_.path() + "/noise.txt";
  // Only 19 bytes, so the head check comes after the end of the input. It is a real statement,
  // which would remove the source database if it reached the server.
  std::ofstream(noise) << "DROP DATABASE src;\n";
  const std::string short_noise = noise + ".7z";
  ASSERT_EQ(testsupport::RunCommand({"7zz", "a", short_noise, noise}).exit_code, 0);
  utils::Context stopped = utils::Context::WithCancel(utils::Context::Background());
  // Cancelled before the restore begins, so the outcome does not hang on timing: the pump stops
  // before its first read.
  stopped.Cancel();
  struct Case {
    const char* what;
    DumpFile file;
    utils::Context ctx;
    utils::ErrorKind kind;
    std::string says;
  };
  // The 7z case expects the message for 7-Zip ending with an error. The zip case asks only for
  // "password", a word also found in the message for unpacked bytes that are no dump.
  const std::vector<Case> cases = {
      {"wrong 7z password", {Pack("7z", "right"), true, "wrong"}, utils::Context::Background(),
       utils::ErrorKind::kInvalid, "cannot be unpacked"},
      {"wrong zip password", {Pack("zip", "right"), true, "wrong"}, utils::Context::Background(),
       utils::ErrorKind::kInvalid, "password"},
      {"no dump", {garbage, false, ""}, utils::Context::Background(), utils::ErrorKind::kInvalid, "is not a MySQL dump"},
      {"short archived noise", {short_noise, true, ""}, utils::Context::Background(), utils::ErrorKind::kInvalid,
       "does not hold a MySQL dump"},
      {"stopped", {dump_, false, ""}, stopped, utils::ErrorKind::kCancelled, "已按要求停止"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Target empties the database anew for each case, so the table count below speaks for this
    // restore alone.
    const utils::Status st = RestoreMysqlDump(c.ctx, c.file, Target("target"));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.kind(), c.kind) << st.message();
    EXPECT_NE(st.message().find(c.says), std::string::npos) << st.message();
    EXPECT_EQ(Tables("target"), 0u);
  }
}

}  // namespace
}  // namespace restore
