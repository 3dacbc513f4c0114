// Whole backup runs of PostgreSQL instances against a real server and the installed client tools.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "internal/base/app/app.h"
#include "internal/base/utils/format.h"
#include "internal/engine/dbutil/dbutil.h"
#include "internal/engine/dbutil/naming.h"
#include "internal/engine/dbutil/pg_dump.h"
#include "internal/engine/dbutil/seams.h"
#include "internal/store/bakdata.h"
#include "internal/store/settings.h"
#include "tests/backup_store.h"
#include "tests/destination_records.h"
#include "tests/ftp_server.h"
#include "tests/ftp_support.h"
#include "tests/postgres_server.h"
#include "tests/silent_port.h"
#include "tests/temp_dir.h"

namespace dbutil {
namespace {

namespace fs = std::filesystem;
using testsupport::FilesBelow;
using testsupport::ReadFile;

// The item text mixes Chinese characters with single quotes, so a copy whose checksum matches has
// kept both encoding and quoting. The quantity is g % 97, so order 100 has 3.
constexpr const char* kShop =
    "CREATE TABLE orders (id int PRIMARY KEY, item text, qty int);"
    "INSERT INTO orders SELECT g, '货品-' || g || ' ''quoted''', g % 97 FROM generate_series(1, 2000) g;"
    "CREATE TABLE items (sku text PRIMARY KEY, price numeric(10,2));"
    "INSERT INTO items SELECT 'sku-' || g, g * 1.25 FROM generate_series(1, 300) g;"
    "GRANT SELECT ON orders TO reporter;";
constexpr const char* kHr = "CREATE TABLE staff (id int PRIMARY KEY, name text); INSERT INTO staff VALUES (1, 'Ana'), (2, 'Bo');";
// Row count and a checksum of every row, in a fixed order.
constexpr const char* kOrdersSum = "SELECT count(*), md5(string_agg(id || '|' || item || '|' || qty, ',' ORDER BY id)) FROM orders";
// The explicit order matters here: without it string_agg follows the order in which rows are read,
// which a restored table need not share with the original.
constexpr const char* kItemsSum = "SELECT count(*), md5(string_agg(sku || '|' || price, ',' ORDER BY sku)) FROM items";
constexpr const char* kStaffSum = "SELECT count(*), md5(string_agg(id || '|' || name, ',' ORDER BY id)) FROM staff";

// Fixture of these tests: the PostgreSQL server and its seeded databases are shared by the whole
// test program, while the store, the password folder and the tool log are new for each test. Tests
// may therefore count files from zero, but instances of the server are shared and copies restored
// into it stay there.
class PostgresBackup : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = testsupport::PostgresServer::Shared();
    ASSERT_TRUE(server.ok()) << server.message();
    server_ = *server;
    // The server is the program's: it is seeded once.
    static bool seeded = false;
    // The static flag outlives the fixture object, which gtest builds anew for each test; a second
    // CREATE ROLE or CREATE DATABASE with the same name would be refused.
    if (!seeded) {
      // Each database of its own: CREATE DATABASE runs outside a transaction only.
      for (const char* sql : {"CREATE ROLE reporter LOGIN PASSWORD 'Rep-pass1'", "CREATE DATABASE shop", "CREATE DATABASE hr"}) {
        ASSERT_TRUE(server_->Exec(sql).ok()) << sql;
      }
      // The role has to exist by now, since kShop ends with a GRANT to reporter and PostgreSQL
      // refuses a grant to an unknown role.
      ASSERT_TRUE(server_->Exec(kShop, "shop").ok());
      ASSERT_TRUE(server_->Exec(kHr, "hr").ok());
      seeded = true;
    }
    auto store = testsupport::BackupStore::Create();
    ASSERT_TRUE(store.ok()) << store.message();
    store_ = std::move(*store);
    app::InitEnvIn(store_->dir(), app::kVersionText);
    store_path_ = store_->dir() + "/store";
    // The run and Folder() have to agree on this path, or the tests would look for backups where
    // none are written.
    ASSERT_TRUE(models::GSetting::UpdateStorePath(store_path_).ok());
    secrets_ = store_->dir() + "/secrets";
    fs::create_directories(secrets_);
    tool_log_ = store_->dir() + "/tools.log";
    // The run takes its client tools and the parent folder of its password file from the seams.
    // Pointing both into the test's own store lets a test read how the tools were called and see
    // whether the password file is gone.
    Seams seams = DefaultSeams();
    ASSERT_TRUE(testsupport::MakeRecordingPgClients(store_->dir() + "/clients", tool_log_).ok());
    seams.pg_client_root = store_->dir() + "/clients";
    seams.secrets_parent = secrets_;
    seams_.emplace(seams);
  }

