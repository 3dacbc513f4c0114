// Whole backup runs against a real MariaDB server and the real dump tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/base/app/app.h"
#include "internal/base/utils/format.h"
#include "internal/clients/zip7/zip7.h"
#include "internal/engine/dbutil/dbutil.h"
#include "internal/engine/dbutil/mysql_dump.h"
#include "internal/engine/dbutil/naming.h"
#include "internal/engine/dbutil/seams.h"
#include "internal/store/bakdata.h"
#include "internal/store/catalogue.h"
#include "internal/store/destinations.h"
#include "internal/store/settings.h"
#include "tests/backup_store.h"
#include "tests/fake_destination.h"
#include "tests/ftp_server.h"
#include "tests/ftp_support.h"
#include "tests/mariadb_server.h"
#include "tests/silent_port.h"
#include "tests/destination_records.h"

namespace dbutil {
namespace {

namespace fs = std::filesystem;
using testsupport::FilesBelow;

// SetUp sends this script before each test to a server the tests share, so every statement must
// tolerate objects that already exist: IF NOT EXISTS for databases and tables, INSERT IGNORE for
// rows whose keys are taken. The rows of shop.orders come from MariaDB's Sequence engine, where
// seq_1_to_2000 is a virtual table of the numbers 1 to 2000. The item text mixes multi-byte
// characters with quotes, which a dump must escape to restore. The names `a/b` and `..` are legal
// in SQL but cannot be used unchanged as folder names.
constexpr const char* kSeed =
    "CREATE DATABASE IF NOT EXISTS shop CHARACTER SET utf8mb4;"
    "CREATE TABLE IF NOT EXISTS shop.orders (id INT PRIMARY KEY, item VARCHAR(64), qty INT);"
    "INSERT IGNORE INTO shop.orders SELECT seq, CONCAT('货品-', seq, ' \\'quoted\\''), seq % 97 FROM shop.seq_1_to_2000;"
    "CREATE DATABASE IF NOT EXISTS hr;"
    "CREATE TABLE IF NOT EXISTS hr.staff (id INT PRIMARY KEY, name VARCHAR(32));"
    "INSERT IGNORE INTO hr.staff VALUES (1, 'Ana'), (2, 'Bo');"
    "CREATE DATABASE IF NOT EXISTS `a/b`;"
    "CREATE DATABASE IF NOT EXISTS `..`;"
    "CREATE TABLE IF NOT EXISTS `..`.t (a INT);";

// Binary mode and a read through the stream buffer keep every byte, so two results can be compared
// as file contents. A file that cannot be opened gives an empty string, not an error, so callers
// that compare two files first check that the files are there or how many there are.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// "<stem>_full_YYYYMMDDhhmmss.mmm<ext>"
bool IsBackupName(const std::string& name, const std::string& stem, const std::string& ext) {
  // The size test comes first because it makes the later compare and substr calls fall inside the
  // name and keeps the subtraction of the extension's length from wrapping. For stem "hr" and
  // ".sql" the only length accepted is 2 + 6 + 18 + 4 = 30.
  const std::string head = stem + "_full_";
  if (name.size() != head.size() + 18 + ext.size() || name.compare(0, head.size(), head) != 0 ||
      name.compare(name.size() - ext.size(), ext.size(), ext) != 0) {
    return false;
  }
  const std::string ts = name.substr(head.size(), 18);
  // Eighteen characters are fourteen digits for date and time, a dot at index 14 and three digits
  // of milliseconds. Only the shape is checked: a month of 99 would pass. The cast to unsigned
  // char is needed because isdigit is undefined for negative values, which a plain char can hold
  // for non-ASCII bytes.
  for (size_t i = 0; i < ts.size(); ++i) {
    if (i == 14 ? ts[i] != '.' : !std::isdigit(static_cast<unsigned char>(ts[i]))) return false;
  }
  return true;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty, since an empty one matches at
  // every position and the loop would not end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Gives each test its own store directory, settings and tool folder, while the database server is
// shared. Tests add instances and tasks through the helpers, call Run, and then read printed_ and
// report_, which hold the results of the latest Run only.
class MariaDbBackup : public ::testing::Test {
 protected:
  // The order matters: the store must exist before InitEnvIn can point the application's paths
  // into its directory, and GetPaths is used only after that. A failed ASSERT here ends SetUp, and
  // googletest then skips the test body, so tests may rely on server_, store_ and host_ being set.
  void SetUp() override {
    auto server = testsupport::MariaDbServer::Shared();
    ASSERT_TRUE(server.ok()) << server.message();
    server_ = *server;
    const utils::Status seeded = server_->Exec(kSeed);
    ASSERT_TRUE(seeded.ok()) << seeded.message();
    auto store = testsupport::BackupStore::Create();
    ASSERT_TRUE(store.ok()) << store.message();
    store_ = std::move(*store);
    app::InitEnvIn(store_->dir(), app::kVersionText);
    fs::create_directories(app::GetPaths().DumpDir);
    // The engine looks for its dump tool in DumpDir under kDumpToolName, so a link is enough to
    // make it run the system's mariadb-dump. Tests that need a different tool remove this link and
    // write a script in its place.
    fs::create_symlink("/usr/bin/mariadb-dump", fs::path(app::GetPaths().DumpDir) / kDumpToolName);
    // Only the setting is written; the folder itself is left for the run to create, which the
    // permission check of the first test depends on.
    store_path_ = store_->dir() + "/store";
    ASSERT_TRUE(models::GSetting::UpdateStorePath(store_path_).ok());
    host_ = AddInstance("my1", server_->port(), server_->password());
  }

  // Stores an instance on the shared server's host with the given port and password, so a test can
  // vary exactly what should fail. The time-out is in seconds.
  models::DHost AddInstance(const std::string& name, int port, const std::string& password,
                            int connect_timeout = 0) const {
    models::DHost h;
    h.Name = name;
    h.ConnectTimeout = connect_timeout;
    h.Host = server_->host();
    h.Port = port;
    h.User = server_->user();
    h.Password = password;
    h.Databasetype = models::DbTypeMysql;
    auto added = store_->AddInstance(h);
    EXPECT_TRUE(added.ok()) << added.message();
    // The stored row is what callers need, because AddTask ties a task to it by Id. When the
    // insert fails, the failure is already recorded by the EXPECT and the unsaved row is returned,
    // since a function with a return value cannot use ASSERT.
    return added.value_or(h);
  }

  // The names matter for BakListedDatabases; the other selections are expanded from the server's
  // own list, so most of their callers leave the names empty. The returned task has been through
  // Create, and tests use its Id to link destinations and to query the catalogue.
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

  // Runs the task and returns its outcome, keeping what it printed and its report.
  utils::Status Run(const models::Task& task, const utils::Context& ctx = utils::Context::Background()) {
    // googletest allows one stdout capture at a time, so each capture is closed right after ExecDb
    // and before any assertion. Log lines are filtered out, which leaves the text the run prints
    // for its caller and lets tests compare it exactly.
    testing::internal::CaptureStdout();
    utils::Status st = ExecDb(ctx, task, std::chrono::system_clock::now(), &report_);
    printed_ = testsupport::WithoutLogLines(testing::internal::GetCapturedStdout());
    return st;
  }

  // The dated folder of a database, as the run makes it today.
  std::string Folder(const std::string& instance, const std::string& task, const std::string& db) const {
    // The date is taken at the time of this call, not from the run, so the path fits a run only
    // while both fall in the same dated folder. Use it soon after Run; a test that needs exact
    // names passes one fixed time to both sides instead.
    return LocalFolderOf(store_path_, models::DbTypeMysql, instance, task, db, std::chrono::system_clock::now());
  }

  // Not owned: the shared server outlives the single test and is never deleted here, unlike
  // store_, which goes with the fixture.
  testsupport::MariaDbServer* server_ = nullptr;
  std::unique_ptr<testsupport::BackupStore> store_;
  std::string store_path_;
  models::DHost host_;
  std::string printed_;
  std::string report_;
};

TEST_F(MariaDbBackup, ListedDatabasesReachTheFtpServerAndTheDumpRestores) {
  testsupport::FtpServer ftp_server;
  ASSERT_EQ(ftp_server.Start(testsupport::FtpMode::kPlain), "");
  ftp_server.MakeFolder("up");
  auto added_ftp = testsupport::AddFtpDestination(ftp_server);
  ASSERT_TRUE(added_ftp.ok()) << added_ftp.message();
  const models::Ftp ftp = *added_ftp;
  const models::Task task = AddTask("nightly", host_, models::BakListedDatabases, {"shop", "hr"});
  // The link has to be stored before Run, because the run learns its destinations from the task's
  // links.
  ASSERT_TRUE(testsupport::LinkDestination(task.Id, models::DestFtp, ftp.Id).ok());

  const utils::Status st = Run(task);
  ASSERT_TRUE(st.ok()) << st.message();
  // One line per database in the order the task lists them, each ended by a newline. The exact
  // comparison also proves that nothing else was printed.
  EXPECT_EQ(printed_, "<shop>备份成功！\n<hr>备份成功！\n");

  const std::string folder = Folder("my1", "nightly", "shop");
  const auto files = FilesBelow(folder);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(IsBackupName(files[0], "shop", ".sql")) << files[0];
  EXPECT_EQ(FilesBelow(Folder("my1", "nightly", "hr")).size(), 1u);
  // The store folder did not exist: the run made it and every level below it for the engine's user alone.
  for (fs::path level = folder; level != fs::path(store_path_).parent_path(); level = level.parent_path()) {
    EXPECT_EQ(fs::status(level).permissions(), fs::perms::owner_all) << level;
  }

  // The destination holds the same bytes under the same relative folder.
  const std::string relative = fs::relative(folder, store_path_).string();
  const fs::path arrived = fs::path(ftp_server.root()) / "up" / relative / files[0];
  ASSERT_TRUE(fs::exists(arrived)) << arrived;
  EXPECT_EQ(Slurp(arrived), Slurp(fs::path(folder) / files[0]));

  // The dump restores into a fresh database with the same rows.
  std::string dump = Slurp(fs::path(folder) / files[0]);
  // Only back-quoted names change, so the statements that create and select the database go to
  // shop_restored while row data stays as it is. Without the rename the restore would overwrite
  // shop, and the comparison below would compare the table with itself.
  dump = ReplaceAll(dump, "`shop`", "`shop_restored`");
  ASSERT_TRUE(server_->Exec("DROP DATABASE IF EXISTS shop_restored").ok());
  const fs::path restore = fs::path(store_->dir()) / "restore.sql";
  // The temporary stream is closed at the end of this statement, so the whole dump is on disk
  // before the client reads it.
  std::ofstream(restore) << dump;
  const std::string cmd = "mariadb --no-defaults -h 127.0.0.1 -P " + std::to_string(server_->port()) + " -u " +
                          server_->user() + " < '" + restore.string() + "'";
  // The client reads the password from this variable, which keeps it off the command line and
  // spares it the shell's quoting. It is removed afterwards so that it does not reach later child
  // processes of the test program.
  ASSERT_EQ(setenv("MYSQL_PWD", server_->password().c_str(), 1), 0);
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  unsetenv("MYSQL_PWD");
  // Count and sum show missing rows or changed quantities, and the hash covers every column,
  // including the quoted and multi-byte text. ORDER BY id inside GROUP_CONCAT makes the hash
  // independent of the order in which rows are read.
  const char* rows = "SELECT COUNT(*), SUM(qty), MD5(GROUP_CONCAT(id, item, qty ORDER BY id)) FROM ";
  const auto original = server_->Query(std::string(rows) + "shop.orders");
  const auto restored = server_->Query(std::string(rows) + "shop_restored.orders");
  ASSERT_TRUE(original.ok() && restored.ok());
  EXPECT_EQ((*original)[0][0], "2000");
  EXPECT_EQ(*restored, *original);
}

TEST_F(MariaDbBackup, AllAndUserSelectionsBackUpEveryRealDatabase) {
  struct Case {
    int selection;
    std::vector<std::string> backed_up;
    std::vector<std::string> left_out;
  };
  // The two selections differ only in mysql, which counts as a system database; sys is backed up
  // by both. The virtual schemas information_schema and performance_schema are left out even of
  // "all".
  const std::vector<Case> cases = {
      {models::BakUserDatabases, {"..", "a/b", "hr", "shop", "sys"}, {"mysql", "information_schema", "performance_schema"}},
      {models::BakAllDatabases, {"..", "a/b", "hr", "mysql", "shop", "sys"}, {"information_schema", "performance_schema"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selection);
    // The selection's number goes into the task name, so each case has its own folder and a file
    // from the first case cannot satisfy or spoil the count of the second.
    const std::string name = "sel" + std::to_string(c.selection);
    const utils::Status st = Run(AddTask(name, host_, c.selection));
    ASSERT_TRUE(st.ok()) << st.message();
    // One file is expected even for `a/b`, which has no tables. For the databases left out, the
    // check is that not even a folder was made.
    for (const auto& db : c.backed_up) EXPECT_EQ(FilesBelow(Folder("my1", name, db)).size(), 1u) << db;
    for (const auto& db : c.left_out) EXPECT_FALSE(fs::exists(Folder("my1", name, db))) << db;
  }
}

TEST_F(MariaDbBackup, RefusedLoginAndUnreachableServerFailTheRunAndHandNothingOn) {
  std::vector<std::string> handed;
  Seams seams = DefaultSeams();
  // Every upload is recorded and reported as a success, so an empty list at the end means the run
  // never tried to hand a file on, rather than that an upload failed. The callbacks hold the list
  // by reference, so it is declared before the seams and outlives them.
  seams.destination = testsupport::FakeDestinations([&](const models::ControlCenter&, destinations::Destination&) {
    testsupport::FakeCalls calls;
    calls.upload = [&](const std::string& local, const std::string&, const std::string&) {
      handed.push_back(local);
      return utils::Status::Ok();
    };
    return calls;
  });
  ScopedSeams scoped(seams);
  models::Ftp ftp;
  ftp.Name = "offsite";
  ASSERT_TRUE(ftp.Create().ok());

  const models::DHost wrong = AddInstance("wrong", server_->port(), "not-the-password");
  // Port 1 has no listener, so the connection is refused at once and this case needs no time-out,
  // unlike a port that accepts and stays silent.
  const models::DHost closed = AddInstance("closed", 1, server_->password());
  // The kind comes from the dump tool's error number: a refused login cannot pass on a retry, a
  // server not reached may.
  struct Case {
    models::DHost host;
    std::string line;
    utils::ErrorKind kind;
  };
  for (const auto& c : std::vector<Case>{{wrong, "失败！账号密码错误！", utils::ErrorKind::kAuth},
                                         {closed, "失败！IP,端口连接失败！", utils::ErrorKind::kIo}}) {
    SCOPED_TRACE(c.host.Name);
    const models::Task task = AddTask("t-" + c.host.Name, c.host, models::BakListedDatabases, {"shop", "hr"});
    ASSERT_TRUE(testsupport::LinkDestination(task.Id, models::DestFtp, ftp.Id).ok());

    const utils::Status st = Run(task);
    // The run's error joins one line per failed database with a newline between them and none at
    // the end; the printed text has the same lines plus a final newline. The second line shows
    // that hr was still tried, or at least reported, after shop failed.
    const std::string expected = "备份<shop>" + c.line + "\n备份<hr>" + c.line;
    EXPECT_EQ(st.message(), expected);
    EXPECT_EQ(st.kind(), c.kind);
    EXPECT_EQ(printed_, expected + "\n");
    EXPECT_TRUE(FilesBelow(Folder(c.host.Name, task.Name, "shop")).empty());
    EXPECT_TRUE(FilesBelow(Folder(c.host.Name, task.Name, "hr")).empty());
  }
  EXPECT_TRUE(handed.empty());

  // Expanding "all databases" needs the server too: its failure is the run's error.
  const utils::Status listing = Run(AddTask("all-closed", closed, models::BakAllDatabases));
  // Here no database name is known yet, so the error names the instance instead of a database, and
  // only its start is fixed; the rest is the client's own text.
  EXPECT_NE(listing.message().find("无法列出实例 closed "), std::string::npos) << listing.message();
}

// The instance's connect time-out bounds both the catalogue query and the dumps: a server whose
// port never answers fails the run after the instance's seconds, not the client's own minutes, and
// a refused login or a good one are told apart from it as before.
TEST_F(MariaDbBackup, TheInstancesConnectTimeOutBoundsTheCatalogueAndTheDumps) {
  testsupport::SilentPort silent;
  const models::DHost unanswered = AddInstance("silent", silent.port(), server_->password(), 2);
  const models::DHost wrong = AddInstance("wrong2", server_->port(), "not-the-password", 2);
  const models::DHost good = AddInstance("good2", server_->port(), server_->password(), 2);
  struct Case {
    models::DHost host;
    int selection;
    // Each text is searched for separately in the message, because the parts between them come
    // from the client library and are not fixed.
    std::vector<std::string> wanted;  // every line names its part of the outcome
    utils::ErrorKind kind;            // as the engine's own session found it
  };
  const std::vector<Case> cases = {
      {unanswered, models::BakListedDatabases,
       {"备份<shop>失败！IP,端口连接失败！", "connect time-out 2 s", "备份<hr>失败！IP,端口连接失败！"},
       utils::ErrorKind::kIo},
      {unanswered, models::BakAllDatabases, {"无法列出实例 silent ", "connect time-out 2 s"},
       utils::ErrorKind::kIo},
      {wrong, models::BakListedDatabases, {"备份<shop>失败！账号密码错误！", "Access denied"}, utils::ErrorKind::kAuth},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host.Name + " selection " + std::to_string(c.selection));
    const models::Task task =
        AddTask("t-" + c.host.Name + std::to_string(c.selection), c.host, c.selection, {"shop", "hr"});
    // The steady clock is used because a correction of the system time during the run would
    // distort the measured duration.
    const auto started = std::chrono::steady_clock::now();
    const utils::Status st = Run(task);
    // Without the bound the dump tool waits for the system's connect limit, minutes long.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));
    ASSERT_FALSE(st.ok());
    for (const std::string& w : c.wanted) EXPECT_NE(st.message().find(w), std::string::npos) << st.message();
    EXPECT_EQ(st.kind(), c.kind);
    EXPECT_TRUE(FilesBelow(Folder(c.host.Name, task.Name, "shop")).empty());
  }
  // The same 2 second setting with a valid login must still give a backup, which shows that the
  // bound limits failing connections and does not break working ones.
  const utils::Status st = Run(AddTask("t-good2", good, models::BakListedDatabases, {"hr"}));
  EXPECT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(FilesBelow(Folder("good2", "t-good2", "hr")).size(), 1u);
}

TEST_F(MariaDbBackup, HostileNamesStayInsideTheirOwnFolders) {
  // Separators of both kinds and dot names are put into instance, task and database at once. The
  // expected folders are "x_y_..", ".._.._escape", "__" and "a_b": slashes and backslashes become
  // underscores, and a name that is only ".." has its dots replaced too.
  const models::DHost odd = AddInstance("x/y\\..", server_->port(), server_->password());
  const models::Task task = AddTask("../../escape", odd, models::BakListedDatabases, {"..", "a/b"});
  const utils::Status st = Run(task);
  ASSERT_TRUE(st.ok()) << st.message();

  const std::vector<std::string> files = FilesBelow(store_path_);
  ASSERT_EQ(files.size(), 2u);
  // The last three levels of a folder are instance, task and database, so removing them from a
  // folder with harmless names leaves the leading part, including the date, without spelling out
  // that layout here.
  const std::string task_folder =
      fs::path(fs::relative(Folder("i", "t", "d"), store_path_)).parent_path().parent_path().parent_path().string() +
      "/x_y_../.._.._escape/";
  // The files are expected in name order, and an underscore sorts before "a", so the first one
  // belongs to `..` and the second to `a/b`. The file name uses the same cleaned stem as its
  // folder.
  EXPECT_EQ(fs::path(files[0]).parent_path().string() + "/", task_folder + "__/");
  EXPECT_TRUE(IsBackupName(fs::path(files[0]).filename().string(), "__", ".sql")) << files[0];
  EXPECT_EQ(fs::path(files[1]).parent_path().string() + "/", task_folder + "a_b/");
  EXPECT_TRUE(IsBackupName(fs::path(files[1]).filename().string(), "a_b", ".sql")) << files[1];
  // Nothing was written beside the store path.
  for (const auto& e : fs::directory_iterator(store_->dir())) {
    const std::string n = e.path().filename().string();
    // This is the full list of what the environment itself puts beside the store. The last test is
    // a prefix match, so files whose names only begin with that name are accepted as well. A new
    // folder made by the application's set-up has to be added here.
    EXPECT_TRUE(n == "store" || n == "conf" || n == "log" || n == "dump" || n.rfind("zelqcrontandri.db", 0) == 0) << n;
  }
}

TEST_F(MariaDbBackup, SevenZipArchiveWithPasswordIsWhatTheDestinationGets) {
  ASSERT_TRUE(models::GSetting::UpdateIsCompress("1").ok());
  ASSERT_TRUE(models::GSetting::UpdateIsVerify("0").ok());  // no server here to read a size back from
  ASSERT_TRUE(
      models::GSetting::UpdateCompact(R"({"cpttype":1,"cptlevel":6,"cptmethod":1,"encsuanfa":1,"pasd":"Zip-密码"})").ok());
  std::vector<std::string> handed;
  Seams seams = DefaultSeams();
  seams.destination = testsupport::FakeDestinations([&](const models::ControlCenter&, destinations::Destination&) {
    testsupport::FakeCalls calls;
    // The checks run inside the callback because these arguments exist only during the upload. The
    // prefix is 17 characters long, slash included, and a shorter remote path simply compares
    // unequal, as substr from 0 does not throw.
    calls.upload = [&](const std::string& local, const std::string& remote, const std::string& name) {
      handed.push_back(local);
      EXPECT_EQ(fs::path(local).filename().string(), name);
      EXPECT_EQ(remote.substr(0, 17), "MORVIK-BAKTandri/");
      return utils::Status::Ok();
    };
    return calls;
  });
  ScopedSeams scoped(seams);
  models::Ftp ftp;
  ftp.Name = "offsite";
  ASSERT_TRUE(ftp.Create().ok());
  const models::Task task = AddTask("packed", host_, models::BakListedDatabases, {"hr"});
  ASSERT_TRUE(testsupport::LinkDestination(task.Id, models::DestFtp, ftp.Id).ok());

  const utils::Status st = Run(task);
  ASSERT_TRUE(st.ok()) << st.message();
  const std::string folder = Folder("my1", "packed", "hr");
  // The plain dump is gone once the archive is made: only the password-protected copy stays.
  const auto files = FilesBelow(folder);
  ASSERT_EQ(files.size(), 1u);
  ASSERT_TRUE(IsBackupName(files[0], "hr", ".7z")) << files[0];
  // Comparing the whole list shows two things: the archive was handed over once, and the plain
  // dump was not handed over at all.
  ASSERT_EQ(handed, std::vector<std::string>{folder + "/" + files[0]});

  const fs::path out = fs::path(store_->dir()) / "unpacked";
  // With stdin taken from /dev/null, 7zz cannot stop to ask a question on the terminal and hang
  // the test; its output is dropped because only the exit status counts.
  const auto run = [](const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1 </dev/null").c_str()); };
  // The wrong password has to fail, otherwise the successful extraction below would say nothing
  // about encryption.
  EXPECT_NE(run("7zz x -pwrong -o'" + out.string() + "' '" + handed[0] + "'"), 0);
  ASSERT_EQ(run("7zz t '-pZip-密码' '" + handed[0] + "'"), 0);
  ASSERT_EQ(run("7zz x '-pZip-密码' -o'" + out.string() + "' '" + handed[0] + "'"), 0);
  // The entry in the archive keeps the dump's name, which differs from the archive's only in its
  // extension: the three characters of ".7z" are cut off and ".sql" is added.
  const std::string plain = files[0].substr(0, files[0].size() - 3) + ".sql";
  const std::string dump = Slurp(out / plain);
  EXPECT_NE(dump.find("INSERT INTO `staff` VALUES"), std::string::npos) << dump.substr(0, 300);
  EXPECT_NE(dump.find("-- Dump completed"), std::string::npos);

  // The run's report says what it made, in order.
  const std::string archive = folder + "/" + files[0];
  // The dump itself is deleted by now, so its size is taken from the unpacked copy, which makes
  // this a check of the packed length too. The destination shows as "(:0)" because the record was
  // given neither host nor port.
  const std::string expected = utils::Sprintf(
      "<hr>备份文件：%s/%s（%d 字节）\n<hr>压缩包：%s（%d 字节，未校验）\n<hr>已删除未压缩的备份文件：%s/%s\n"
      "<hr>已上传到FTP server offsite (:0)：%s/%s（%d 字节，未回读）",
      folder, plain, dump.size(), archive, fs::file_size(archive), folder, plain,
      fs::relative(folder, store_path_).string(), files[0], fs::file_size(archive));
  EXPECT_EQ(report_, expected);

  // The catalogue knows the archive, its hash as sha256sum computes it, and both copies.
  auto listed = models::ListBackups({task.Id, "hr"});
  ASSERT_TRUE(listed.ok()) << listed.message();
  ASSERT_EQ(listed->size(), 1u);
  const models::Backup& b = listed->front();
  EXPECT_EQ(b.File, files[0]);
  EXPECT_EQ(b.DhostId, task.DhostId);
  EXPECT_EQ(b.Databasetype, models::DbTypeMysql);
  EXPECT_EQ(b.Size, static_cast<int64_t>(fs::file_size(archive)));
  EXPECT_EQ(b.Archive, 1);
  EXPECT_EQ(b.Encrypted, 1);
  const auto summed = testsupport::RunCommand({"sha256sum", archive});
  ASSERT_EQ(summed.exit_code, 0) << summed.output;
  // sha256sum prints 64 hexadecimal digits followed by the file name, so the first 64 characters
  // are the hash.
  EXPECT_EQ(b.Sha256, summed.output.substr(0, 64));
  ASSERT_EQ(b.Copies.size(), 2u);
  EXPECT_EQ(b.Copies[0].Place, "local");
  EXPECT_EQ(b.Copies[0].Path, archive);
  // A copy's place joins the destination's kind and its Id, so an Id of 1 gives "ftp:1". Its path
  // is relative to the store path, while the local copy is recorded with its full path.
  EXPECT_EQ(b.Copies[1].Place, "ftp:" + std::to_string(ftp.Id));
  EXPECT_EQ(b.Copies[1].Path, fs::relative(folder, store_path_).string() + "/" + files[0]);
  EXPECT_EQ(b.Copies[1].Size, b.Size);
}

// The plain dump beside the archive: removed once the archive passed its check, kept with
// "保留未压缩的备份文件"; a run stopped while the archive is finished leaves neither the dump nor
// an archive, under any name. The archive and its copy on a real FTP server pass 7-Zip's test.
TEST_F(MariaDbBackup, ThePlainDumpGoesOnceTheArchiveIsCheckedAndAStoppedRunLeavesNothing) {
  testsupport::FtpServer ftp_server;
  ASSERT_EQ(ftp_server.Start(testsupport::FtpMode::kPlain), "");
  ftp_server.MakeFolder("up");
  auto added_ftp = testsupport::AddFtpDestination(ftp_server);
  ASSERT_TRUE(added_ftp.ok()) << added_ftp.message();
  const models::Ftp ftp = *added_ftp;
  ASSERT_TRUE(models::GSetting::UpdateIsCompress("1").ok());
  ASSERT_TRUE(models::GSetting::UpdateIsVerify("1").ok());
  ASSERT_TRUE(
      models::GSetting::UpdateCompact(R"({"cpttype":1,"cptlevel":2,"cptmethod":1,"encsuanfa":1,"pasd":"Zip-密码"})").ok());
  // The password holds non-ASCII characters, and 7zz decodes its arguments by the locale. Under
  // the plain C locale it could derive another key and refuse an intact archive.
  const std::vector<std::string> utf8 = {"LC_ALL=C.UTF-8"};

  struct Case {
    const char* what;
    bool keep_plain;
    bool stop;
    std::vector<std::string> local;  // extensions left in the folder
  };
  const std::vector<Case> cases = {
      {"default", false, false, {".7z"}},
      {"plain kept", true, false, {".7z", ".sql"}},
      {"stopped while packing", false, true, {}},
      {"stopped while packing, plain kept", true, true, {}},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(models::GSetting::UpdateKeepPlain(c.keep_plain ? "1" : "0").ok());
    // Each round needs its own context, since a cancelled one stays cancelled and would stop the
    // rounds after it before they began. It is declared before the seams because the callback
    // below refers to it.
    const utils::Context job = utils::Context::WithCancel(utils::Context::Background());
    Seams seams = DefaultSeams();
    if (c.stop) {
      // The job ends once the dump is whole and 7-Zip still works on the archive's end.
      seams.compress_stream = [&job](const std::string& pwd, const std::string& archive, const std::string& entry,
                                     const zip7::StreamRead& read, int type, int level, int method, int enc) {
        return zip7::CompressStream(
            pwd, archive, entry,
            [&](char* buf, size_t size) -> long {
              const long n = read(buf, size);
              // Data and read errors pass through unchanged; only zero, the end of the dump, is
              // intercepted. The job is then cancelled and -1 returned instead of the end, so the
              // packer has received every byte of the dump but cannot finish the archive normally.
              if (n != 0) return n;
              job.Cancel();
              return -1;
            },
            type, level, method, enc);
      };
    }
    ScopedSeams scoped(seams);
    // A number per round gives each case an empty folder, so the extensions found there come from
    // this run alone.
    const models::Task task = AddTask("plain" + std::to_string(++round), host_, models::BakListedDatabases, {"hr"});
    ASSERT_TRUE(testsupport::LinkDestination(task.Id, models::DestFtp, ftp.Id).ok());

    const utils::Status st = Run(task, job);
    const std::string folder = Folder("my1", task.Name, "hr");
    std::vector<std::string> extensions;
    for (const auto& f : FilesBelow(folder)) extensions.push_back(fs::path(f).extension().string());
    EXPECT_EQ(extensions, c.local) << ::testing::PrintToString(FilesBelow(folder));
    const fs::path sent_folder = fs::path(ftp_server.root()) / "up" / fs::relative(folder, store_path_);
    // A stopped run has its own outcome: the fixed text as the error, nothing at the destination
    // and a report line about the removal. The checks after the branch need an archive, so the
    // round ends here.
    if (c.stop) {
      EXPECT_EQ(st.message(), kJobEndedText);
      EXPECT_TRUE(FilesBelow(sent_folder).empty());
      EXPECT_NE(report_.find("<hr>执行被停止，压缩包未完成，已删除备份文件：" + folder + "/"), std::string::npos) << report_;
      continue;
    }
    ASSERT_TRUE(st.ok()) << st.message();
    // Both files share one stem, and ".7z" sorts before ".sql", so the first entry is the archive
    // even when the plain dump was kept.
    const std::string archive = folder + "/" + FilesBelow(folder)[0];
    EXPECT_EQ(testsupport::RunCommand({"7zz", "t", "-pZip-密码", archive}, "", utf8).exit_code, 0);
    const auto sent = FilesBelow(sent_folder);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(testsupport::RunCommand({"7zz", "t", "-pZip-密码", (sent_folder / sent[0]).string()}, "", utf8).exit_code, 0);
    EXPECT_EQ(Slurp(sent_folder / sent[0]), Slurp(archive));
    EXPECT_NE(report_.find(utils::Sprintf("<hr>压缩包：%s（%d 字节，已校验）", archive, fs::file_size(archive))),
              std::string::npos)
        << report_;
    // Compares two truth values, so the line about the removed dump must be present when the dump
    // goes and absent when it is kept.
    EXPECT_EQ(report_.find("已删除未压缩的备份文件") != std::string::npos, !c.keep_plain) << report_;
    EXPECT_NE(report_.find(utils::Sprintf("<hr>已上传到FTP server offsite (127.0.0.1:%d)：", ftp_server.port())),
              std::string::npos)
        << report_;
    EXPECT_NE(report_.find(utils::Sprintf("（回读 %d 字节）", fs::file_size(archive))), std::string::npos) << report_;
  }
}

// "备份后校验" over whole runs with the real dump tool, 7-Zip and vsftpd: a dump cut short, an
// archive damaged after packing and an upload that arrives short each fail the run with their
// reason and reach no destination; with the check off the cut dump goes through as before.
TEST_F(MariaDbBackup, CheckAfterBackupCatchesCutDumpsDamagedArchivesAndShortUploads) {
  testsupport::FtpServer ftp_server;
  ASSERT_EQ(ftp_server.Start(testsupport::FtpMode::kPlain), "");
  ftp_server.MakeFolder("up");
  auto added_ftp = testsupport::AddFtpDestination(ftp_server);
  ASSERT_TRUE(added_ftp.ok()) << added_ftp.message();
  const models::Ftp ftp = *added_ftp;
  const std::string label = utils::Sprintf("FTP server offsite (127.0.0.1:%d)", ftp_server.port());
  const fs::path tool = fs::path(app::GetPaths().DumpDir) / kDumpToolName;
  const fs::path arrived_root = fs::path(ftp_server.root()) / "up";

  enum class Fault { kNone, kCutDump, kDamagedArchive, kShortUpload };
  struct Case {
    const char* what;
    Fault fault;
    bool verify;
    bool compress;
    // The start of the run's error, with <dump>, <archive> and <name> for the backup's own files;
    // empty for success.
    std::string error;
  };
  const std::vector<Case> cases = {
      {"whole, checked", Fault::kNone, true, false, ""},
      {"whole archive, checked", Fault::kNone, true, true, ""},
      {"cut dump", Fault::kCutDump, true, false,
       "备份<hr>失败！校验失败：the dump tool succeeded but <dump> does not end with its completion line \"-- Dump "
       "completed\"; the dump is cut short"},
      {"cut dump, check off", Fault::kCutDump, false, false, ""},
      {"cut dump while it is packed", Fault::kCutDump, true, true,
       "备份<hr>失败！校验失败：the dump tool succeeded but <dump> does not end with its completion line \"-- Dump "
       "completed\"; the dump is cut short"},
      {"damaged archive", Fault::kDamagedArchive, true, true, "校验失败：archive <archive> failed its test: 7zz "},
      {"short upload", Fault::kShortUpload, true, false,
       "upload of <name> to " + label + " failed: 校验失败：the destination holds 100 bytes of <name>, the local file <dump> has "},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(models::GSetting::UpdateIsVerify(c.verify ? "1" : "0").ok());
    ASSERT_TRUE(models::GSetting::UpdateIsCompress(c.compress ? "1" : "0").ok());
    ASSERT_TRUE(models::GSetting::UpdateCompact(
                    R"({"cpttype":1,"cptlevel":6,"cptmethod":1,"encsuanfa":1,"pasd":"Zip-密码"})")
                    .ok());
    // The old tool must go before the new one is written: opening the path while it is still a
    // link would follow it and overwrite the system's mariadb-dump. Creating a link over an
    // existing entry would also throw.
    fs::remove(tool);
    if (c.fault == Fault::kCutDump) {
      // The real tool, then the end of its file cut off, as a full disk or a lost link would leave it.
      std::ofstream(tool) << "#!/bin/sh\n/usr/bin/mariadb-dump \"$@\" || exit $?\ntruncate -s -200 \"$8\"\n";
      fs::permissions(tool, fs::perms::owner_all);
    } else {
      fs::create_symlink("/usr/bin/mariadb-dump", tool);
    }
    Seams seams = DefaultSeams();
    if (c.fault == Fault::kDamagedArchive) {
      seams.compress_stream = [](const std::string& pwd, const std::string& archive, const std::string& entry,
                                 const zip7::StreamRead& read, int type, int level, int method, int enc) {
        MORVIK_RETURN_IF_ERROR(zip7::CompressStream(pwd, archive, entry, read, type, level, method, enc));
        // Opening for both reading and writing keeps the existing content, where writing alone
        // would empty the file. The 64 bytes replace others in the middle, so an archive of 1000
        // bytes keeps its length and changes from offset 500 to 563; a check of the size alone
        // would not notice.
        std::fstream f(archive, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(fs::file_size(archive) / 2));
        f << std::string(64, '\x5a');
        return utils::Status::Ok();
      };
    }
    if (c.fault == Fault::kShortUpload) {
      // The server gets only the first 100 bytes, and the upload itself reports success.
      seams.destination = testsupport::FakeDestinations([this](const models::ControlCenter&, destinations::Destination& real) {
        testsupport::FakeCalls calls;
        calls.upload = [this, &real](const std::string& local, const std::string& remote, const std::string& name) {
          // The cut copy lies outside the store path but keeps the backup's name, so the real
          // destination stores it under the name the run expects and only its length differs. The
          // stream is closed before Upload reads the file.
          const fs::path cut = fs::path(store_->dir()) / name;
          std::ofstream(cut) << Slurp(local).substr(0, 100);
          return real.Upload(cut.string(), remote, name);
        };
        return calls;
      });
    }
    ScopedSeams scoped(seams);
    const models::Task task = AddTask("checked" + std::to_string(++round), host_, models::BakListedDatabases, {"hr"});
    ASSERT_TRUE(testsupport::LinkDestination(task.Id, models::DestFtp, ftp.Id).ok());

    // One time is used for the run, the folder and the file names, so the exact names can be
    // computed down to the millisecond instead of only checking their shape.
    const auto when = std::chrono::system_clock::now();
    const utils::Status st = ExecDb(utils::Context::Background(), task, when);
    const std::string folder = LocalFolderOf(store_path_, models::DbTypeMysql, "my1", task.Name, "hr", when);
    const FileNames names = getFileName("hr", RunTimestamp(when), models::DbTypeMysql);
    const std::string relative = fs::relative(folder, store_path_).string();
    const auto kept = FilesBelow(folder);
    const auto sent = FilesBelow(arrived_root / relative);
    if (c.error.empty()) {
      ASSERT_TRUE(st.ok()) << st.message();
      // With compression on, only the archive may arrive; without it, only the dump. This also
      // covers the cut dump with the check off, which arrives as it is, so the byte comparison
      // below compares two equally short files.
      ASSERT_EQ(sent, std::vector<std::string>{c.compress ? names.SevenZip : names.Backup});
      EXPECT_EQ(Slurp(arrived_root / relative / sent[0]), Slurp(fs::path(folder) / sent[0]));
      continue;
    }
    std::string error = c.error;
    for (const auto& [placeholder, value] : std::vector<std::pair<std::string, std::string>>{
             {"<dump>", folder + "/" + names.Backup}, {"<archive>", folder + "/" + names.SevenZip}, {"<name>", names.Backup}}) {
      // Each search starts again from the beginning, which ends because the inserted paths do not
      // contain the placeholder themselves.
      for (size_t at = error.find(placeholder); at != std::string::npos; at = error.find(placeholder)) {
        error.replace(at, placeholder.size(), value);
      }
    }
    // Only the beginning is compared, as the messages go on with details that vary, such as the
    // local file's byte count or the packer's own output.
    EXPECT_EQ(st.message().substr(0, error.size()), error);
    EXPECT_TRUE(sent.empty());  // a short copy is removed where it arrived, and the run says so
    if (c.fault == Fault::kCutDump) {
      EXPECT_TRUE(kept.empty());
    }
    if (c.fault == Fault::kDamagedArchive) {
      EXPECT_EQ(kept, std::vector<std::string>{names.Backup});  // the dump stays, the damaged archive went
    }
  }
}

// Several databases of one task dumped side by side, each packed while it is dumped: every archive
// holds its own dump, a database that fails stops none of the others, the printed lines and the
// run's error follow the task's order, and no more dumps run at once than the setting allows.
TEST_F(MariaDbBackup, DatabasesAreDumpedSideBySideUpToTheSettingInTheTasksOrder) {
  ASSERT_TRUE(models::GSetting::UpdateIsCompress("1").ok());
  // The dumps stay beside their archives, so that each archive can be compared with its dump.
  ASSERT_TRUE(models::GSetting::UpdateKeepPlain("1").ok());
  ASSERT_TRUE(models::GSetting::UpdateIsVerify("1").ok());
  ASSERT_TRUE(
      models::GSetting::UpdateCompact(R"({"cpttype":1,"cptlevel":6,"cptmethod":1,"encsuanfa":1,"pasd":"Zip-密码"})").ok());
  // The real tool, wrapped to note how many dumps run when each starts. With `overlap` present the
  // dump of shop waits until that of hr has started, so the side-by-side run is shown without a clock.
  const fs::path marks = fs::path(store_->dir()) / "marks";
  const fs::path tool = fs::path(app::GetPaths().DumpDir) / kDumpToolName;
  fs::remove(tool);
  // Each dump leaves a start mark, then appends the number of starts minus ends, so it counts
  // itself and the lowest value is 1. Starts are listed before ends, so a dump ending in between
  // can only lower the number. The sixth argument is taken as the database. The wait gives up
  // after 300 steps of 0.1 s, about 30 seconds, and the real tool's status is saved before the end
  // mark is written.
  std::ofstream(tool) << "#!/bin/sh\nm='" << marks.string() << "'\ndb=\"$6\"\n"
                      << ": > \"$m/$db.start\"\n"
                      << "echo $(( $(ls \"$m\" | grep -c '\\.start$') - $(ls \"$m\" | grep -c '\\.end$') )) >> \"$m/counts\"\n"
                      << "if [ -e \"$m/overlap\" ] && [ \"$db\" = shop ]; then i=0; "
                      << "while [ ! -e \"$m/hr.start\" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done; fi\n"
                      << "/usr/bin/mariadb-dump \"$@\"; s=$?\n: > \"$m/$db.end\"\nexit $s\n";
  fs::permissions(tool, fs::perms::owner_all);

  const std::vector<std::string> databases = {"shop", "nosuch", "hr", "sys"};
  for (const int parallel : {1, 2, 3}) {
    SCOPED_TRACE(parallel);
    // Marks of the previous round would spoil this one: an old hr.start would release shop at
    // once, and old counts would mix with the new ones.
    fs::remove_all(marks);
    fs::create_directories(marks);
    // With one dump at a time hr cannot start before shop ends, so shop would wait the full 30
    // seconds. With two, nosuch fails quickly and frees its place for hr, whose start then
    // releases shop.
    if (parallel > 1) std::ofstream(marks / "overlap").close();
    ASSERT_TRUE(models::GSetting::UpdateParallelDumps(std::to_string(parallel)).ok());
    const std::string name = "side" + std::to_string(parallel);
    const utils::Status st = Run(AddTask(name, host_, models::BakListedDatabases, databases));

    EXPECT_TRUE(st.message().starts_with("备份<nosuch>失败！dump tool exited with status 2")) << st.message();
    // A single line means that nosuch is the only failure in the run's error.
    EXPECT_EQ(st.message().find('\n'), std::string::npos) << st.message();
    std::string expected;
    for (const std::string db : {"shop", "hr", "sys"}) {
      const auto files = FilesBelow(Folder("my1", name, db));
      // With the plain dumps kept, the last file in name order is the ".sql" one, and its full
      // path is expected in brackets under the success line. The empty check avoids calling back
      // on an empty list, so a missing file shows as a failed comparison. The failed database is
      // not expected in the printed text.
      expected += "<" + db + ">备份成功！\n[" + Folder("my1", name, db) + "/" + (files.empty() ? "" : files.back()) + "]\n";
    }
    EXPECT_EQ(printed_, expected);
    // The report follows the task's order too, whatever order the dumps ended in.
    std::vector<std::string> reported;
    std::istringstream report(report_);
    for (std::string line; std::getline(report, line);) {
      // For a line starting "<hr>" the closing bracket is at index 3, so two characters from index
      // 1 give "hr". Only neighbouring repeats are merged: if lines of two databases were
      // interleaved, a name would appear twice and the comparison would fail.
      const std::string db = line.substr(1, line.find('>') - 1);
      if (reported.empty() || reported.back() != db) reported.push_back(db);
    }
    EXPECT_EQ(reported, (std::vector<std::string>{"shop", "hr", "sys"})) << report_;
    EXPECT_TRUE(FilesBelow(Folder("my1", name, "nosuch")).empty());
    for (const std::string db : {"shop", "hr", "sys"}) {
      SCOPED_TRACE(db);
      const std::string folder = Folder("my1", name, db);
      const auto files = FilesBelow(folder);
      ASSERT_EQ(files.size(), 2u);
      ASSERT_TRUE(IsBackupName(files[0], db, ".7z")) << files[0];
      ASSERT_TRUE(IsBackupName(files[1], db, ".sql")) << files[1];
      const fs::path archive = fs::path(folder) / files[0];
      const std::vector<std::string> utf8 = {"LC_ALL=C.UTF-8"};
      const auto listing = testsupport::RunCommand({"7zz", "l", "-slt", "-pZip-密码", archive}, "", utf8);
      // The technical listing names each entry as "Path = ", which shows that the archive holds
      // the dump of its own database and not that of one running beside it.
      EXPECT_NE(listing.output.find("Path = " + files[1] + "\n"), std::string::npos) << listing.output;
      EXPECT_EQ(testsupport::RunCommand({"7zz", "t", "-pZip-密码", archive}, "", utf8).exit_code, 0);
      EXPECT_NE(testsupport::RunCommand({"7zz", "t", "-pwrong", archive}).exit_code, 0);
      const auto unpacked = testsupport::RunCommand({"7zz", "e", "-so", "-pZip-密码", archive}, "", utf8);
      // The entry is written to standard output, and the captured text is compared only at its
      // end, so any messages of 7zz ahead of the data do not matter.
      EXPECT_TRUE(unpacked.output.ends_with(Slurp(fs::path(folder) / files[1]))) << "the archive holds other bytes";
    }
    int most = 0;
    std::ifstream counts(marks / "counts");
    for (int n = 0; counts >> n;) most = std::max(most, n);
    if (parallel == 1) {
      EXPECT_EQ(most, 1);
    } else {
      // Since shop has no end mark while it waits, hr must count at least 2 when it starts. A
      // setting of 3 is an upper limit, not a promise, because whether a third dump overlaps
      // depends on timing.
      EXPECT_GE(most, 2) << "the dumps of shop and hr ran side by side";
      EXPECT_LE(most, parallel) << "more dumps ran at once than the setting allows";
    }
  }
}

}  // namespace
}  // namespace dbutil
