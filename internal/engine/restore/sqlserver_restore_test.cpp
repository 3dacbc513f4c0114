#include "internal/engine/restore/sqlserver_restore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "internal/engine/catalogue/hash.h"
#include "internal/engine/restore/restore_check.h"
#include "internal/store/bakdata.h"
#include "internal/store/catalogue.h"
#include "internal/store/restore_tests.h"
#include "internal/store/task.h"
#include "tests/backup_store.h"
#include "tests/ftp_support.h"
#include "tests/mssql_standin.h"

namespace restore {
namespace {

namespace fs = std::filesystem;

// Must match the query in sqlserver_restore.cpp character for character: the handler compares the
// whole text, so a change on one side alone ends in the "does not know" error.
constexpr const char* kDefaultFolders = "SELECT CAST(SERVERPROPERTY('InstanceDefaultDataPath') AS nvarchar(4000)), "
                                        "CAST(SERVERPROPERTY('InstanceDefaultLogPath') AS nvarchar(4000))";
// The quote and the non-ASCII characters have to reach both the packing command and the restore's
// unpacking unchanged, or the archive would not open.
constexpr const char* kArchivePassword = "Bak-密码'1";

// A catalogued SQL Server backup of "sales" on a local instance, its one copy in the local folder,
// and the SQL Server stand-in answering as a server that holds the databases in `existing_`, can
// read the files in `readable_` and lists three files in every backup.
class SqlServerRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: AddInstance writes into store_, the task needs the id of local_, and
    // Catalogue later needs task_id_.
    auto store = testsupport::BackupStore::Create();
    ASSERT_TRUE(store.ok()) << store.message();
    store_ = std::move(*store);
    local_ = AddInstance("prod", "127.0.0.1");
    remote_ = AddInstance("far", "sql2.example.net");
    models::Task task;
    task.Name = "nightly";
    task.Protocol = models::TaskDataBase;
    task.DhostId = local_.Id;
    task.BakData = models::EncodeBakData(models::BackupSelection{{"sales"}, models::BakListedDatabases, {}});
    ASSERT_TRUE(task.Create().ok());
    task_id_ = task.Id;
    fs::create_directories(store_->dir() + "/store");
    bak_ = store_->dir() + "/store/sales_full_20261218010000.000.bak";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // Catalogue measures and hashes it. The handlers go by the path and don't open the file, so
    // its content need not be a real backup. 100000 bytes make each 5 percent step exactly 5000.
    std::ofstream(bak_) << std::string(100000, 'b');

    // Nothing here looks at which instance is asked, so existing_ and readable_ hold for prod and
    // far alike.
    standin_->on_query = [this](const utils::Context&, const testsupport::RecordedQuery& q) -> utils::Result<sqldriver::Rows> {
      if (q.sql == "SELECT DB_ID(?)") {
        // DatabaseExists tests just for a non-null value, so the "7" is arbitrary; nullopt plays
        // the NULL that DB_ID gives for an unknown name.
        return sqldriver::Rows{{existing_.contains(q.params.at(0)) ? std::optional<std::string>("7") : std::nullopt}};
      }
      if (q.sql.starts_with("RESTORE FILELISTONLY FROM DISK = N'")) {
        // The prefix up to and including N' is 35 characters, and 36 also takes off the closing
        // quote. Doubled quotes are not turned back into single ones, so a path with a quote in it
        // would not match readable_.
        const std::string path = q.sql.substr(35, q.sql.size() - 36);
        if (!readable_.contains(path)) {
          return utils::Status::Error("[42000] Cannot open backup device '" + path +
                                      "'. Operating system error 2(The system cannot find the file specified.).");
        }
        // Columns are logical name, physical name and type; the restore reads the first and the
        // third. The second data file comes after the log on purpose: it must get number 3 and
        // .ndf, which shows that numbering runs over all files while .mdf goes to the first data
        // file.
        return sqldriver::Rows{{std::string("sales"), std::string("D:\\data\\sales.mdf"), std::string("D")},
                               {std::string("sales_log"), std::string("D:\\log\\sales_log.ldf"), std::string("L")},
                               {std::string("sales_more"), std::string("D:\\data\\sales_2.ndf"), std::string("D")}};
      }
      // One folder ends in a slash and the other does not, so both ways of joining a folder and a
      // file name are exercised; neither may yield a doubled or a lacking slash.
      if (q.sql == kDefaultFolders) return sqldriver::Rows{{std::string("/var/opt/mssql/data/"), std::string("/var/opt/mssql/log")}};
      return utils::Status::Error("the stand-in does not know " + q.sql);
    };
    // The restore reports its progress as the server does with STATS = 5.
    standin_->on_exec_reporting = [this](const utils::Context&, const std::string& sql,
                                         const sqldriver::MessageSink& messages) {
      // All twenty messages go out before the result is decided, so a restore made to fail has
      // also reported 100 percent by then.
      for (int percent = 5; percent <= 100; percent += 5) messages(std::to_string(percent) + " percent processed.");
      // Has no " percent" in it, so StatsPercent gives -1 and no progress step may come of it.
      messages("RESTORE DATABASE successfully processed 3 pages in 0.1 seconds.");
      return restore_result_ ? restore_result_(sql) : utils::Status::Ok();
    };
  }

