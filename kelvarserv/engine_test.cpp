// The engine as a process: verbs, start-up order, store set-up, upgrades and shutdown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "tests/engine_process.h"
#include "tests/unit_verify.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::EngineProcess;
using namespace std::chrono_literals;

constexpr auto kStartTimeout = 60s;

std::string Ini(bool listener, const std::string& extra = "") {
  return "[default]\ninitial_admin_password=first-Pa55\n" + extra + "\n[server]\nip=127.0.0.1\nport=0\nisopenport=" +
         (listener ? "true" : "false") + "\n";
}

// Runs one query returning a single integer.
long long QueryInt(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  long long v = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    v = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return v;
}

std::string QueryText(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  std::string v;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return v;
}

// Starts the engine with the listener off and waits until start-up has finished.
void StartAndWaitReady(EngineProcess& e, const std::vector<std::string>& args = {}) {
  e.Start(args);
  ASSERT_TRUE(e.WaitForText("stdout.txt", "Version：2.2", kStartTimeout)) << e.Stdout() << e.Stderr();
}

// Waits until the draining signal watcher is subscribed: a hang-up is then logged and ignored.
void WaitForSignalWatcher(EngineProcess& e) {
  bool seen = false;
  for (int i = 0; i < 300 && !seen; ++i) {
    e.Signal(SIGHUP);
    seen = e.WaitForText("log/cron.log", "[收到终端断开信号, 忽略]", 200ms);
  }
  ASSERT_TRUE(seen) << e.Log() << e.Stderr();
}

// Interrupt with the listener off: the draining shutdown logs its three lines and exits 0.
void InterruptAndExpectCleanExit(EngineProcess& e) {
  WaitForSignalWatcher(e);
  // A hang-up may still sit in the watcher's one-signal buffer, which drops what comes while it is
  // full: repeat the interrupt until the process ends. A draining shutdown may take longer than
  // one round, so a round only looks and never kills.
  std::optional<int> code;
  for (int i = 0; i < 300 && !code; ++i) {
    e.Signal(SIGINT);
    code = e.Poll(200ms);
  }
  if (!code) e.Wait(0ms);  // still running after a minute of interrupts: end it
  ASSERT_TRUE(code.has_value()) << "the engine did not end on SIGINT\n" << e.Log() << e.Stderr();
  EXPECT_EQ(*code, 0) << e.Stderr();
  const std::string log = e.Log();
  EXPECT_THAT(log, HasSubstr("[INF] [应用准备退出]\n"));
  EXPECT_THAT(log, HasSubstr("[INF] [停止定时任务调度]\n"));
  EXPECT_THAT(log, HasSubstr("[INF] [已退出]\n"));
}

TEST(Engine, FirstStartCreatesStoreAndSecondStartAddsNothing) {
  EngineProcess e(Ini(false));
  StartAndWaitReady(e);
  InterruptAndExpectCleanExit(e);
  EXPECT_THAT(e.Stdout(), HasSubstr("服务运行...\n欢迎使用：Morvik-数据库备份引擎\nVersion：2.2\n"));
  const std::string db = e.Path("zelqcrontandri.db");
  EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name != 'sqlite_sequence'"), 20);
  EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM g_setting"), 6);
  EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM user WHERE name='admin' AND is_admin=1"), 1);
  const std::string hash = QueryText(db, "SELECT password FROM user WHERE name='admin'");
  EXPECT_EQ(hash.size(), 32u);
  EXPECT_THAT(e.Log(), Not(HasSubstr("first-Pa55")));
  // A fresh install records its version, so that a later version's upgrade knows where it starts.
  EXPECT_EQ(e.ReadFile("conf/.version"), "220");

  StartAndWaitReady(e);
  InterruptAndExpectCleanExit(e);
  EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM g_setting"), 6);
  EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM user"), 1);
  EXPECT_EQ(QueryText(db, "SELECT password FROM user WHERE name='admin'"), hash);
}

// Started from a shell with the usual umask, the engine still keeps its store, key and log to
// its own user: they hold every instance's credentials and the run history.
TEST(Engine, FilesArePrivateHoweverTheEngineIsStarted) {
  EngineProcess e(Ini(false));
  const mode_t before = ::umask(022);
  StartAndWaitReady(e);
  InterruptAndExpectCleanExit(e);
  ::umask(before);
  for (const char* made : {"zelqcrontandri.db", "log", "log/cron.log", "conf/secret.key"}) {
    const fs::perms perms = fs::status(e.Path(made)).permissions();
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << made;
  }
}

