/*
 * Tests a task's newest backups by restoring each database under a scratch name, checking the
 * result, dropping the scratch and storing a verdict. TestLatestBackup selects the backups and
 * hands them one by one to TestOne, which drives a ScratchServer through Exists, Check and Drop,
 * with RestoreBackup running between the first two. The order matters: a taken name must be
 * refused before anything is restored, because the later drop is unconditional. The stored
 * ScratchDropped flag links the two entry points, as DropLeftScratches retries what a test left
 * behind. Failures travel upward as strings, empty meaning passed.
 */
#include "internal/engine/restore/restore_check.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <set>

#include "internal/base/logger/logger.h"
#include "internal/base/utils/format.h"
#include "internal/base/utils/utils.h"
#include "internal/connections/database/database.h"
#include "internal/engine/dbutil/mssql_backup.h"
#include "internal/engine/restore/mysql_restore.h"
#include "internal/engine/restore/sqlserver_restore.h"
#include "internal/connections/sqldriver/mssql.h"
#include "internal/connections/sqldriver/mysql.h"
#include "internal/store/restore_tests.h"

namespace restore {
namespace {

// A scratch database is dropped even after a cancel, within this time.
constexpr auto kDropLimit = std::chrono::minutes(5);

// A column past the end of the row and a SQL NULL both read as an empty string, so callers can
// compare the text without checking either case first.
std::string Text(const sqldriver::Row& row, size_t column) {
  return column < row.size() && row[column] ? *row[column] : std::string();
}

// What a test needs of the server it restores into; one implementation per kind of instance.
class ScratchServer {
 public:
  virtual ~ScratchServer() = default;
  // Must be asked before the restore. Once the restore has run, a database that was already there
  // can't be told from the scratch one.
  virtual utils::Result<bool> Exists(const utils::Context& ctx, const std::string& name) = 0;
  // Fills the report's table rows from the restored database; the differences found, one text each.
  virtual utils::Result<std::vector<std::string>> Check(const utils::Context& ctx, const std::string& name,
                                                        const std::vector<models::BackupTableRows>& recorded,
                                                        std::vector<models::TestedTable>* tables) = 0;
  // Takes no context, so cancelling the test does not reach the cleanup. A database that does not
  // exist counts as dropped, which covers a restore that failed before creating it.
  virtual utils::Status Drop(const std::string& name) = 0;
};

// Holds one open connection from the existence check through to the drop, so it stays open while
// the restore runs.
class MysqlScratch final : public ScratchServer {
 public:
  explicit MysqlScratch(std::unique_ptr<sqldriver::MysqlConn> conn) : conn_(std::move(conn)) {}

  utils::Result<bool> Exists(const utils::Context&, const std::string& name) override {
    auto state = ReadMysqlTarget(*conn_, name);
    if (!state.ok()) return state.status();
    return state->exists;
  }

