/*
 * Tests how the store opens or refuses a file, keeps secrets sealed at rest, and serves many
 * writers at once. Outcomes that end the program run in death-test children and are judged by exit
 * code, log text and what is left on disk. The current store is one handle per process, so tests
 * that open a file themselves drop the old handle first. Raw SQL run beside the record classes
 * shows what the file holds, as opposed to what callers get back.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/base/app/app.h"
#include "internal/base/logger/logger.h"
#include "internal/store/db.h"
#include "internal/store/destinations.h"
#include "internal/store/dhost.h"
#include "internal/store/secret.h"
#include "internal/store/settings.h"
#include "internal/store/sqlmap.h"
#include "internal/store/task.h"
#include "internal/store/task_log.h"
#include "tests/store_fixture.h"

extern char** environ;

namespace models {
namespace {

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// search in the caller rather than as an error here.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Opening through the program's work directory, as the engine and the console do, in a
// death-test child logging to the folder's log file. The parent holds no open store.
void CreateStoreIn(const std::string& dir) {
  if (::chdir(dir.c_str()) != 0) std::_Exit(3);
  logger::SetRunMode("production");
  app::InitEnvIn(dir, app::kVersionText);
  CreateSqliteDb();
  // The exit code tells the outcomes apart: 0 for an open store, 3 for a failed chdir, 4 for no
  // current store; the tests expect 1 from the fatal path. _Exit also keeps the child from running
  // exit handlers and static destructors inherited from the test program.
  std::_Exit(CurrentStore().ok() ? 0 : 4);
}

class OpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SQLite connections must not be carried across a fork, so a handle left by an earlier test is
    // dropped before EXPECT_EXIT makes its child.
    SetCurrentStore(nullptr);
    auto dir = testsupport::MakeTempDir("store_open_");
    ASSERT_TRUE(dir.ok()) << dir.message();
    dir_ = *dir;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(OpenTest, CreatesTheStoreFileInWalModeAndTheKeyBesideTheSettings) {
  EXPECT_EXIT(CreateStoreIn(dir_), ::testing::ExitedWithCode(0), "");
  const std::string db = dir_ + "/zelqcrontandri.db";
  // WAL mode is recorded in the database file itself, so it can still be read after the child that
  // set it has exited.
  EXPECT_EQ(testsupport::RawValue(db, "PRAGMA journal_mode"), "wal");
  struct stat st;
  ASSERT_EQ(::stat((dir_ + "/conf/secret.key").c_str(), &st), 0);
  // The mask drops the file type bits of st_mode; the rest must be read and write for the owner
  // and nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
}

TEST_F(OpenTest, FileThatIsNotAStoreIsFatalAndLeftUntouched) {
  const std::string db = dir_ + "/zelqcrontandri.db";
  const std::string content = "these are somebody's notes, not a database\n" + std::string(600, 'x');
  // The unnamed stream is destroyed at the end of the statement, so the text is flushed and closed
  // before the child opens the file.
  std::ofstream(db) << content;
  EXPECT_EXIT(CreateStoreIn(dir_), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(ReadFile(db), content);
  const std::string log = ReadFile(dir_ + "/log/cron.log");
  EXPECT_NE(log.find("[CRT] 创建数据库引擎失败: "), std::string::npos) << log;
  EXPECT_NE(log.find("file is not a database"), std::string::npos) << log;
  // A refused file must not leave a new key behind either, so the key may be made only once the
  // file has proved usable.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/conf/secret.key"));
}

TEST_F(OpenTest, UnusablePathIsFatal) {
  // A directory takes the place of the database file, which SQLite cannot open.
  std::filesystem::create_directories(dir_ + "/zelqcrontandri.db");
  EXPECT_EXIT(CreateStoreIn(dir_), ::testing::ExitedWithCode(1), "");
  EXPECT_NE(ReadFile(dir_ + "/log/cron.log").find("创建数据库引擎失败: "), std::string::npos);
}

// A lost key is never replaced while values sealed with it are stored, wherever they are.
TEST_F(OpenTest, MissingKeyIsMadeOnlyWhenNothingIsSealedWithTheOldOne) {
  struct Case {
    std::string name;
    // Returns void because the ASSERT macros used in the lambdas contain a plain return and do not
    // compile in a function that returns a value.
    std::function<void()> write;
    std::string sealed_in;  // empty: nothing sealed, a new key is made
  };
  // The first four cases seal a whole column. The archive and mail cases seal a member inside JSON
  // text, which the probe finds with its other condition. The last case stores rows but nothing
  // sealed.
  const std::vector<Case> cases = {
      {"instance", [] { DHost h; h.Name = "h"; h.Password = "pw"; ASSERT_TRUE(h.Create().ok()); }, "d_host.password"},
      {"ftp", [] { Ftp f; f.Name = "f"; f.FtpPass = "pw"; ASSERT_TRUE(f.Create().ok()); }, "ftp.ftp_pass"},
      {"share", [] { NetShare n; n.Name = "n"; n.Pass = "pw"; ASSERT_TRUE(n.Create().ok()); }, "net_share.pass"},
      {"qiniu", [] { QiNiu q; q.Name = "q"; q.SecretKey = "sk"; ASSERT_TRUE(q.Create().ok()); }, "qi_niu.secret_key"},
      {"archive", [] { ASSERT_TRUE(GSetting::UpdateCompact(R"({"cpttype":1,"pasd":"zip-pw"})").ok()); },
       "g_setting.value"},
      {"mail",
       [] {
         Setting s;
         s.Code = "mail";
         s.Key = "server";
         s.Value = R"({"host":"smtp","password":"mail-pw"})";
         ASSERT_TRUE(s.Create().ok());
       },
       "setting.value"},
      {"clear and empty only",
       [] {
         DHost h;
         h.Name = "no password";
         ASSERT_TRUE(h.Create().ok());
         // Written as plain SQL, the password is stored unsealed. With the empty one above, the
         // tables hold rows yet no value starts with the prefix, so a new key locks nothing out.
         ASSERT_TRUE(ExecWrite("INSERT INTO ftp (name, ip_address, ftp_pass) VALUES ('old', 'x', 'legacy')", {}).ok());
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = testsupport::MakeTempDir("store_lostkey_");
    ASSERT_TRUE(made.ok()) << made.message();
    const std::string dir = *made;
    const std::string db = dir + "/zelqcrontandri.db";
    const std::string key = dir + "/conf/secret.key";
    ASSERT_TRUE(OpenStore(db).ok());
    ASSERT_TRUE(Migration::Install().ok());
    c.write();
    // The handle goes before the key file does, so that the next OpenStore has to start from what
    // is on disk.
    SetCurrentStore(nullptr);
    ASSERT_TRUE(std::filesystem::remove(key));
    const std::string before = testsupport::RawValue(db, "SELECT count(*) FROM sqlite_master");

    auto st = OpenStore(db);
    if (c.sealed_in.empty()) {
      ASSERT_TRUE(st.ok()) << st.message();
      EXPECT_TRUE(std::filesystem::exists(key));
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_NE(st.message().find("密钥文件" + key + "不存在"), std::string::npos) << st.message();
      EXPECT_NE(st.message().find("请从备份恢复该文件"), std::string::npos) << st.message();
      EXPECT_NE(st.message().find(c.sealed_in), std::string::npos) << st.message();
      EXPECT_FALSE(std::filesystem::exists(key));
      // The handle was dropped before this open, so a refused open must leave the process with
      // none.
      EXPECT_FALSE(CurrentStore().ok());
    }
    // Checked in both branches: neither a refused nor an accepted open may add or drop a table or
    // index.
    EXPECT_EQ(testsupport::RawValue(db, "SELECT count(*) FROM sqlite_master"), before);
    SetCurrentStore(nullptr);
    std::filesystem::remove_all(dir);
  }
}

TEST_F(OpenTest, LostKeyEndsTheProgramNamingTheFileToRestore) {
  // The first child makes the file and its key. The parent then opens the same folder, picks up
  // that key from conf beside the file, and seals a password with it.
  EXPECT_EXIT(CreateStoreIn(dir_), ::testing::ExitedWithCode(0), "");
  ASSERT_TRUE(OpenStore(dir_ + "/zelqcrontandri.db").ok());
  ASSERT_TRUE(Migration::Install().ok());
  DHost h;
  h.Name = "prod";
  h.Password = "pw";
  ASSERT_TRUE(h.Create().ok());
  // Dropped again before the second child is forked, which must find the sealed password but no
  // key.
  SetCurrentStore(nullptr);
  std::filesystem::remove(dir_ + "/conf/secret.key");
  EXPECT_EXIT(CreateStoreIn(dir_), ::testing::ExitedWithCode(1), "");
  const std::string log = ReadFile(dir_ + "/log/cron.log");
  EXPECT_NE(log.find("[CRT] 创建数据库引擎失败: 密钥文件" + dir_ + "/conf/secret.key不存在"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/conf/secret.key"));
}

TEST_F(OpenTest, OpenStoreReturnsTheFailure) {
  // SQLite creates a missing file but not missing folders, so this open must fail.
  auto st = OpenStore(dir_ + "/no/such/folder/zelqcrontandri.db");
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.message().find("unable to open database file"), std::string::npos) << st.message();
  // SetUp dropped the handle and the failed open set none, so a record call has to report that as
  // an error instead of using a null store.
  auto none = Task::Detail(1);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.message(), "the store is not open");
}

using SecretTest = testsupport::StoreTest;

TEST_F(SecretTest, CredentialsAreSealedInTheFileAndPlainToCallers) {
  DHost host;
  host.Name = "prod";
  host.Password = "dh-secret";
  ASSERT_TRUE(host.Create().ok());
  Ftp ftp;
  ftp.Name = "ftp";
  ftp.FtpPass = "ftp-secret";
  ASSERT_TRUE(ftp.Create().ok());
  NetShare share;
  share.Name = "share";
  share.Pass = "smb-secret";
  ASSERT_TRUE(share.Create().ok());
  QiNiu qn;
  qn.Name = "qn";
  qn.AccessKey = "ak";
  qn.SecretKey = "qn-secret";
  ASSERT_TRUE(qn.Create().ok());

  const std::vector<std::pair<std::string, std::string>> raw = {
      {"SELECT password FROM d_host", "dh-secret"},
      {"SELECT ftp_pass FROM ftp", "ftp-secret"},
      {"SELECT pass FROM net_share", "smb-secret"},
      {"SELECT secret_key FROM qi_niu", "qn-secret"},
  };
  for (const auto& [sql, plain] : raw) {
    // Read with raw SQL, past the record classes, to see the stored text instead of the decrypted
    // one.
    const std::string stored = RawOne(sql);
    EXPECT_TRUE(stored.starts_with("enc1:")) << sql << " -> " << stored;
    EXPECT_EQ(stored.find(plain), std::string::npos) << sql;
  }
  // The access key is not sealed, so it is stored as given.
  EXPECT_EQ(RawOne("SELECT access_key FROM qi_niu"), "ak");
  EXPECT_EQ(DHost::Detail(host.Id)->Password, "dh-secret");
  EXPECT_EQ(Ftp::Detail(ftp.Id)->FtpPass, "ftp-secret");
  EXPECT_EQ(NetShare::Detail(share.Id)->Pass, "smb-secret");
  EXPECT_EQ(QiNiu::Detail(qn.Id)->SecretKey, "qn-secret");

  // Sealing twice never gives the same text, and reopening with the same key still reads.
  DHost twin = host;
  // The copy starts with the Id of host. The checks below need Create to give twin an id of its
  // own, or both queries would read the same row.
  ASSERT_TRUE(twin.Create().ok());
  EXPECT_NE(RawOne("SELECT password FROM d_host WHERE id = " + std::to_string(twin.Id)),
            RawOne("SELECT password FROM d_host WHERE id = " + std::to_string(host.Id)));
  ASSERT_TRUE(OpenStore(path_).ok());
  EXPECT_EQ(DHost::Detail(twin.Id)->Password, "dh-secret");
}

TEST_F(SecretTest, ClearValuesOfEarlierInstallationsAreReadAsTheyAre) {
  // Raw inserts leave the passwords without the sealed prefix. Such a value is clear text and
  // comes back unchanged, where one with the prefix has to decrypt.
  Raw("INSERT INTO d_host (name, user, password, res_one, res_two, res_three, res_four) "
      "VALUES ('old', 'sa', 'legacy-pw', '', '', '', '')");
  Raw("INSERT INTO ftp (name, ip_address, ftp_pass) VALUES ('old', '10.0.0.1', 'legacy-ftp')");
  auto hosts = DHost().List({});
  ASSERT_TRUE(hosts.ok()) << hosts.message();
  ASSERT_EQ(hosts->size(), 1u);
  EXPECT_EQ(hosts->front().Password, "legacy-pw");
  auto ftps = Ftp().List({});
  ASSERT_TRUE(ftps.ok());
  EXPECT_EQ(ftps->front().FtpPass, "legacy-ftp");
}

// Writes a key of its own in place of the store's, as a restore of the wrong file would.
void ReplaceKey(const std::string& dir, char fill) {
  // Exactly 32 bytes, the length of a real key, so the file is accepted and the trouble appears
  // only when a value is decrypted. A key of another length, like "short" further down, is refused
  // as damaged.
  std::ofstream(dir + "/conf/secret.key", std::ios::binary | std::ios::trunc) << std::string(32, fill);
}

// One kind of record with a secret: a record whose secret does not decrypt is listed, found,
// edited and deleted, and fails only the read that a run uses.
template <class R>
void CheckUnreadableSecret(const std::string& dir, const std::string& path, std::string R::*secret,
                           const std::string& column) {
  SCOPED_TRACE(column);
  R lost;
  lost.Name = "lost";
  lost.*secret = "old-secret";
  ASSERT_TRUE(lost.Create().ok());
  ReplaceKey(dir, 'k');
  // Reopening puts the replaced key to use. A key that is present but wrong does not stop the
  // open; only reading the old value fails.
  ASSERT_TRUE(OpenStore(path).ok());
  R good;
  good.Name = "good";
  good.*secret = "new-secret";
  ASSERT_TRUE(good.Create().ok());

  auto list = R().List({});
  ASSERT_TRUE(list.ok()) << list.message();
  ASSERT_EQ(list->size(), 2u);
  // Lists run newest first, so the record made second is at index 0 and the unreadable one at
  // index 1.
  EXPECT_EQ(list->at(0).Name, "good");
  EXPECT_EQ(list->at(0).*secret, "new-secret");
  EXPECT_FALSE(list->at(0).SecretUnreadable);
  EXPECT_EQ(list->at(1).Name, "lost");
  EXPECT_EQ(list->at(1).*secret, "");
  EXPECT_TRUE(list->at(1).SecretUnreadable);

  R shown;
  ASSERT_TRUE(shown.Find(lost.Id).ok());
  EXPECT_EQ(shown.Name, "lost");
  EXPECT_TRUE(shown.SecretUnreadable);
  EXPECT_EQ(shown.*secret, "");

  // Find above flags the unreadable secret, while Detail on the same row fails, because its caller
  // is about to use the password.
  auto used = R::Detail(lost.Id);
  ASSERT_FALSE(used.ok());
  EXPECT_NE(used.message().find(column + " of row " + std::to_string(lost.Id)), std::string::npos) << used.message();
  EXPECT_NE(used.message().find("wrong key or damaged value"), std::string::npos) << used.message();

  // An edit that leaves the secret empty keeps the stored (unreadable) value; a new one heals it.
  shown.Name = "renamed";
  ASSERT_TRUE(shown.UpdateRecord(lost.Id).ok());
  R after;
  ASSERT_TRUE(after.Find(lost.Id).ok());
  EXPECT_EQ(after.Name, "renamed");
  // Still flagged, which proves the stored value survived the edit. Had the empty text been
  // written over it, the secret would read as empty with no flag.
  EXPECT_TRUE(after.SecretUnreadable);
  shown.*secret = "entered-again";
  ASSERT_TRUE(shown.UpdateRecord(lost.Id).ok());
  auto healed = R::Detail(lost.Id);
  ASSERT_TRUE(healed.ok()) << healed.message();
  EXPECT_EQ((*healed).*secret, "entered-again");
  EXPECT_FALSE(healed->SecretUnreadable);

  // A third key fits neither remaining record, so the delete has to work without decrypting, and
  // the list must still show "good" although its secret is now lost too.
  ReplaceKey(dir, 'z');
  ASSERT_TRUE(OpenStore(path).ok());
  ASSERT_EQ(*R().Delete(lost.Id), 1);
  auto rest = R().List({});
  ASSERT_TRUE(rest.ok());
  ASSERT_EQ(rest->size(), 1u);
  EXPECT_EQ(rest->front().Name, "good");
}

TEST_F(SecretTest, ValueThatDoesNotDecryptFailsOnlyItsRecord) {
  // Each call leaves the store on key 'z'. The next call therefore seals its first record with 'z'
  // before switching to 'k', so the key really changes every time.
  CheckUnreadableSecret<DHost>(dir_, path_, &DHost::Password, "d_host.password");
  CheckUnreadableSecret<Ftp>(dir_, path_, &Ftp::FtpPass, "ftp.ftp_pass");
  CheckUnreadableSecret<NetShare>(dir_, path_, &NetShare::Pass, "net_share.pass");
  CheckUnreadableSecret<QiNiu>(dir_, path_, &QiNiu::SecretKey, "qi_niu.secret_key");
}

TEST_F(SecretTest, DamagedValueIsNeverReadAsEmpty) {
  DHost host;
  host.Name = "prod";
  host.Password = "dh-secret";
  ASSERT_TRUE(host.Create().ok());
  const std::string sealed = RawOne("SELECT password FROM d_host");
  // Three kinds of damage: the last four characters overwritten at unchanged length, junk after
  // the prefix, and nothing after it. All three keep the prefix, so none may pass for clear text
  // or for an empty password.
  const std::vector<std::string> damaged = {sealed.substr(0, sealed.size() - 4) + "AAAA", "enc1:???", "enc1:"};
  for (const auto& bad : damaged) {
    Raw("UPDATE d_host SET password = '" + bad + "'");
    auto got = DHost::Detail(host.Id);
    ASSERT_FALSE(got.ok()) << bad;
    EXPECT_NE(got.message().find("d_host.password"), std::string::npos) << got.message();
    auto listed = DHost().List({});
    ASSERT_TRUE(listed.ok()) << listed.message();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_TRUE(listed->front().SecretUnreadable) << bad;
  }
}

TEST(SecretKey, ProgramsStartingTogetherShareOneKey) {
  auto made = testsupport::MakeTempDir("store_key_");
  ASSERT_TRUE(made.ok()) << made.message();
  const std::string dir = *made;
  constexpr int kStarters = 8;
  std::vector<std::shared_ptr<const SecretBox>> boxes(kStarters);
  std::atomic<bool> go{false};
  std::vector<std::thread> starters;
  // Each thread writes only its own slot of boxes, and the slots are read after the joins, so they
  // need no lock. The go flag holds the threads back until all eight exist, which makes them race
  // for the key.
  for (int i = 0; i < kStarters; ++i) {
    starters.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      auto box = SecretBox::LoadOrCreate(dir + "/conf");
      if (box.ok()) boxes[i] = *box;
    });
  }
  go = true;
  for (auto& t : starters) t.join();
  ASSERT_TRUE(boxes[0]);
  // Sealed by one box and opened by all eight: this works only if every starter ended up with the
  // same key, whichever of them wrote the file.
  auto sealed = boxes[0]->Seal("shared");
  ASSERT_TRUE(sealed.ok());
  for (const auto& box : boxes) {
    ASSERT_TRUE(box);
    auto plain = box->Open(*sealed);
    ASSERT_TRUE(plain.ok()) << plain.message();
    EXPECT_EQ(*plain, "shared");
  }
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir + "/conf")) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u) << "temporary key files left behind";

  // Five bytes instead of 32: a damaged key must be reported, not quietly replaced by a new one.
  std::ofstream(dir + "/conf/secret.key", std::ios::trunc) << "short";
  auto damaged = SecretBox::LoadOrCreate(dir + "/conf");
  ASSERT_FALSE(damaged.ok());
  EXPECT_NE(damaged.message().find("is damaged"), std::string::npos) << damaged.message();
  std::filesystem::remove_all(dir);
}

using ConcurrencyTest = testsupport::StoreTest;

// The engine's job threads: many writers at once in one process, every write landing.
TEST_F(ConcurrencyTest, FiveHundredWriterThreadsNeverSeeALockedStore) {
  constexpr int kThreads = 500;
  std::atomic<int> failures{0};
  std::string first_error;
  std::mutex error_mu;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop changes it while the threads run; the shared
    // state is captured by reference and outlives them through the joins.
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      TaskLog log;
      log.TaskId = i;
      log.Name = "job";
      auto id = log.Create();
      // Carries the first failing step of this thread: update and list run only while it is ok, so
      // a thread adds at most one to failures.
      utils::Status st = id.status();
      if (id.ok()) st = log.Update(*id, {{"status", int64_t{TaskLogFinish}}}).status();
      if (st.ok()) st = TaskLog().List({{"TaskId", int64_t{i}}}).status();
      if (!st.ok()) {
        ++failures;
        // Guards the string, which several failing threads may assign at once. One message is kept
        // as a sample for the final check.
        std::lock_guard lock(error_mu);
        first_error = st.message();
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0) << first_error;
  // Counts rows that were both inserted and updated: 500 are expected. The literal 2 also pins the
  // number under which TaskLogFinish is stored.
  EXPECT_EQ(RawOne("SELECT count(*) FROM task_log WHERE status = 2"), std::to_string(kThreads));
}

// The folder comes from a build-time macro, and the store_writer program must have been built
// there before the test runs.
std::string WriterPath() { return std::string(MORVIK_BINARY_DIR) + "/bin/store_writer"; }

// Starts a program by its path, without a PATH search, and returns its pid or -1. The argv entries
// point into args, so args must outlive the call. The two null arguments leave file descriptors
// and attributes as inherited, so the child's standard error appears in the test output.
pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns an error number directly instead of -1, so anything but 0 is a failure.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// The engine and the console: two processes on one fresh file, both installing the schema
// and making the key at the same moment, then writing at full speed.
TEST(TwoProcesses, EveryWriteOfBothLandsOnOneSchemaAndOneKey) {
  SetCurrentStore(nullptr);
  auto made = testsupport::MakeTempDir("store_two_");
  ASSERT_TRUE(made.ok()) << made.message();
  const std::string dir = *made;
  const std::string db = dir + "/zelqcrontandri.db";
  constexpr int kTasksEach = 500;
  // Both writers are started before either is waited for, so that their schema installs and key
  // creation overlap.
  const pid_t a = Spawn({WriterPath(), db, "engine", std::to_string(kTasksEach), "8"});
  const pid_t b = Spawn({WriterPath(), db, "console", std::to_string(kTasksEach), "8"});
  // Checked before the wait because waitpid takes a pid of -1 to mean any child.
  ASSERT_GT(a, 0) << WriterPath();
  ASSERT_GT(b, 0);
  for (pid_t pid : {a, b}) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a writer reported failed writes (see its standard error)";
  }
  // Two writers with 500 tasks each must leave 1000 rows; a write lost to locking would lower the
  // count.
  EXPECT_EQ(testsupport::RawValue(db, "SELECT count(*) FROM task"), std::to_string(2 * kTasksEach));
  EXPECT_EQ(testsupport::RawValue(db, "SELECT count(*) FROM task_log WHERE status = 2 AND result = 'done'"),
            std::to_string(2 * kTasksEach));
  // Six rows for the whole file, not for each process: rows put in twice by the two installs would
  // raise the count.
  EXPECT_EQ(testsupport::RawValue(db, "SELECT count(*) FROM g_setting"), "6");

  ASSERT_TRUE(OpenStore(db).ok());
  auto hosts = DHost().List({});
  ASSERT_TRUE(hosts.ok()) << hosts.message();
  ASSERT_EQ(hosts->size(), 2u);
  // A list does not fail on a secret it cannot decrypt but reads it as empty, so this comparison
  // is what shows that one key opens the passwords of both hosts.
  for (const auto& h : *hosts) EXPECT_EQ(h.Password, "pw-" + h.Name);
  SetCurrentStore(nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace models