TEST(Engine, HangUpAndBrokenPipeLeaveTheEngineRunning) {
  EngineProcess e(Ini(false));
  StartAndWaitReady(e);
  WaitForSignalWatcher(e);
  EXPECT_THAT(e.Log(), HasSubstr("[收到信号 --  hangup]"));
  EXPECT_TRUE(e.Running());
  // A write to a connection its peer has closed raises SIGPIPE: only that write may fail.
  e.Signal(SIGPIPE);
  EXPECT_FALSE(e.Poll(300ms).has_value()) << "the engine ended on SIGPIPE\n" << e.Stderr();
  InterruptAndExpectCleanExit(e);
}

TEST(Engine, UpgradeRunsFromOlderVersionFile) {
  EngineProcess e(Ini(false));
  StartAndWaitReady(e);
  InterruptAndExpectCleanExit(e);
  // Make the store look like one from 2.1: the columns added since then are gone.
  const std::string db = e.Path("zelqcrontandri.db");
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(h, "ALTER TABLE task DROP COLUMN notify_keyword; ALTER TABLE d_host DROP COLUMN sqlpath;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(h);
  std::ofstream(e.Path("conf/.version")) << " 140\n";

  StartAndWaitReady(e);
  InterruptAndExpectCleanExit(e);
  EXPECT_EQ(e.ReadFile("conf/.version"), "220");
  EXPECT_THAT(e.Log(), HasSubstr("[INF] 版本升级开始, 当前版本号140\n"));
  EXPECT_THAT(e.Log(), HasSubstr("[INF] 已升级到最新版本220\n"));
  EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM setting"), 4);
  EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM pragma_table_info('d_host') WHERE name='sqlpath'"), 1);
}

void Exec(const std::string& db_path, const std::string& sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &h), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << sql << ": " << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(h);
}

TEST(Engine, FailedUpgradeKeepsVersionFileAndExitsOne) {
  EngineProcess e(Ini(false));
  StartAndWaitReady(e);
  InterruptAndExpectCleanExit(e);
  // 140 runs the step that stores the notification templates, into a table that cannot take them.
  Exec(e.Path("zelqcrontandri.db"), "DROP TABLE setting; CREATE TABLE setting (id INTEGER PRIMARY KEY);");
  std::ofstream(e.Path("conf/.version")) << "140";
  e.Start();
  EXPECT_EQ(e.Wait(kStartTimeout), 1);
  EXPECT_EQ(e.ReadFile("conf/.version"), "140");
  EXPECT_THAT(e.Log(), HasSubstr("[CRT]"));
  EXPECT_THAT(e.Log(), HasSubstr("no such column: code"));
}

// A store older than its version file (restored from an older installation, or a crash after the
// file was written) and runs left "running" by a killed engine: the next start mends both.
TEST(Engine, StartMendsAnOlderStoreAndRunsLeftRunning) {
  EngineProcess e(Ini(false));
  StartAndWaitReady(e);
  InterruptAndExpectCleanExit(e);
  const std::string db = e.Path("zelqcrontandri.db");
  Exec(db,
       "INSERT INTO task (name, spec, protocol, command, task_type, status, res_one, res_two, res_three, res_four, "
       "created) VALUES ('nightly', '0 0 2 1 1 *', 1, '', 1, 1, '', '', '', '', '2026-01-01 00:00:00');"
       "INSERT INTO task_log (task_id, name, spec, protocol, command, status, result, start_time, end_time) VALUES "
       "(1, 'nightly', '', 1, '', 1, '', '2026-03-01 02:00:00', '2026-03-01 02:00:00'),"
       "(1, 'nightly', '', 1, '', 2, 'ok', '2026-03-02 02:00:00', '2026-03-02 02:00:09');"
       "ALTER TABLE task DROP COLUMN notify_keyword; ALTER TABLE d_host DROP COLUMN sqlpath;");
  ASSERT_EQ(e.ReadFile("conf/.version"), "220");

  StartAndWaitReady(e);
  InterruptAndExpectCleanExit(e);
  EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM pragma_table_info('task') WHERE name='notify_keyword'"), 1);
  EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM pragma_table_info('d_host') WHERE name='sqlpath'"), 1);
  EXPECT_EQ(QueryText(db, "SELECT status || '|' || result || '|' || end_time FROM task_log WHERE id = 1"),
            "0|引擎中断，任务未完成|2026-03-01 02:00:00");
  EXPECT_EQ(QueryText(db, "SELECT status || '|' || result FROM task_log WHERE id = 2"), "2|ok");
  const std::string log = e.Log();
  EXPECT_THAT(log, HasSubstr("数据表缺少字段task.notify_keyword, 已补齐"));
  EXPECT_THAT(log, HasSubstr("上次引擎中断时有1条任务日志仍在执行, 已标记为失败"));
  EXPECT_THAT(log, Not(HasSubstr("获取任务列表错误"))) << "the task reads again";
}