  // Every table the dump wrote exists, CHECK TABLE passes on it, and it holds the rows the dump
  // wrote. Without recorded rows (a backup from before its task tested restores), every table
  // found is checked and counted.
  utils::Result<std::vector<std::string>> Check(const utils::Context&, const std::string& name,
                                                const std::vector<models::BackupTableRows>& recorded,
                                                std::vector<models::TestedTable>* tables) override {
    auto listed = conn_->Query("SHOW FULL TABLES FROM " + QuoteMysqlName(name));
    if (!listed.ok()) return listed.status();
    std::set<std::string> found;
    std::vector<models::BackupTableRows> expected = recorded;
    // Column 0 is the name and column 1 the type. Views are listed too and are skipped here, since
    // only base tables are checked and counted.
    for (const auto& row : *listed) {
      if (Text(row, 1) != "BASE TABLE") continue;
      found.insert(Text(row, 0));
      // With nothing recorded, the tables found become the expected list. The -1 marks a missing
      // count, which switches off the row comparison below.
      if (recorded.empty()) expected.push_back({0, 0, Text(row, 0), -1});
    }
    std::vector<std::string> problems;
    for (const models::BackupTableRows& want : expected) {
      models::TestedTable t;
      t.TableName = want.TableName;
      t.Expected = recorded.empty() ? -1 : want.Rows;
      // A missing table is reported and the loop goes on, so one report names every missing table.
      // CHECK TABLE and COUNT are skipped for it because there is nothing to query.
      if (!found.count(want.TableName)) {
        t.CheckResult = "表不存在";
        problems.push_back(utils::Sprintf("表 %s 不存在（备份时 %d 行）", want.TableName, want.Rows));
        tables->push_back(std::move(t));
        continue;
      }
      const std::string table = QuoteMysqlName(name) + "." + QuoteMysqlName(want.TableName);
      auto checked = conn_->Query("CHECK TABLE " + table);
      // A query that fails outright ends the check with its status, unlike a problem found in a
      // table. Tables finished earlier stay in `tables`, so the caller can still report them.
      if (!checked.ok()) return checked.status();
      std::string texts;
      bool ok = false;
      for (const auto& row : *checked) {  // Table, Op, Msg_type, Msg_text
        // CHECK TABLE can return several rows for one table, and a single status row saying OK is
        // enough to pass. For example, a warning row followed by (status, OK) passes; without the
        // OK row, all the message texts joined by "; " become the result.
        ok = ok || (Text(row, 2) == "status" && Text(row, 3) == "OK");
        texts += (texts.empty() ? "" : "; ") + Text(row, 3);
      }
      t.CheckResult = ok ? models::kTableCheckOk : texts;
      if (!ok) problems.push_back(utils::Sprintf("表 %s 的 CHECK TABLE 未通过：%s", want.TableName, texts));
      auto counted = conn_->Query("SELECT COUNT(*) FROM " + table);
      if (!counted.ok()) return counted.status();
      t.Found = counted->empty() ? -1 : std::stoll(Text(counted->front(), 0));
      // Compared only when a count was recorded: 500 expected and 498 found is a problem, while -1
      // expected is not. This is independent of the CHECK TABLE result, so one table can add two
      // problems.
      if (t.Expected >= 0 && t.Found != t.Expected) {
        problems.push_back(
            utils::Sprintf("表 %s 行数不符：备份时 %d 行，还原后 %d 行", want.TableName, t.Expected, t.Found));
      }
      tables->push_back(std::move(t));
    }
    return problems;
  }

  utils::Status Drop(const std::string& name) override {
    return conn_->Query("DROP DATABASE IF EXISTS " + QuoteMysqlName(name)).status();
  }

 private:
  std::unique_ptr<sqldriver::MysqlConn> conn_;
};

// Keeps the instance's settings rather than a connection; Check and Drop each ask for a handle on
// master, so neither works from inside the database being checked or dropped.
class SqlServerScratch final : public ScratchServer {
 public:
  explicit SqlServerScratch(models::DHost host) : host_(std::move(host)) {}

  utils::Result<bool> Exists(const utils::Context& ctx, const std::string& name) override {
    return SqlServerDatabaseExists(ctx, host_, name);
  }

  // The server checks the restored database itself; its findings are the one row of the report.
  utils::Result<std::vector<std::string>> Check(const utils::Context& ctx, const std::string& name,
                                                const std::vector<models::BackupTableRows>&,
                                                std::vector<models::TestedTable>* tables) override {
    // NO_INFOMSGS suppresses the informational messages. The recorded row counts are not used for
    // this kind of server.
    const utils::Status checked = sqldriver::EXECadodbsqlNew(
        ctx, "DBCC CHECKDB (" + dbutil::QuoteIdentifier(name) + ") WITH NO_INFOMSGS",
        sqldriver::GetMssqlDb("master", 1, host_));
    // A cancel says nothing about the database, so it is returned as a status and adds no report
    // row. Other errors become a finding below.
    if (checked.kind() == utils::ErrorKind::kCancelled) return checked;
    models::TestedTable t;
    t.TableName = "DBCC CHECKDB";
    t.CheckResult = checked.ok() ? models::kTableCheckOk : checked.message();
    tables->push_back(t);
    if (checked.ok()) return std::vector<std::string>{};
    return std::vector<std::string>{"DBCC CHECKDB 未通过：" + checked.message()};
  }