  models::DHost AddInstance(const std::string& name, const std::string& host) {
    models::DHost h;
    h.Name = name;
    h.Host = host;
    h.Port = 1433;
    h.User = "sa";
    h.Password = "pw";
    h.Wmode = 2;
    h.Databasetype = models::DbTypeMssql;
    auto added = store_->AddInstance(h);
    EXPECT_TRUE(added.ok()) << added.message();
    // The stored record carries the id that the task and the requests refer to. A failed insert is
    // reported by EXPECT above, since gtest's ASSERT cannot be used in a function that returns a
    // value.
    return added.value_or(h);
  }

  // Records the file (a .bak or an archive) as the backup's one local copy.
  int64_t Catalogue(const std::string& path, bool archive) {
    models::Backup b;
    b.TaskId = task_id_;
    b.DhostId = local_.Id;
    b.Database = "sales";
    b.Databasetype = models::DbTypeMssql;
    b.BackupTime = "2026-12-18 01:00:00";
    b.File = fs::path(path).filename().string();
    // Size and hash are taken from the file as it stands now, so it must be fully written before
    // this call and left alone until the restore has checked its copy.
    b.Size = static_cast<int64_t>(fs::file_size(path));
    b.Sha256 = catalogue::FileSha256(path).value_or("");
    b.Archive = archive ? 1 : 0;
    // Encrypted follows the archive flag because the one archive in these tests is packed with a
    // password.
    b.Encrypted = archive ? 1 : 0;
    b.Copies = {{0, 0, models::kLocalPlace, path, b.Size}};
    EXPECT_TRUE(models::RecordBackup(&b).ok());
    return b.Id;
  }

  Request Ask(int64_t backup_id, const std::string& database, const models::DHost& on) const {
    // Leaves replace and the password fields untouched; a test that overwrites a database or opens
    // an archive sets them itself.
    Request r;
    r.backup_id = backup_id;
    r.database = database;
    r.instance_id = on.Id;
    r.work_root = store_->dir() + "/store";
    return r;
  }

  // The batches the server received that change it (the statement after FILELISTONLY).
  std::vector<std::string> Changes() const { return standin_->Executed(); }

  bool Queried(const std::string& prefix) const {
    // Looks through all recorded queries, not those of one run, so a check that something was not
    // asked has to come before a run that asks it.
    for (const auto& q : standin_->Queries())
      if (q.sql.starts_with(prefix)) return true;
    return false;
  }

  std::vector<std::string> Leftovers() const {
    std::vector<std::string> out;
    // Working folders are made directly under work_root, which Ask sets to this same folder, so a
    // scan of one level finds them.
    for (const auto& e : fs::directory_iterator(store_->dir() + "/store"))
      if (e.path().filename().string().starts_with(".restore")) out.push_back(e.path().string());
    return out;
  }

  std::unique_ptr<testsupport::BackupStore> store_;
  testsupport::ScopedMssqlStandIn standin_;
  models::DHost local_, remote_;
  int64_t task_id_ = 0;
  std::string bak_;
  // gtest builds a new fixture for each test, so changes to these sets do not carry over. "sales"
  // is there from the start, as the database the backup came from.
  std::set<std::string> existing_ = {"sales"};
  // Empty at first: a test that is to get past RESTORE FILELISTONLY must add the path the server
  // will be given.
  std::set<std::string> readable_;
  // Gets the RESTORE statement and decides its outcome; left empty, the restore succeeds.
  std::function<utils::Status(const std::string& sql)> restore_result_;
};