  // Returns the stored instance, whose Id AddTask needs to link a task to it. ASSERT macros cannot
  // be used in a function that returns a value, so a failed insert is reported by EXPECT and the
  // unsaved record is handed back.
  models::DHost AddInstance(const std::string& name, int port, const std::string& password,
                            int connect_timeout = 0) const {
    models::DHost h;
    h.Name = name;
    h.ConnectTimeout = connect_timeout;
    h.Host = server_->host();
    h.Port = port;
    h.User = server_->user();
    h.Password = password;
    h.Databasetype = models::DbTypePostgres;
    auto added = store_->AddInstance(h);
    EXPECT_TRUE(added.ok()) << added.message();
    return added.value_or(h);
  }

  // The names count for BakListedDatabases alone; with BakUserDatabases the run asks the instance
  // for its databases and the list can stay empty.
  models::Task AddTask(const std::string& name, const models::DHost& host, int type,
                       std::vector<std::string> names = {}) const {
    models::Task t;
    t.Name = name;
    t.Protocol = models::TaskDataBase;
    t.DhostId = host.Id;
    t.BakData = models::EncodeBakData(models::BackupSelection{std::move(names), type, {}});
    EXPECT_TRUE(t.Create().ok());
    return t;
  }

  // Runs the task as the engine does and keeps what it printed, without log lines, in printed_.
  // report_ is filled only when the run gets as far as its databases; a run that ends while the
  // client tools are prepared leaves it untouched.
  utils::Status Run(const models::Task& task, const utils::Context& ctx = utils::Context::Background()) {
    testing::internal::CaptureStdout();
    utils::Status st = ExecDb(ctx, task, std::chrono::system_clock::now(), &report_);
    printed_ = testsupport::WithoutLogLines(testing::internal::GetCapturedStdout());
    return st;
  }

  std::string Folder(const std::string& instance, const std::string& task, const std::string& db) const {
    return LocalFolderOf(store_path_, models::DbTypePostgres, instance, task, db, std::chrono::system_clock::now());
  }