  utils::Status Drop(const std::string& name) override {
    const utils::Context ctx = utils::Context::WithTimeout(utils::Context::Background(), kDropLimit);
    // The DB_ID test makes the statement succeed when the database is absent. The name is quoted
    // twice in different ways: as a string literal for DB_ID and as an identifier for DROP
    // DATABASE.
    return sqldriver::EXECadodbsqlNew(ctx,
                                      "IF DB_ID(" + dbutil::QuoteLiteral(name) + ") IS NOT NULL DROP DATABASE " +
                                          dbutil::QuoteIdentifier(name),
                                      sqldriver::GetMssqlDb("master", 1, host_));
  }

 private:
  models::DHost host_;
};

// The kinds a restore test covers; another kind of server adds its case here.
utils::Result<std::unique_ptr<ScratchServer>> ScratchServerFor(const models::DHost& host) {
  // The MySQL case connects here, so an unreachable server fails before any restore starts. The
  // SQL Server case only copies the settings, and a connection problem shows up at the first
  // statement.
  switch (host.Databasetype) {
    case models::DbTypeMysql: {
      auto conn = sqldriver::GetDbEng("mysql", host.Host, host.User, host.Password, host.Port, "", host.ConnectTimeout);
      if (!conn.ok()) return conn.status();
      return std::unique_ptr<ScratchServer>(std::make_unique<MysqlScratch>(std::move(*conn)));
    }
    case models::DbTypeMssql:
      return std::unique_ptr<ScratchServer>(std::make_unique<SqlServerScratch>(host));
  }
  return utils::Status::Invalid(utils::Sprintf(
      "instance %s is a %s server; restore tests cover MySQL, MariaDB and SQL Server", host.Name,
      routers::database::DatabaseKindName(static_cast<int>(host.Databasetype))));
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "；") + p;
  return out;
}

std::string Now() { return utils::TimeText(std::time(nullptr)); }

// Negative counts mean that no number is known: -1 gives the "not recorded" text, while 0 is a
// real count and gives "0 行".
std::string RowsText(int64_t rows) { return rows < 0 ? std::string("未记录") : utils::Sprintf("%d 行", rows); }

// One database's test; its lines go to `say`. The test's message when it failed, else empty.
std::string TestOne(const utils::Context& ctx, const TestOrder& order, const models::RestoreTestPlan& plan,
                    const models::Backup& backup, const std::function<void(const Progress&)>& progress,
                    const std::function<void(const std::string&)>& say) {
  // A steady clock measures the duration, so a change of the system time during a long restore
  // can't distort it. StartTime uses the wall clock.
  const auto started = std::chrono::steady_clock::now();
  models::RestoreTest test;
  test.TaskId = order.task_id;
  test.BackupId = backup.Id;
  test.RunId = order.run_id;
  test.Database = backup.Database;
  test.Place = PreferredPlace(backup);
  // A plan without a positive instance id tests on the instance the backup was taken from, which
  // is why the scratch name must differ from the databases there.
  test.InstanceId = plan.InstanceId > 0 ? plan.InstanceId : backup.DhostId;
  test.Scratch = ScratchName(plan.ScratchPattern, backup.Database);
  test.StartTime = Now();
  say(utils::Sprintf("还原校验：数据库 %s，备份 %d（%s，%s），副本 %s，实例 %d 的临时数据库 %s", backup.Database,
                     backup.Id, backup.BackupTime, backup.File, test.Place, test.InstanceId, test.Scratch));
  // Every way out of TestOne goes through here, so each ending sets a verdict, tries to store it
  // and writes a result line. It returns the message it was given; failing to store the report is
  // logged and said but does not turn a pass into a failure.
  const auto finish = [&](std::string message) {
    test.Result = message.empty() ? models::RestoreTestPassed : models::RestoreTestFailed;
    test.Message = message;
    test.Seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    if (auto st = models::FinishRestoreTest(&test); !st.ok()) {
      logger::Errorf("restore test of backup %d: the report cannot be stored: %s", backup.Id, st.message());
      say("校验报告无法保存：" + st.message());
    }
    say(message.empty() ? utils::Sprintf("结果：通过（用时 %d 秒）", test.Seconds) : "结果：失败：" + message);
    return message;
  };

  auto host = routers::database::LoadInstance(test.InstanceId);
  if (!host.ok()) {
    test.ScratchDropped = 1;  // nothing was made
    (void)models::BeginRestoreTest(&test);
    return finish(host.message());
  }
  auto server = ScratchServerFor(*host);
  // A failure to get a server is carried in `exists`, so the branch below handles it together with
  // a failed existence query.
  utils::Result<bool> exists = server.ok() ? (*server)->Exists(ctx, test.Scratch) : utils::Result<bool>(server.status());
  // The status is tested first because `*exists` is valid only when it is ok. This branch is what
  // protects a database that is already there: past it, TestOne drops test.Scratch whatever the
  // outcome.
  if (!exists.ok() || *exists || test.Scratch.empty()) {
    test.ScratchDropped = 1;  // nothing was made, and what is there is not ours to drop
    (void)models::BeginRestoreTest(&test);
    if (!exists.ok()) return finish(exists.message());
    if (test.Scratch.empty()) return finish("临时数据库的名称为空，请检查还原校验的名称模式");
    return finish(utils::Sprintf("临时数据库 %s 已存在于实例 %s 上，它不是还原校验创建的：拒绝校验，未做任何改动",
                                 test.Scratch, host->Name));
  }
  // Recorded before it exists: an engine that ends during the test leaves a row its next start finds.
  if (auto st = models::BeginRestoreTest(&test); !st.ok()) {
    return finish("the restore test cannot be recorded, so no scratch database was made: " + st.message());
  }

  // The restore is aimed at the instance and name just checked, not at the source database, and
  // reads from the copy named in the report.
  Request request;
  request.backup_id = backup.Id;
  request.from = test.Place;
  request.instance_id = test.InstanceId;
  request.database = test.Scratch;
  request.client_tool = order.client_tool;
  request.work_root = order.work_root;
  const Outcome restored = RestoreBackup(ctx, request, progress);
  if (!restored.output.empty()) say(restored.output);

  std::string failure;
  // A failed restore only sets the message and does not return, because a partly filled scratch
  // database may exist and still has to be dropped.
  if (!restored.status.ok()) {
    failure = "还原失败：" + restored.status.message();
  } else {
    auto recorded = models::TableRowsOf(backup.Id);
    // If the recorded rows can't be read, Check is not run and the read error takes its place. An
    // empty list is not an error and leads to a check without row comparison.
    auto problems = recorded.ok() ? (*server)->Check(ctx, test.Scratch, *recorded, &test.Tables)
                                  : utils::Result<std::vector<std::string>>(recorded.status());
    if (recorded.ok() && recorded->empty() && host->Databasetype == models::DbTypeMysql)
      say("备份时未统计各表行数：只检查表，不比较行数");
    // Written before the outcome is judged, so the tables that were finished appear in the output
    // even when the check broke off.
    for (const models::TestedTable& t : test.Tables) {
      say(utils::Sprintf("表 %s：备份时 %s，还原后 %s，检查 %s", t.TableName, RowsText(t.Expected), RowsText(t.Found),
                         t.CheckResult));
    }
    if (!problems.ok()) {
      failure = "检查失败：" + problems.message();
    } else if (!problems->empty()) {
      failure = Joined(*problems);
    }
  }
  // Whatever happened: the scratch database goes.
  if (const utils::Status dropped = (*server)->Drop(test.Scratch); dropped.ok()) {
    test.ScratchDropped = 1;
    say("已删除临时数据库 " + test.Scratch);
  } else {
    say("临时数据库 " + test.Scratch + " 无法删除（下次引擎启动时再删）：" + dropped.message());
  }
  // Comes after the drop so that the stored report includes ScratchDropped.
  return finish(failure);
}

}  // namespace