TEST_F(SqlServerRestore, StatementsForNewNamesReplacesAndTheBackupsOwnDatabase) {
  readable_ = {bak_};
  const int64_t id = Catalogue(bak_, false);
  const std::string from = "FROM DISK = N'" + bak_ + "' WITH ";
  struct Case {
    const char* what;
    std::string database;
    bool replace;
    std::string restore;
  };
  // In the last case the same name is escaped in three ways. As an identifier its ] is doubled and
  // the quote stays; as a literal the quote is doubled and ] stays; as a file name both slashes
  // become underscores, so o'k]/../x turns into o'k]_.._x and the file remains in the default
  // folder.
  const std::vector<Case> cases = {
      {"a new name: every listed file moved, no REPLACE", "sales_copy", false,
       "RESTORE DATABASE [sales_copy] " + from +
           "MOVE N'sales' TO N'/var/opt/mssql/data/sales_copy_1.mdf', "
           "MOVE N'sales_log' TO N'/var/opt/mssql/log/sales_copy_2.ldf', "
           "MOVE N'sales_more' TO N'/var/opt/mssql/data/sales_copy_3.ndf', STATS = 5"},
      {"its own database on its own instance, replaced: back to its own files", "sales", true,
       "RESTORE DATABASE [sales] " + from + "REPLACE, STATS = 5"},
      {"an existing other database, replaced", "old_sales", true,
       "RESTORE DATABASE [old_sales] " + from +
           "MOVE N'sales' TO N'/var/opt/mssql/data/old_sales_1.mdf', "
           "MOVE N'sales_log' TO N'/var/opt/mssql/log/old_sales_2.ldf', "
           "MOVE N'sales_more' TO N'/var/opt/mssql/data/old_sales_3.ndf', REPLACE, STATS = 5"},
      {"a name with brackets, quotes and a path in it", "o'k]/../x", false,
       "RESTORE DATABASE [o'k]]/../x] " + from +
           "MOVE N'sales' TO N'/var/opt/mssql/data/o''k]_.._x_1.mdf', "
           "MOVE N'sales_log' TO N'/var/opt/mssql/log/o''k]_.._x_2.ldf', "
           "MOVE N'sales_more' TO N'/var/opt/mssql/data/o''k]_.._x_3.ndf', STATS = 5"},
  };
  // REPLACE is written when the target exists, so the "old_sales" case needs the server to know
  // that database.
  existing_.insert("old_sales");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Statements of earlier cases stay on record, so each case counts from here and must add
    // exactly one.
    const size_t before = Changes().size();
    Request r = Ask(id, c.database, local_);
    r.replace = c.replace;
    std::vector<Progress> seen;
    const Outcome o = RestoreBackup(utils::Context::Background(), r, [&](const Progress& p) { seen.push_back(p); });
    ASSERT_TRUE(o.status.ok()) << o.status.message() << "\n" << o.output;
    const auto changes = Changes();
    ASSERT_EQ(changes.size(), before + 1);
    EXPECT_EQ(changes.back(), c.restore);
    EXPECT_NE(o.output.find("已还原到实例 prod 的数据库 " + c.database), std::string::npos) << o.output;
    // The copy's check shows first; then STATS become the progress: twenty steps in bytes of the
    // backup file, the last one whole.
    ASSERT_EQ(seen.size(), 21u);
    EXPECT_EQ(seen[0].phase, "校验");
    for (size_t i = 1; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].phase, "还原");
      EXPECT_EQ(seen[i].total, 100000);
      // The figure is total * percent / 100: step 1 gives 100000 * 5 / 100 = 5000, and step 20
      // gives 100000.
      EXPECT_EQ(seen[i].done, static_cast<int64_t>(5000 * i));
    }
  }
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(SqlServerRestore, AnExistingTargetIsRefusedBeforeAnythingIsReadOrChanged) {
  readable_ = {bak_};
  const int64_t id = Catalogue(bak_, false);
  const Outcome o = RestoreBackup(utils::Context::Background(), Ask(id, "sales", local_));
  EXPECT_EQ(o.status.kind(), utils::ErrorKind::kRefused) << o.status.message();
  EXPECT_EQ(o.status.message(), "目标数据库已存在：sales 在实例 prod 上；要覆盖它请选择“覆盖已有数据库”（kelvarctl restore --replace）");
  EXPECT_FALSE(Queried("RESTORE FILELISTONLY"));
  EXPECT_TRUE(Changes().empty());

  // Made by someone else while the copy was fetched: neither overwritten nor dropped.
  int looks = 0;
  // `inner` copies the fixture's handler before the assignment replaces it, so the wrapper calls
  // the old handler and not itself.
  standin_->on_query = [inner = standin_->on_query, &looks, this](const utils::Context& ctx, const testsupport::RecordedQuery& q) {
    // The name appears just before the second existence query is answered. The first look finds it
    // free and the request goes on; the second, made after the files are listed and right before
    // RESTORE, finds it taken.
    if (q.sql == "SELECT DB_ID(?)" && ++looks == 2) existing_.insert(q.params.at(0));
    return inner(ctx, q);
  };
  const Outcome late = RestoreBackup(utils::Context::Background(), Ask(id, "sales_new", local_));
  EXPECT_EQ(late.status.kind(), utils::ErrorKind::kRefused) << late.status.message();
  // Compares the start alone, because the late refusal goes on with a remark that the database was
  // made during the restore.
  EXPECT_TRUE(late.status.message().starts_with("目标数据库已存在：sales_new 在实例 prod 上")) << late.status.message();
  EXPECT_EQ(looks, 2);
  EXPECT_TRUE(Changes().empty());
}