  // Restores a dump into a new database with the installed pg_restore (the password through the
  // environment: this is the test's own session, not the product's).
  void RestoreAs(const std::string& dump, const std::string& db) {
    // pg_restore -d fills a database that already exists, so it is created first, and its name
    // must be new on the shared server. A failed ASSERT leaves this helper only, not the test that
    // called it.
    ASSERT_TRUE(server_->Exec("CREATE DATABASE " + db).ok());
    // With --no-owner the restored objects belong to the connecting user, so the restore issues no
    // ownership commands.
    const auto r = testsupport::RunCommand(
        {std::string(testsupport::PostgresServer::kBinDir) + "/pg_restore", "--no-owner", "-h", server_->host(), "-p",
         std::to_string(server_->port()), "-U", server_->user(), "-d", db, dump},
        "", {"PGPASSWORD=" + server_->password()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }

  testsupport::PostgresServer* server_ = nullptr;
  std::unique_ptr<testsupport::BackupStore> store_;
  std::optional<ScopedSeams> seams_;
  std::string store_path_, secrets_, tool_log_;
  std::string printed_, report_;
};

TEST_F(PostgresBackup, TwoDatabasesAndTheRolesReachTheFtpServerAndRestoreUnderNewNames) {
  testsupport::FtpServer ftp_server;
  ASSERT_EQ(ftp_server.Start(testsupport::FtpMode::kPlain), "");
  ftp_server.MakeFolder("up");
  auto ftp = testsupport::AddFtpDestination(ftp_server);
  ASSERT_TRUE(ftp.ok()) << ftp.message();
  const models::DHost host = AddInstance("pg1", server_->port(), server_->password());
  const models::Task task = AddTask("nightly", host, models::BakUserDatabases);
  // The link has to be made before the run, as the hand-off sends each file to the destinations of
  // this task.
  ASSERT_TRUE(testsupport::LinkDestination(task.Id, models::DestFtp, ftp->Id).ok());

  const utils::Status st = Run(task);
  ASSERT_TRUE(st.ok()) << st.message();
  // The globals come first because they are dumped before any database is started. The databases
  // follow in the order of the selection, whichever of the parallel dumps finishes first.
  EXPECT_EQ(printed_, "<pg_globals>备份成功！\n<hr>备份成功！\n<shop>备份成功！\n");

  // The roles: their own file beside the databases, for the engine's user alone, also sent.
  const std::string globals_folder = Folder("pg1", "nightly", kPgGlobalsName);
  const auto globals = FilesBelow(globals_folder);
  ASSERT_EQ(globals.size(), 1u);
  EXPECT_TRUE(globals[0].starts_with("pg_globals_full_") && globals[0].ends_with(".sql")) << globals[0];
  const std::string globals_file = globals_folder + "/" + globals[0];
  // The comparison is exact: any extra bit for group or others fails it, which matters because the
  // file holds password hashes.
  EXPECT_EQ(fs::status(globals_file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(ReadFile(globals_file).find("CREATE ROLE reporter;"), std::string::npos) << ReadFile(globals_file);
  // The hash shows that the role was dumped with its password, so a restored reporter could still
  // log in.
  EXPECT_NE(ReadFile(globals_file).find("SCRAM-SHA-256$"), std::string::npos);

  for (const auto& [db, sums] : std::vector<std::pair<std::string, std::vector<const char*>>>{
           {"shop", {kOrdersSum, kItemsSum}}, {"hr", {kStaffSum}}}) {
    SCOPED_TRACE(db);
    const std::string folder = Folder("pg1", "nightly", db);
    const auto files = FilesBelow(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].starts_with(db + "_full_") && files[0].ends_with(".dump")) << files[0];
    const std::string dump = folder + "/" + files[0];
    // PGDMP is the signature that opens PostgreSQL's custom archive format, the one pg_dump writes
    // with -Fc and pg_restore reads.
    EXPECT_EQ(ReadFile(dump).substr(0, 5), "PGDMP");
    // The destination holds the same bytes under the same relative folder.
    const fs::path arrived = fs::path(ftp_server.root()) / "up" / fs::relative(folder, store_path_) / files[0];
    ASSERT_TRUE(fs::exists(arrived)) << arrived;
    EXPECT_EQ(ReadFile(arrived), ReadFile(dump));

    const std::string copy = db + "_copy";
    // The restore reads the copy that arrived on the FTP server, not the local file, so the
    // transfer is covered by the row checksums too.
    RestoreAs(arrived, copy);
    for (const char* sum : sums) {
      // The expected value is read from the live source database, so changing the seed needs no
      // new constants here.
      const auto original = server_->Query(sum, db);
      const auto restored = server_->Query(sum, copy);
      ASSERT_TRUE(original.ok() && restored.ok()) << original.message() << restored.message();
      EXPECT_EQ(*restored, *original) << sum;
    }
  }
  EXPECT_TRUE(fs::exists(fs::path(ftp_server.root()) / "up" / fs::relative(globals_folder, store_path_) / globals[0]));
  EXPECT_NE(report_.find("<shop>已上传到FTP server offsite"), std::string::npos) << report_;

  // The tools had the password from the password file alone, and that file went with the run.
  const std::string calls = ReadFile(tool_log_);
  EXPECT_NE(calls.find("pg_dumpall PGPASSWORD=unset --globals-only"), std::string::npos) << calls;
  EXPECT_NE(calls.find("pg_dump PGPASSWORD=unset -Fc"), std::string::npos) << calls;
  EXPECT_NE(calls.find("pg_restore PGPASSWORD=unset --list"), std::string::npos) << calls;
  EXPECT_NE(calls.find("passfile='" + secrets_ + "/morvik-pgpass-"), std::string::npos) << calls;
  // The log must not contain the password anywhere, so passing it as an argument or in a
  // connection string would fail here.
  EXPECT_EQ(calls.find(server_->password()), std::string::npos) << calls;
  EXPECT_TRUE(fs::is_empty(secrets_));
}

// All three cases fail in the preparation of the client tools, before the first dump, and each
// must keep its own error kind and text.
TEST_F(PostgresBackup, RefusedUnansweredAndTooNewServersFailTheRunWithTheirReason) {
  testsupport::SilentPort silent;
  testsupport::TempDir old_clients;
  // The only pg_dump in this tree sits under 14, below the server's version 15, so no usable tool
  // can be found.
  fs::create_directories(old_clients / "14/bin");
  testsupport::WriteFile(old_clients / "14/bin/pg_dump", "#!/bin/sh\nexit 1\n");
  struct Case {
    models::DHost host;
    std::string client_root;  // empty: the recording clients
    std::vector<std::string> wanted;
    utils::ErrorKind kind;
  };
  // Each case has one thing wrong: the password, the port or the tools. The silent port gets a
  // time-out of 1 second, which keeps the test short and must show up in the message.
  const std::vector<Case> cases = {
      {AddInstance("wrong", server_->port(), "not-the-password"), "",
       {"PostgreSQL 实例 wrong 无法备份：账号密码错误！", "password authentication failed"}, utils::ErrorKind::kAuth},
      {AddInstance("silent", silent.port(), server_->password(), 1), "",
       {"PostgreSQL 实例 silent 无法备份：IP,端口连接失败！", "connect time-out 1 s"}, utils::ErrorKind::kIo},
      {AddInstance("too-new", server_->port(), server_->password()), old_clients.path(),
       {"the PostgreSQL server runs version 15.", "newer than every installed pg_dump (newest found: 14 under " +
                                                      old_clients.path() + ")"},
       utils::ErrorKind::kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host.Name);
    // Declared inside the loop, so the replaced tools last for one case. It starts from the
    // current seams, which keeps the password folder that SetUp chose.
    std::optional<ScopedSeams> other_clients;
    if (!c.client_root.empty()) {
      Seams seams = CurrentSeams();
      seams.pg_client_root = c.client_root;
      other_clients.emplace(seams);
    }
    const models::Task task = AddTask("t-" + c.host.Name, c.host, models::BakListedDatabases, {"shop"});
    const utils::Status st = Run(task);
    ASSERT_FALSE(st.ok());
    for (const std::string& w : c.wanted) EXPECT_NE(st.message().find(w), std::string::npos) << st.message();
    EXPECT_EQ(st.kind(), c.kind);
    EXPECT_EQ(printed_, st.message() + "\n");
    // The whole store is searched, so even a globals file would fail this: preparation comes
    // before any backup.
    EXPECT_TRUE(FilesBelow(store_path_).empty());
    EXPECT_TRUE(fs::is_empty(secrets_));
  }
}

TEST_F(PostgresBackup, AFailingDatabaseLeavesNoFileAndTheOthersAreStillBackedUp) {
  const models::DHost host = AddInstance("pg2", server_->port(), server_->password());
  // Listed names are not checked against the server, so the missing one reaches pg_dump. It stands
  // first to prove that the run goes on to hr after a failure.
  const models::Task task = AddTask("some", host, models::BakListedDatabases, {"no_such_db", "hr"});
  const utils::Status st = Run(task);
  EXPECT_NE(st.message().find("备份<no_such_db>失败！dump tool exited with status 1"), std::string::npos) << st.message();
  EXPECT_NE(st.message().find("database \"no_such_db\" does not exist"), std::string::npos) << st.message();
  EXPECT_TRUE(FilesBelow(Folder("pg2", "some", "no_such_db")).empty());
  EXPECT_EQ(FilesBelow(Folder("pg2", "some", "hr")).size(), 1u);
}

// The cancel reaches a dump that is under way: pg_dump waits for a table another session holds.
TEST_F(PostgresBackup, ACancelledRunStopsTheToolAndLeavesNoFile) {
  const models::DHost host = AddInstance("pg3", server_->port(), server_->password());
  const models::Task task = AddTask("cancelled", host, models::BakListedDatabases, {"shop"});
  auto locker = sqldriver::OpenPostgres(
      sqldriver::PgTarget{server_->host(), server_->port(), server_->user(), server_->password(), "shop", 0, "prefer", ""});
  ASSERT_TRUE(locker.ok()) << locker.message();
  // LOCK TABLE is only allowed inside a transaction, and the lock lasts as long as that
  // transaction stays open.
  ASSERT_TRUE((*locker)->Query("BEGIN").ok());
  // pg_dump takes an ACCESS SHARE lock on the tables it dumps, and ACCESS EXCLUSIVE is the mode
  // that conflicts with it.
  ASSERT_TRUE((*locker)->Query("LOCK TABLE orders IN ACCESS EXCLUSIVE MODE").ok());

  const utils::Context ctx = utils::Context::WithCancel(utils::Context::Background());
  // Run blocks this thread until the job ends, so the cancel has to come from a second one.
  std::thread canceller([&] {
    for (;;) {
      auto waiting = server_->Query(
          "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'pg_dump' AND wait_event_type = 'Lock'");
      // Values arrive as text, hence the comparison with "0". A failed query also ends the wait,
      // so the run is still cancelled instead of hanging on the lock.
      if (!waiting.ok() || (*waiting)[0][0] != "0") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ctx.Cancel();
  });
  const utils::Status st = Run(task, ctx);
  canceller.join();
  // The context has no deadline, so the ended job must be reported as cancelled and not as timed
  // out.
  EXPECT_EQ(st.kind(), utils::ErrorKind::kCancelled) << st.message();
  EXPECT_EQ(st.message(), kJobEndedText);
  // Only the folder of shop is checked, because the globals were dumped before the lock was met
  // and their file stays.
  EXPECT_TRUE(FilesBelow(Folder("pg3", "cancelled", "shop")).empty());
  EXPECT_TRUE(fs::is_empty(secrets_));
}

}  // namespace
}  // namespace dbutil