// Losing the key must not turn into a new key that can never open what the old one sealed.
TEST(Engine, LostKeyIsFatalAndNamesTheFileToRestore) {
  EngineProcess e(Ini(false));
  StartAndWaitReady(e);
  InterruptAndExpectCleanExit(e);
  Exec(e.Path("zelqcrontandri.db"),
       "INSERT INTO d_host (name, user, password, res_one, res_two, res_three, res_four) "
       "VALUES ('prod', 'sa', 'enc1:c2VhbGVkIHdpdGggdGhlIG9sZCBrZXk=', '', '', '', '')");
  fs::remove(e.Path("conf/secret.key"));
  e.Start();
  EXPECT_EQ(e.Wait(kStartTimeout), 1);
  EXPECT_THAT(e.Log(), HasSubstr("[CRT] 创建数据库引擎失败: 密钥文件" + e.Path("conf/secret.key") + "不存在"));
  // Under systemd only standard error reaches the journal.
  EXPECT_THAT(e.Stderr(), HasSubstr("创建数据库引擎失败: 密钥文件" + e.Path("conf/secret.key") + "不存在"));
  EXPECT_FALSE(fs::exists(e.Path("conf/secret.key")));
}

TEST(Engine, BadStartInputsAreFatal) {
  struct Case {
    std::string name;
    std::function<void(EngineProcess&)> prepare;
    std::string stderr_text;  // part of what standard error must say
  };
  const std::vector<Case> cases = {
      {"missing set.ini", [](EngineProcess& e) { fs::remove(e.Path("conf/set.ini")); }, "读取应用配置失败"},
      {"set.ini not INI", [](EngineProcess& e) { std::ofstream(e.Path("conf/set.ini")) << "[server\nno"; },
       "读取应用配置失败"},
      {"version file not a number", [](EngineProcess& e) { std::ofstream(e.Path("conf/.version")) << "abc"; },
       "abc"},
      {"store is not SQLite", [](EngineProcess& e) { std::ofstream(e.Path("zelqcrontandri.db")) << std::string(4096, 'x'); },
       "创建数据库引擎失败"},
  };
  for (const auto& c : cases) {
    EngineProcess e(Ini(false));
    c.prepare(e);
    const std::string before = e.ReadFile("zelqcrontandri.db");
    e.Start();
    EXPECT_EQ(e.Wait(kStartTimeout), 1) << c.name << "\n" << e.Stdout() << e.Stderr();
    EXPECT_THAT(e.Stderr(), HasSubstr(c.stderr_text)) << c.name;
    if (!before.empty()) {
      EXPECT_EQ(e.ReadFile("zelqcrontandri.db"), before) << c.name;
    }
  }
  EngineProcess tls(Ini(false));
  std::ofstream(tls.Path("conf/set.ini")) << Ini(false, "enable_tls=true\nca_file=" + tls.Path("conf/set.ini") +
                                                         "\ncert_file=" + tls.Path("conf/set.ini") +
                                                         "\nkey_file=/nonexistent/key.pem");
  tls.Start();
  EXPECT_EQ(tls.Wait(kStartTimeout), 1);
  EXPECT_THAT(tls.Log(), HasSubstr("[CRT] failed to read client key file: /nonexistent/key.pem\n"));
  EXPECT_THAT(tls.Stderr(), HasSubstr("failed to read client key file: /nonexistent/key.pem\n"));
}