// A server on another machine reads the path itself; when it cannot, the restore says so and why.
TEST_F(SqlServerRestore, ARemoteServerThatCannotReadTheFileIsRefusedWithItsWords) {
  // readable_ stays empty for the first two restores, so both fail at the file listing; they
  // differ in the hint that follows the server's error.
  const int64_t id = Catalogue(bak_, false);
  const Outcome o = RestoreBackup(utils::Context::Background(), Ask(id, "sales_copy", remote_));
  EXPECT_EQ(o.status.kind(), utils::ErrorKind::kRefused) << o.status.message();
  EXPECT_TRUE(o.status.message().starts_with("the server cannot read " + bak_ + ": [42000] Cannot open backup device"))
      << o.status.message();
  EXPECT_NE(o.status.message().find("SQL Server on sql2.example.net reads the backup file itself"), std::string::npos)
      << o.status.message();
  EXPECT_NE(o.output.find("实例 far 在另一台主机 sql2.example.net 上"), std::string::npos) << o.output;
  EXPECT_TRUE(Changes().empty());
  // This machine's server: its own account must be able to read the path.
  const Outcome here = RestoreBackup(utils::Context::Background(), Ask(id, "sales_copy", local_));
  EXPECT_EQ(here.status.kind(), utils::ErrorKind::kRefused) << here.status.message();
  EXPECT_NE(here.status.message().find("its service account must be able to read this path"), std::string::npos)
      << here.status.message();
  EXPECT_TRUE(Changes().empty());

  // The same path shared with that machine: restored there, every file moved.
  readable_ = {bak_};
  const Outcome shared = RestoreBackup(utils::Context::Background(), Ask(id, "sales_far", remote_));
  ASSERT_TRUE(shared.status.ok()) << shared.status.message();
  // A count of one also confirms that the two refused restores before it sent no change.
  ASSERT_EQ(Changes().size(), 1u);
  EXPECT_NE(Changes()[0].find("MOVE N'sales' TO N'/var/opt/mssql/data/sales_far_1.mdf'"), std::string::npos) << Changes()[0];
}