std::string ScratchName(const std::string& pattern, const std::string& database) {
  std::string name = pattern.empty() ? models::kDefaultScratchPattern : pattern;
  const std::string placeholder = models::kDatabasePlaceholder;
  // The search resumes after the inserted name, so a database whose own name contains the
  // placeholder is not expanded again and the loop ends. For "<database>_t" and "shop", the match
  // at 0 gives "shop_t" and the next search starts at 4.
  for (size_t at = name.find(placeholder); at != std::string::npos; at = name.find(placeholder, at + database.size())) {
    name.replace(at, placeholder.size(), database);
  }
  return name;
}

// The first copy outside the local place wins, whatever its position: local followed by a
// destination gives the destination. With no copies the result is empty.
std::string PreferredPlace(const models::Backup& backup) {
  for (const models::BackupCopy& c : backup.Copies) {
    if (c.Place != models::kLocalPlace) return c.Place;
  }
  return backup.Copies.empty() ? std::string() : backup.Copies.front().Place;
}

Outcome TestLatestBackup(const utils::Context& ctx, const TestOrder& order,
                         const std::function<void(const Progress&)>& progress) {
  Outcome out;
  const auto say = [&](const std::string& line) { out.output += (out.output.empty() ? "" : "\n") + line; };
  auto plan = models::FindRestoreTestPlan(order.task_id);
  if (!plan.ok()) {
    out.status = plan.status().WithMessage("the restore-test setting of task " + std::to_string(order.task_id) +
                                           " cannot be read: " + plan.message());
    return out;
  }
  auto backups = models::ListBackups({order.task_id, ""});
  if (!backups.ok()) {
    out.status = backups.status();
    return out;
  }
  if (backups->empty()) {
    out.status = utils::Status::NotFound(utils::Sprintf("任务 %d 在备份目录中没有可校验的备份", order.task_id));
    return out;
  }
  // The latest run's backups, one per database, in the order the run recorded them.
  std::vector<models::Backup> latest;
  for (const models::Backup& b : *backups) {
    // Relies on the list being newest first: the front entry's BackupTime identifies the run, and
    // entries with another time are left out. Inserting at the front reverses the order, so a list
    // of B, A from one run is tested as A, B.
    if (b.BackupTime == backups->front().BackupTime) latest.insert(latest.begin(), b);
  }
  std::vector<std::string> failures;
  for (const models::Backup& b : latest) {
    // Checked before each database, so a stop prevents the next test from starting. The lines of
    // the tests already done stay in the output.
    if (ctx.Done()) {
      out.status = utils::Status::Cancelled("还原校验已按要求停止");
      return out;
    }
    // A failure is collected and the loop continues, so one bad database does not keep the others
    // from being tested.
    const std::string failure = TestOne(ctx, order, *plan, b, progress, say);
    if (!failure.empty()) failures.push_back(b.Database + "：" + failure);
  }
  // Checked again because a cancel during the last test comes back from TestOne as an ordinary
  // failure; the run is then reported as cancelled, not as failed.
  if (ctx.Done()) {
    out.status = utils::Status::Cancelled("还原校验已按要求停止");
  } else if (!failures.empty()) {
    out.status = utils::Status::Invalid("还原校验失败：" + Joined(failures));
  }
  return out;
}