TEST(Engine, VerbsDriveTheServiceManager) {
  EngineProcess e(Ini(false, "systemd_unit_dir=UNITS"));
  const std::string units = e.Path("units");
  fs::create_directories(units);
  fs::create_directories(e.Path("fakebin"));
  fs::create_directories(e.Path("state"));
  fs::copy_file(std::string(MORVIK_SOURCE_DIR) + "/tests/fake-systemctl", e.Path("fakebin/systemctl"));
  std::ofstream(e.Path("conf/set.ini")) << Ini(false, "systemd_unit_dir=" + units);
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", (e.Path("fakebin") + ":" + old_path).c_str(), 1);
  ::setenv("FAKE_SYSTEMCTL_STATE", e.Path("state").c_str(), 1);

  struct Step {
    std::string verb;
    std::string fail;  // the systemctl command made to fail, if any
    int status;
    std::string printed;
  };
  const std::vector<Step> steps = {
      {"install", "enable", 1, "安装服务失败:  systemctl enable MorvikBAkEngine_Tandri.service: Failed to enable: simulated failure\n"},
      {"install", "", 0, "安装服务成功\n"},
      {"install", "", 1, "安装服务失败:  service MorvikBAkEngine_Tandri already exists\n"},
      {"start", "start", 1, "运行服务失败:  systemctl start MorvikBAkEngine_Tandri.service: Failed to start: simulated failure\n"},
      {"start", "", 0, "运行服务成功\n"},
      {"stop", "stop", 1, "停止服务失败:  systemctl stop --no-block MorvikBAkEngine_Tandri.service: Failed to stop: simulated failure\n"},
      {"stop", "", 0, "停止服务成功\n"},
      {"uninstall", "disable", 1, "卸载服务失败:  systemctl disable MorvikBAkEngine_Tandri.service: Failed to disable: simulated failure\n"},
      {"uninstall", "", 0, "卸载服务成功\n"},
      {"uninstall", "", 1, "卸载服务失败:  service MorvikBAkEngine_Tandri is not installed\n"},
  };
  std::string unit_text;
  for (const auto& s : steps) {
    fs::remove(e.Path("stdout.txt"));
    const std::string fail = e.Path("state/fail-" + s.fail);
    if (!s.fail.empty()) std::ofstream(fail) << "";
    e.Start({s.verb});
    EXPECT_EQ(e.Wait(30s), s.status) << s.verb << " " << s.fail;
    EXPECT_EQ(e.Stdout(), s.printed) << s.verb << " " << s.fail;
    if (!s.fail.empty()) fs::remove(fail);
    if (s.verb == "install" && s.status == 0) {
      // The unit the engine wrote for its own folder is one systemd accepts.
      const std::string unit = units + "/MorvikBAkEngine_Tandri.service";
      const testsupport::VerifyResult r = testsupport::VerifyUnits({unit});
      EXPECT_EQ(r.exit_code, 0) << r.output;
      EXPECT_EQ(r.output, "");
      unit_text = e.ReadFile("units/MorvikBAkEngine_Tandri.service");
    }
  }
  ::setenv("PATH", old_path.c_str(), 1);
  // The unit named the engine in its own folder while it was installed.
  EXPECT_THAT(e.ReadFile("state/calls"), HasSubstr("enable MorvikBAkEngine_Tandri.service"));
  EXPECT_THAT(unit_text, HasSubstr("ExecStart=\"" + e.Path("MorvikBakupengine_tandri") + "\"\n"));
  EXPECT_THAT(unit_text, HasSubstr("WorkingDirectory=" + e.Dir() + "\n"));
}

// Two engines on one program folder would run every task twice: the second is refused before it
// opens the store, naming the first; once the first is gone (even killed), a new start works.
TEST(Engine, SecondEngineOnOneFolderIsRefused) {
  EngineProcess e(Ini(false));
  StartAndWaitReady(e);
  const EngineProcess::Outcome second = e.RunAnother({}, kStartTimeout);
  EXPECT_EQ(second.status, 1) << second.out << second.err;
  EXPECT_THAT(second.err, HasSubstr("zelqcrontandri.db.lock is held by process " + std::to_string(e.Pid())));
  EXPECT_THAT(second.out, Not(HasSubstr("Version")));
  EXPECT_FALSE(e.Poll(0ms).has_value()) << "the first engine ended";
  e.Signal(SIGKILL);
  EXPECT_EQ(e.Wait(30s), 128 + SIGKILL);
  StartAndWaitReady(e);
  InterruptAndExpectCleanExit(e);
}

TEST(Engine, CapitalisedVerbRunsTheEngine) {
  EngineProcess e(Ini(false));
  StartAndWaitReady(e, {"Stop"});
  InterruptAndExpectCleanExit(e);
}

}  // namespace