// A 7z archive is unpacked into the working folder with the password and the server reads the
// .bak there; a wrong password changes nothing; nothing is left behind either way.
TEST_F(SqlServerRestore, AnArchiveIsUnpackedIntoTheWorkingFolder) {
  const std::string archive = store_->dir() + "/store/sales_full_20261218010000.000.7z";
  // With -mhe=on the 7z header is encrypted as well, so even the list of file names cannot be read
  // without the password.
  const auto packed = testsupport::RunCommand(
      {"7zz", "a", "-bso0", "-bsp0", "-mhe=on", std::string("-p") + kArchivePassword, archive, bak_});
  ASSERT_EQ(packed.exit_code, 0) << packed.output;
  const int64_t id = Catalogue(archive, true);

  // Every path is readable: the test looks at which one the server was given.
  standin_->on_query = [inner = standin_->on_query, this](const utils::Context& ctx, const testsupport::RecordedQuery& q) {
    // The working folder's name is not known beforehand, so the path is added at the moment it is
    // asked for, before the fixture's handler looks it up.
    if (q.sql.starts_with("RESTORE FILELISTONLY")) readable_.insert(q.sql.substr(35, q.sql.size() - 36));
    return inner(ctx, q);
  };
  Request wrong = Ask(id, "sales_copy", local_);
  wrong.password_given = true;
  wrong.password = "wrong";
  Outcome o = RestoreBackup(utils::Context::Background(), wrong);
  EXPECT_EQ(o.status.kind(), utils::ErrorKind::kInvalid) << o.status.message();
  EXPECT_NE(o.status.message().find("cannot be unpacked"), std::string::npos) << o.status.message();
  // Unpacking comes before the connection to the server, so a wrong password must end the run
  // without a file listing.
  EXPECT_FALSE(Queried("RESTORE FILELISTONLY"));
  EXPECT_TRUE(Changes().empty());

  Request right = Ask(id, "sales_copy", local_);
  right.password_given = true;
  right.password = kArchivePassword;
  std::vector<std::string> phases;
  o = RestoreBackup(utils::Context::Background(), right, [&](const Progress& p) {
    // Keeps one entry for each stretch of equal phases, so the number of steps within a phase does
    // not matter to the comparison below.
    if (phases.empty() || phases.back() != p.phase) phases.push_back(p.phase);
  });
  ASSERT_TRUE(o.status.ok()) << o.status.message() << "\n" << o.output;
  ASSERT_EQ(Changes().size(), 1u);
  const std::string sql = Changes()[0];
  EXPECT_NE(sql.find("/store/.restore-"), std::string::npos) << sql;
  // The original .bak of the same name still lies in the store folder; the "/unpacked/" part is
  // what tells that the server was given the unpacked one.
  EXPECT_NE(sql.find("/unpacked/sales_full_20261218010000.000.bak' WITH MOVE"), std::string::npos) << sql;
  EXPECT_EQ(phases, (std::vector<std::string>{"校验", "解压", "还原"}));
  EXPECT_TRUE(Leftovers().empty());
}

// What a failed or stopped restore created is dropped; a replaced database is left as it is.
TEST_F(SqlServerRestore, FailuresAndStopsDropWhatTheRestoreCreatedOnly) {
  readable_ = {bak_};
  const int64_t id = Catalogue(bak_, false);
  // The drop asks for the database first, because a restore can fail before it has created one.
  const std::string drop = "IF DB_ID(N'sales_copy') IS NOT NULL DROP DATABASE [sales_copy]";

  restore_result_ = [](const std::string&) { return utils::Status::Error("[42000] The media family is incorrectly formed."); };
  Outcome o = RestoreBackup(utils::Context::Background(), Ask(id, "sales_copy", local_));
  // The restore's own error is returned; how the drop went is told in the output alone.
  EXPECT_EQ(o.status.message(), "restoring sales_copy on prod failed: [42000] The media family is incorrectly formed.");
  ASSERT_EQ(Changes().size(), 2u);
  EXPECT_EQ(Changes()[1], drop);
  EXPECT_NE(o.output.find("已删除本次还原新建的数据库 sales_copy"), std::string::npos) << o.output;

  const utils::Context stopped = utils::Context::WithCancel(utils::Context::Background());
  // Cancels in the middle of the RESTORE, so the checks before it still run on a live context. The
  // drop has to work although this context has ended, which is why the restore gives it a context
  // of its own.
  restore_result_ = [&](const std::string&) {
    stopped.Cancel();
    return stopped.Err();
  };
  o = RestoreBackup(stopped, Ask(id, "sales_copy", local_));
  EXPECT_EQ(o.status.kind(), utils::ErrorKind::kCancelled) << o.status.message();
  // Two statements from each run, a RESTORE and its drop: 2 + 2.
  ASSERT_EQ(Changes().size(), 4u);
  EXPECT_EQ(Changes()[3], drop);

  restore_result_ = [](const std::string&) { return utils::Status::Error("[42000] Exclusive access could not be obtained."); };
  Request replace = Ask(id, "sales", local_);
  replace.replace = true;
  o = RestoreBackup(utils::Context::Background(), replace);
  EXPECT_FALSE(o.status.ok());
  EXPECT_EQ(Changes().size(), 5u) << "nothing is dropped after a failed replace";
  EXPECT_NE(o.output.find("被覆盖的数据库 sales 保留服务器留下的状态"), std::string::npos) << o.output;
  EXPECT_TRUE(Leftovers().empty());
}