// Call it only while no test is in progress, since a row still marked as running is taken for an
// interrupted test and its database is dropped.
std::vector<std::string> DropLeftScratches() {
  std::vector<std::string> lines;
  auto left = models::ScratchesLeft();
  if (!left.ok()) return {"还原校验留下的临时数据库无法读取：" + left.message()};
  for (models::RestoreTest& test : *left) {
    auto host = routers::database::LoadInstance(test.InstanceId);
    auto server = host.ok() ? ScratchServerFor(*host) : utils::Result<std::unique_ptr<ScratchServer>>(host.status());
    const utils::Status dropped = server.ok() ? (*server)->Drop(test.Scratch) : server.status();
    // The row is left unchanged, so its scratch still counts as not dropped and a later call can
    // try again. The other leftovers are still handled.
    if (!dropped.ok()) {
      lines.push_back(utils::Sprintf("上次引擎中断时还原校验留下的临时数据库 %s（实例 %d）无法删除：%s", test.Scratch,
                                     test.InstanceId, dropped.message()));
      continue;
    }
    test.ScratchDropped = 1;
    // Only a test that was interrupted becomes failed. One that had its verdict and merely could
    // not drop its database keeps that result and message.
    if (test.Result == models::RestoreTestRunning) {
      test.Result = models::RestoreTestFailed;
      test.Message = "引擎在校验途中停止";
    }
    const utils::Status st = models::FinishRestoreTest(&test);
    lines.push_back(st.ok() ? utils::Sprintf("已删除上次引擎中断时还原校验留下的临时数据库 %s（实例 %d）", test.Scratch, test.InstanceId)
                            : utils::Sprintf("临时数据库 %s 已删除，但校验记录无法更新：%s", test.Scratch, st.message()));
  }
  return lines;
}

}  // namespace restore