TEST(SqlServerHost, LoopbackNamesAreThisMachine) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1", true}, {"127.3.4.5", true},       {"localhost", true},        {"LOCALHOST\\SQLEXPRESS", true},
      {"(local)", true},   {"::1", true},             {"10.0.0.5", false},        {"sql2.example.net", false},
      {"128.0.0.1", false}, {"localhost.example.net", false},
  };
  for (const auto& [host, local] : cases) EXPECT_EQ(IsThisMachine(host), local) << host;
}

}  // namespace
}  // namespace restore

namespace restore {
namespace {

// A restore test of a SQL Server backup: restored with every file moved under the scratch name,
// checked by DBCC CHECKDB, and dropped after a pass and after a failed check alike.
TEST_F(SqlServerRestore, RestoreTestRestoresUnderTheScratchNameChecksAndDrops) {
  readable_ = {bak_};
  const int64_t id = Catalogue(bak_, false);
  models::RestoreTestPlan plan;
  plan.TaskId = task_id_;
  plan.Kind = models::RestoreTestAfterBackup;
  ASSERT_TRUE(models::SaveRestoreTestPlan(&plan).ok());
  const std::string check = "DBCC CHECKDB ([sales_verify]) WITH NO_INFOMSGS";
  const std::string drop = "IF DB_ID(N'sales_verify') IS NOT NULL DROP DATABASE [sales_verify]";
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "a check that finds damage" : "a check that passes");
    // Answers the plain statements, while RESTORE still goes to the fixture's reporting handler.
    // Just the check fails when `damaged` is set; the drop succeeds both times, so ScratchDropped
    // is 1 in either report.
    standin_->on_exec = [&](const utils::Context&, const std::string& sql) {
      if (damaged && sql == check)
        return utils::Status::Error("[42000] Table error: object ID 5, index ID 1, page (1:153) is damaged.");
      return utils::Status::Ok();
    };
    const size_t before = Changes().size();
    // The 7 is an arbitrary run id, expected back in the report's RunId.
    const Outcome o = TestLatestBackup(utils::Context::Background(), {task_id_, 7, "", store_->dir() + "/store"});
    const auto changes = Changes();
    // Three statements in a fixed order: restore, check, drop. Dropping before the check would
    // leave nothing to check.
    ASSERT_EQ(changes.size(), before + 3) << o.output;
    EXPECT_TRUE(changes[before].starts_with("RESTORE DATABASE [sales_verify] FROM DISK = N'" + bak_ +
                                            "' WITH MOVE N'sales' TO N'/var/opt/mssql/data/sales_verify_1.mdf'"))
        << changes[before];
    EXPECT_EQ(changes[before + 1], check);
    EXPECT_EQ(changes[before + 2], drop);
    auto reports = models::ListRestoreTests({task_id_, id});
    ASSERT_TRUE(reports.ok() && !reports->empty());
    // The second round expects its own failed result here, so the list must put the newest report
    // first.
    const models::RestoreTest& report = reports->front();
    EXPECT_EQ(report.RunId, 7);
    EXPECT_EQ(report.ScratchDropped, 1);
    // The check covers the database as a whole and is recorded as a single row; ASSERT stops the
    // test before Tables[0] is read from an empty list.
    ASSERT_EQ(report.Tables.size(), 1u);
    EXPECT_EQ(report.Tables[0].TableName, "DBCC CHECKDB");
    if (damaged) {
      EXPECT_EQ(o.status.kind(), utils::ErrorKind::kInvalid);
      EXPECT_NE(o.status.message().find("DBCC CHECKDB 未通过："), std::string::npos) << o.status.message();
      EXPECT_EQ(report.Result, models::RestoreTestFailed);
    } else {
      EXPECT_TRUE(o.status.ok()) << o.status.message() << "\n" << o.output;
      EXPECT_EQ(report.Result, models::RestoreTestPassed);
      EXPECT_EQ(report.Tables[0].CheckResult, models::kTableCheckOk);
    }
  }
  EXPECT_TRUE(Leftovers().empty());
}

}  // namespace
}  // namespace restore
