// The task editor and the destination picker on a real store shared with a real engine process,
// with a real MariaDB server as the instance: the checks and their order, every schedule kind
// saved, accepted and timed by the engine and read back, the database lists, the destination
// links, the script file, the "高级" values with the retention choice, and a saved task run by the
// engine.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "internal/base/cron/cron.h"
#include "internal/operations/mcservice/destinations.h"
#include "internal/operations/mcservice/engine.h"
#include "internal/operations/mcservice/engineinfo.h"
#include "internal/operations/mcservice/instances.h"
#include "internal/operations/mcservice/links.h"
#include "internal/operations/mcservice/tasklogs.h"
#include "internal/operations/mcservice/tasks.h"
#include "internal/store/bakdata.h"
#include "internal/store/migration.h"
#include "internal/store/restore_tests.h"
#include "internal/store/retention.h"
#include "internal/store/settings.h"
#include "internal/store/sqlmap.h"
#include "internal/store/store.h"
#include "kelvarconsole/forms/controlcenteredit/controlcenteredit.h"
#include "kelvarconsole/forms/taskedit/taskedit.h"
#include "kelvarconsole/testing/screenshot.h"
#include "kelvarconsole/testing/scripted_boxes.h"
#include "kelvarconsole/testing/widgets.h"
#include "tests/engine_process.h"
#include "tests/free_port.h"
#include "tests/mariadb_server.h"

namespace {

using testsupport::Find;
using Editor = forms::TFmTaskEdit;

// Runs a raw write on the store, to clear tables or to force a state such as a past date or a dead
// port. qFatal ends the process, whereas a QVERIFY in a helper would only return from the helper
// and let the test run on.
void Sql(const std::string& sql) {
  auto done = models::ExecWrite(sql, {});
  if (!done.ok()) qFatal("%s: %s", sql.c_str(), done.message().c_str());
}

int64_t Now() { return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// Works out the expected next run with the engine's own parser, in seconds since the epoch, with 0
// for no further run. For an interval such as "@every 90m" the caller passes from as 0 and takes
// the result as the step, 5400.
int64_t NextOf(const std::string& spec, int64_t from) {
  auto s = service::ParseExpression(spec);
  if (!s.ok()) qFatal("engine's parser refused %s", spec.c_str());
  const auto t = (*s)->Next(service::TimePoint{std::chrono::seconds(from)});
  return t == service::TimePoint{} ? 0 : std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

class TaskEditTest : public QObject {
  Q_OBJECT

 private:
  // The engine and the MariaDB server are started once and shared by all tests; init only resets
  // the store's tables.
  std::unique_ptr<testsupport::EngineProcess> engine_;
  std::unique_ptr<testsupport::MariaDbServer> mariadb_;
  std::string port_;
  // Counts the task_list_changed calls of the editors made by Open. A refused save must leave it
  // unchanged.
  int rebuilt_ = 0;
  // The instance that init creates again for each test, after emptying d_host.
  int64_t host_ = 0;

  std::string Engine() const { return "127.0.0.1:" + port_; }

  // The editor on the task as the task panel hands it over (the engine's next run time filled).
  std::unique_ptr<Editor> Open(const models::Task& task) {
    models::Task t = task;
    // A task without an id is unknown to the engine. When the engine gives no time, NextRunTime
    // keeps the value that came with the task.
    if (t.Id > 0) {
      auto next = mcservice::NextRunTimes(Engine(), {t.Id});
      if (next[0] && !next[0]->IsZero())
        t.NextRunTime = std::chrono::system_clock::time_point(std::chrono::seconds(next[0]->Seconds));
    }
    // Id 0 makes the editor treat the task as new, as the new_task argument requires.
    auto e = std::make_unique<Editor>(forms::TaskEditorContext{Engine(), [this] { ++rebuilt_; }}, t.Id == 0, t, nullptr);
    e->Init();
    e->show();
    if (!QTest::qWaitForWindowExposed(e.get())) qFatal("editor not shown");
    return e;
  }
  std::unique_ptr<Editor> Reopen(int64_t id) { return Open(Stored(id)); }
  // False both when the engine gives no answer and when it knows the task but has no next run. It
  // therefore suits polling for a task that will run, not for a one-off whose date has passed.
  bool EngineKnows(int64_t id) const {
    auto next = mcservice::NextRunTimes(Engine(), {id})[0];
    return next && !next->IsZero();
  }
  // Reads the row from the store again, so a check on it sees what was really saved. The id is
  // compared too, so a read that succeeds without finding the task is also caught.
  static models::Task Stored(int64_t id) {
    auto t = models::Task::Detail(id);
    if (!t.ok() || t->Id != id) qFatal("task %lld not stored", static_cast<long long>(id));
    return *t;
  }
  // Relies on ListAll putting the newest task first; 0 means there is none.
  static int64_t NewestTaskId() {
    auto all = models::Task::ListAll();
    return all.ok() && !all->empty() ? all->front().Id : 0;
  }

  // An instance on the test's server, as its own account (by default the one that sees everything).
  int64_t MariaHost(const std::string& name, const std::string& user = "", const std::string& password = "") {
    models::DHost h;
    h.Name = name;
    h.Host = mariadb_->host();
    h.Port = mariadb_->port();
    h.Databasetype = models::DbTypeMysql;
    // Without a user both the account and the password are the server's own, so a password passed
    // alone has no effect.
    h.User = user.empty() ? mariadb_->user() : user;
    h.Password = user.empty() ? mariadb_->password() : password;
    h.Local = 2;
    h.Wmode = 2;
    auto id = mcservice::SaveInstance(h);
    if (!id.ok()) qFatal("instance: %s", id.message().c_str());
    return *id;
  }
  // Path and login are fixed fillers. The picker shows the name and address as "name (address)",
  // which is what the tests match against.
  int64_t Ftp(const std::string& name, const std::string& address) {
    mcservice::FtpForm f;
    f.Name = name;
    f.IpAddress = address;
    f.Path = "/backups";
    f.FtpUser = "u";
    f.FtpPass = "p";
    auto id = mcservice::SaveFtpServer(f);
    if (!id.ok()) qFatal("ftp: %s", id.message().c_str());
    return *id;
  }
  // The share's path goes into Host and comes back in the third column of the destination list.
  int64_t Share(const std::string& name, const std::string& path) {
    mcservice::NetShareForm f;
    f.Name = name;
    f.Host = path;
    f.User = "u";
    f.Pass = "p";
    auto id = mcservice::SaveShare(f);
    if (!id.ok()) qFatal("share: %s", id.message().c_str());
    return *id;
  }
  // Adds a notification receiver directly to the settings. The returned id is what the receiver
  // list keeps for each row and what a saved task holds in NotifyReceiverId.
  static int64_t Setting(const std::string& code, const std::string& key, const std::string& value) {
    models::Setting s;
    s.Code = code;
    s.Key = key;
    s.Value = value;
    auto id = s.Create();
    if (!id.ok()) qFatal("setting: %s", id.message().c_str());
    return *id;
  }

  // The basics of a task that passes every check (a backup of all databases).
  void Basics(Editor& e, const QString& name, int exe_type) {
    Find<QLineEdit>(e, "EDShiLiname")->setText(name);
    // The execution type doubles as the combo's index: 1 is a backup and 2 an SQL script.
    Find<QComboBox>(e, "CBExEType")->setCurrentIndex(exe_type);
    auto* hosts = Find<QComboBox>(e, "CBShiLi");
    // Looked up by id, since a test may have several instances and their rows in the combo are not
    // fixed here.
    hosts->setCurrentIndex(hosts->findData(QVariant::fromValue<qlonglong>(host_)));
    // All databases need no ticks, so the check for missing databases passes. Tests of chosen
    // databases switch the mode afterwards.
    if (exe_type == models::TaskExeBackup) Find<QComboBox>(e, "CBbakdatabase")->setCurrentIndex(models::BakAllDatabases);
  }
  // The save runs within the click, so messages and the store can be checked straight after it.
  // The engine is told from a pool thread, which is why checks on the engine poll with a time-out.
  static void Ok(Editor& e) { QTest::mouseClick(Find<QToolButton>(e, "SBTaskOK"), Qt::LeftButton); }
  static QStringList Rows(Editor& e, const char* list, int column = 0) {
    QStringList out;
    auto* tree = Find<QTreeWidget>(e, list);
    for (int i = 0; i < tree->topLevelItemCount(); ++i) out << tree->topLevelItem(i)->text(column);
    return out;
  }
  // The names come in list order; tests that do not depend on that order sort them first.
  static QStringList Ticked(Editor& e) {
    QStringList out;
    auto* tree = Find<QTreeWidget>(e, "ListView1");
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
      if (tree->topLevelItem(i)->checkState(0) == Qt::Checked) out << tree->topLevelItem(i)->text(0);
    return out;
  }
  // A name that is not listed is passed over silently, so a missing database shows up only in the
  // later checks on ticks or on the saved task.
  static void Tick(Editor& e, const QString& db) {
    auto* tree = Find<QTreeWidget>(e, "ListView1");
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
      if (tree->topLevelItem(i)->text(0) == db) tree->topLevelItem(i)->setCheckState(0, Qt::Checked);
  }
  // Asks for the tab rather than the page widget: a page behind another tab is not visible
  // although its tab is on offer.
  static bool PageShown(Editor& e, const char* page) {
    auto* tabs = Find<QTabWidget>(e, "PageControlSelectDB");
    return tabs->isTabVisible(tabs->indexOf(Find<QWidget>(e, page)));
  }
  // Answers the destination picker that the click opens: picks the item whose text starts with
  // pick (none when empty) and confirms; its screenshot under shot when given.
  void Pick(Editor& e, const char* button, const QString& pick, QStringList* listed = nullptr, const QString& shot = {}) {
    // The picker runs modally inside the click at the end, so the answer is queued beforehand and
    // executed by the picker's event loop. The copied listed pointer stays valid because the click
    // returns only once the picker has closed.
    QTimer::singleShot(0, this, [=] {
      auto* picker = qobject_cast<forms::TFmControlCenterEdit*>(QApplication::activeModalWidget());
      if (!picker) qFatal("no picker");
      auto* combo = Find<QComboBox>(*picker, "CBServer");
      // Collected before the selection, so a caller can check the complete offer as well as pick
      // from it.
      if (listed)
        for (int i = 0; i < combo->count(); ++i) *listed << combo->itemText(i);
      // If several entries start with pick, the last one wins. With an empty pick the combo keeps
      // the selection it opened with.
      for (int i = 0; i < combo->count(); ++i)
        if (!pick.isEmpty() && combo->itemText(i).startsWith(pick)) combo->setCurrentIndex(i);
      if (!shot.isEmpty()) QVERIFY(testsupport::SaveScreenshot(picker, shot));
      QTest::mouseClick(Find<QPushButton>(*picker, "BTOK"), Qt::LeftButton);
    });
    QTest::mouseClick(Find<QToolButton>(e, button), Qt::LeftButton);
  }

  // No value means that the task follows the global policy. A policy of all zeros is a different
  // state: an override that deletes nothing.
  static std::optional<models::RetentionPolicy> OwnPolicy(int64_t id) {
    auto own = models::Retention::OfTask(id);
    if (!own.ok()) qFatal("retention of task %lld: %s", static_cast<long long>(id), own.message().c_str());
    return *own;
  }
  // Returned in the order last, days, daily, weekly, monthly, so that the result compares directly
  // with a RetentionPolicy literal.
  static models::RetentionPolicy Spins(Editor& e) {
    return {Find<QSpinBox>(e, "SpKeepLast")->value(), Find<QSpinBox>(e, "SpKeepDays")->value(),
            Find<QSpinBox>(e, "SpKeepDaily")->value(), Find<QSpinBox>(e, "SpKeepWeekly")->value(),
            Find<QSpinBox>(e, "SpKeepMonthly")->value()};
  }
  // Stores a daily 02:30 backup through the service layer, so a test can open a task that the
  // editor did not write. The engine is not told of it here.
  int64_t BackupTask(const std::string& name) {
    mcservice::TaskForm f;
    f.Name = name;
    f.Spec = "0 30 02 1/1 * ?";
    f.Protocol = models::TaskDataBase;
    f.TaskType = models::TaskExeBackup;
    f.DhostId = host_;
    f.DateType = 3;
    f.Level = models::TaskLevelParent;
    f.BakData.DBType = models::BakAllDatabases;
    auto id = mcservice::StoreTask(f);
    if (!id.ok()) qFatal("task: %s", id.message().c_str());
    return *id;
  }

 private slots:
  void initTestCase() {
    auto db = testsupport::MariaDbServer::Start();
    QVERIFY2(db.ok(), db.ok() ? "" : db.message().c_str());
    mariadb_ = std::move(*db);
    QVERIFY(mariadb_->Exec("CREATE DATABASE shop; CREATE DATABASE hr; CREATE DATABASE crm;").ok());
    port_ = std::to_string(testsupport::FreePort());
    engine_ = std::make_unique<testsupport::EngineProcess>(
        "[default]\ninitial_admin_password=x1\n[server]\nip=127.0.0.1\nport=" + port_ + "\nisopenport=true\n");
    // The store lies in the engine's directory and is opened and migrated before Start, so the
    // engine process finds finished tables when it opens the same file.
    QVERIFY(models::OpenStore(engine_->Dir() + "/" + models::kStoreFileName).ok());
    QVERIFY(models::CliMigration::Install().ok());
    QVERIFY(models::Migration::Install().ok());
    engine_->Start();
    // Start returning does not mean the control channel answers yet; a non-empty version shows
    // that it does.
    QTRY_VERIFY_WITH_TIMEOUT(!mcservice::EngineVersion(Engine()).empty(), 60000);
  }
  // Qt Test calls this before each test function and each data row, so none of them sees tasks,
  // instances or links left by another.
  void init() {
    for (const char* table : {"task", "d_host", "task_log", "ftp", "net_share", "control_center"}) Sql(std::string("DELETE FROM ") + table);
    Sql("DELETE FROM setting WHERE code IN ('mail', 'slack')");
    // Retention policies live in g_setting, not in the task table, and need their own cleanup.
    // newBackupTaskStartsOnTheGlobalPolicy expects no global policy, although the test before it
    // sets one.
    Sql(std::string("DELETE FROM g_setting WHERE code = '") + models::kRetentionCode + "'");
    host_ = MariaHost("订单库");
    rebuilt_ = 0;
  }

  // Each row puts right one more thing than the row above and leaves the later mistakes in. The
  // message shown therefore proves the order of the checks: the first row has no name, no type, no
  // instance and no weekday, yet only the name is reported.
  void checksComeInOrderAndSaveNothing_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("exe");
    QTest::addColumn<bool>("host");
    QTest::addColumn<QString>("message");
    QTest::newRow("blank name first") << QString("   ") << 0 << false << QString("任务名称不能为空！");
    QTest::newRow("no execution type") << QString("每日备份") << 0 << false << QString("请选择执行模式！");
    QTest::newRow("no instance") << QString("每日备份") << 1 << false << QString("请选择实例！");
    QTest::newRow("weekly without a day") << QString("每日备份") << 1 << true << QString("每星期至少要选一天！");
  }
  void checksComeInOrderAndSaveNothing() {
    QFETCH(QString, name);
    QFETCH(int, exe);
    QFETCH(bool, host);
    QFETCH(QString, message);
    testsupport::ScriptedBoxes boxes;
    auto e = Open(models::Task{});
    Find<QLineEdit>(*e, "EDShiLiname")->setText(name);
    Find<QComboBox>(*e, "CBExEType")->setCurrentIndex(exe);
    // Row 1 is the instance made by init; without this line the combo names none.
    if (host) Find<QComboBox>(*e, "CBShiLi")->setCurrentIndex(1);
    // Weekly with no day ticked is wrong in all rows, but only the last row gets far enough to
    // hear about it.
    Find<QRadioButton>(*e, "RBWeek")->click();
    Ok(*e);
    // Comparing the whole list also proves that the first refusal stops the save and no second
    // message follows.
    QCOMPARE(boxes.shown, QStringList{message});
    QVERIFY(e->isVisible());
    QVERIFY(mcservice::AllTasks().empty());
    QCOMPARE(rebuilt_, 0);
  }

  // Every kind: the expression stored, the engine's next run time from the engine's own parser,
  // and the same choice read back (saving the reopened task writes the same expression).
  void everyScheduleKindRunsWhenShownAndReadsBack() {
    testsupport::ScriptedBoxes boxes;
    const QDate tomorrow = QDate::currentDate().addDays(1);
    // One schedule to try: the radio button to click, the fields to fill after the click, and the
    // expression and DateType expected in the store.
    struct Row {
      const char* radio;
      std::function<void(Editor&)> set;
      std::string spec;
      int date_type;
    };
    const auto interval = [](int n) { return [n](Editor& e) { Find<QSpinBox>(e, "SEDInterPd")->setValue(n); }; };
    const auto at = [](int h, int m, std::function<void(Editor&)> more) {
      return [=](Editor& e) {
        // The 17 seconds must not reach the expression: the fixed times expected below all start
        // at second 0.
        Find<QTimeEdit>(e, "DTPK1")->setTime(QTime(h, m, 17));
        more(e);
      };
    };
    const auto tick = [](std::vector<const char*> names) {
      return [=](Editor& e) {
        for (const char* n : names) Find<QCheckBox>(e, n)->setChecked(true);
      };
    };
    // 15 minutes fit the hour's grid and become 0/15, while 90 do not and become "@every 90m"; 6
    // and 30 hours divide the same way. Sunday is CheckWeek7 but is written as 0, after Saturday,
    // hence "6,0". CheckDay32 is the last day of the month, written L, so days 15 and 32 give
    // "15,L". Hours and minutes of a fixed time are padded to two digits.
    const std::vector<Row> rows = {
        {"RBMinute", interval(15), "0 0/15 * * * ?", 1},
        {"RBMinute", interval(90), "@every 90m", 1},
        {"RBHour", interval(6), "0 0 0/6 * * ?", 2},
        {"RBHour", interval(30), "@every 30h", 2},
        {"RBDay", at(2, 30, interval(1)), "0 30 02 1/1 * ?", 3},
        {"RBDay", at(23, 5, interval(3)), "0 05 23 1/3 * ?", 3},
        {"RBDay", at(0, 0, interval(1)), "0 00 00 1/1 * ?", 3},
        {"RBWeek", at(0, 0, tick({"CheckWeek1", "CheckWeek3", "CheckWeek5"})), "0 00 00 ? * 1,3,5", 4},
        {"RBWeek", at(0, 0, tick({"CheckWeek7"})), "0 00 00 ? * 0", 4},
        {"RBWeek", at(21, 45, tick({"CheckWeek6", "CheckWeek7"})), "0 45 21 ? * 6,0", 4},
        {"RBMonth", at(1, 0, tick({"CheckMon1", "CheckMon2", "CheckMon12", "CheckDay15", "CheckDay32"})), "0 00 01 15,L 1,2,12 ?", 5},
        {"RBONCE",
         at(8, 15, [tomorrow](Editor& e) { Find<QDateEdit>(e, "DTPKOnceDate")->setDate(tomorrow); }),
         QString("0 15 08 %1 %2 ? %3").arg(tomorrow.day()).arg(tomorrow.month()).arg(tomorrow.year()).toStdString(), 6},
    };
    int n = 0;
    for (const auto& row : rows) {
      const std::string trace = row.spec;
      auto e = Open(models::Task{});
      // An SQL task needs no databases, and the editor closes after its first save, where a new
      // backup would stay open for its destinations.
      Basics(*e, QString("计划%1").arg(++n), models::TaskExeSql);
      Find<QRadioButton>(*e, row.radio)->click();
      row.set(*e);
      // Taken before the save and again after the engine's answer, because the engine times the
      // task at an unknown moment between the two.
      const int64_t before = Now();
      Ok(*e);
      // On a list, endsWith compares the last message as a whole, not the tail of a string.
      QVERIFY2(boxes.shown.endsWith("保存任务成功"), trace.c_str());
      const int64_t id = NewestTaskId();
      QCOMPARE(Stored(id).Spec, row.spec);
      QCOMPARE(Stored(id).DateType, row.date_type);
      QVERIFY2(!e->isVisible(), trace.c_str());

      // The engine was told beside the GUI thread and times the task by the engine's parser.
      QTRY_VERIFY_WITH_TIMEOUT(EngineKnows(id), 30000);
      const auto next = mcservice::NextRunTimes(Engine(), {id})[0];
      QVERIFY(next);
      const int64_t after = Now();
      // An interval counts from the moment the engine took the task, so only a window can be
      // checked: for "@every 90m" from before + 5400 to after + 5400.
      if (row.spec.starts_with("@every")) {
        const int64_t step = NextOf(row.spec, 0);
        QVERIFY2(next->Seconds >= before + step && next->Seconds <= after + step, trace.c_str());
      } else {
        // A fixed time can pass between the two clock readings, for example a quarter-hour mark
        // with 0/15, so the next run seen from either reading is accepted.
        QVERIFY2(next->Seconds == NextOf(row.spec, before) || next->Seconds == NextOf(row.spec, after), trace.c_str());
      }

      // Reading back is tested by saving the reopened task untouched: a field shown wrongly would
      // change the stored expression.
      auto again = Reopen(id);
      QVERIFY2(Find<QRadioButton>(*again, row.radio)->isChecked(), trace.c_str());
      QVERIFY(Find<QStackedWidget>(*again, "PGTime")->isEnabled());
      Ok(*again);
      QCOMPARE(Stored(id).Spec, row.spec);
    }
    // Each row is saved twice, as a new task and after reopening, so the 12 rows rebuild the list
    // 24 times.
    QCOMPARE(rebuilt_, 2 * static_cast<int>(rows.size()));
  }

  // A one-off run fires once; afterwards the task has no next run time, and the editor shows none.
  void onceHasNoNextRunAfterItsMoment() {
    testsupport::ScriptedBoxes boxes;
    auto e = Open(models::Task{});
    // A new task has no next run: the field is empty, not a date of its own.
    QCOMPARE(Find<QDateTimeEdit>(*e, "DTPKNextEXE")->text().trimmed(), QString());
    e->close();
    // The editor refuses a date in the past (below); a stored one is such a task after its run.
    mcservice::TaskForm f;
    f.Name = "过去的一次";
    f.Spec = "0 00 08 1 1 ? 2027";
    f.Protocol = models::TaskDoSql;
    f.TaskType = models::TaskExeSql;
    f.DhostId = host_;
    f.DateType = 6;
    const auto stored = mcservice::StoreTask(f);
    QVERIFY2(stored.ok(), stored.message().c_str());
    // The year is set back directly in the store, which turns the row into a one-off whose moment
    // has passed. The engine is told afterwards, so it reads the changed expression.
    Sql("UPDATE task SET spec = '0 00 08 1 1 ? " + std::to_string(QDate::currentDate().year() - 1) +
        "' WHERE id = " + std::to_string(*stored));
    QVERIFY(mcservice::TellEngine(Engine(), mcservice::TaskChange::kStored, *stored).ok());
    const int64_t id = *stored;
    auto shown = Reopen(id);
    QCOMPARE(Find<QDateTimeEdit>(*shown, "DTPKNextEXE")->text().trimmed(), QString());
    std::optional<ctlchan::TimeInfo> next;
    // Polls until the engine gives an answer for the task, then requires that answer to be zero.
    // EngineKnows cannot tell "no answer yet" from "no next run".
    QTRY_VERIFY_WITH_TIMEOUT((next = mcservice::NextRunTimes(Engine(), {id})[0]).has_value(), 30000);
    QVERIFY(next->IsZero());
  }

  // Schedules that would never run are refused with what is wrong, and nothing is stored.
  void schedulesThatNeverRunAreRefused() {
    testsupport::ScriptedBoxes boxes;
    auto e = Open(models::Task{});
    Basics(*e, "二月三十一日", models::TaskExeSql);
    Find<QRadioButton>(*e, "RBMonth")->click();
    // 31 February matches no date, so each field is valid by itself and only the combination can
    // be refused.
    Find<QCheckBox>(*e, "CheckMon2")->setChecked(true);
    Find<QCheckBox>(*e, "CheckDay31")->setChecked(true);
    // Only brings the schedule page to the front for the screenshot; the check itself does not
    // depend on the page shown.
    Find<QTabWidget>(*e, "PageControlSelectDB")->setCurrentWidget(Find<QWidget>(*e, "TabTimePriod"));
    Ok(*e);
    QCOMPARE(boxes.shown, QStringList{"这个计划永远不会执行"});
    QVERIFY(testsupport::SaveScreenshot(e.get(), "taskedit_schedule_never_runs"));

    Find<QRadioButton>(*e, "RBONCE")->click();
    // Yesterday, so the date has passed at whatever time of day the test runs.
    Find<QDateEdit>(*e, "DTPKOnceDate")->setDate(QDate::currentDate().addDays(-1));
    Ok(*e);
    QCOMPARE(boxes.shown.last(), QString("执行时间已经过去，这个计划不会再执行"));
    QVERIFY(testsupport::SaveScreenshot(e.get(), "taskedit_schedule_date_passed"));
    QVERIFY(e->isVisible());
    QVERIFY(mcservice::AllTasks().empty());

    // A backup needs its databases.
    auto backup = Open(models::Task{});
    Basics(*backup, "无库备份", models::TaskExeBackup);
    // Replaces the "all databases" mode set by Basics with chosen databases, of which none is
    // ticked.
    Find<QComboBox>(*backup, "CBbakdatabase")->setCurrentIndex(3);
    Ok(*backup);
    QCOMPARE(boxes.shown.last(), QString("请选择要备份的数据库！"));
    QVERIFY(mcservice::AllTasks().empty());
  }

  // Another instance lists its own databases: ticks it also has stay, the others go.
  void changingTheInstanceReloadsTheDatabases() {
    testsupport::ScriptedBoxes boxes;
    // A MySQL account is shown only the databases it has privileges on, so this one sees shop but
    // not hr on the same server.
    QVERIFY(mariadb_->Exec("CREATE USER IF NOT EXISTS 'shoponly'@'%' IDENTIFIED BY 'Shop-only-1';"
                           "GRANT ALL ON shop.* TO 'shoponly'@'%'; GRANT SELECT ON mysql.* TO 'shoponly'@'%';")
                .ok());
    const int64_t shop_only = MariaHost("只见订单库", "shoponly", "Shop-only-1");
    auto e = Open(models::Task{});
    Basics(*e, "换实例", models::TaskExeBackup);
    Find<QComboBox>(*e, "CBbakdatabase")->setCurrentIndex(3);
    Tick(*e, "shop");
    Tick(*e, "hr");
    auto* hosts = Find<QComboBox>(*e, "CBShiLi");
    // The combo's change reloads the database list through the page's instanceChanged signal, with
    // no further step by the user.
    hosts->setCurrentIndex(hosts->findData(QVariant::fromValue<qlonglong>(shop_only)));
    QVERIFY2(Rows(*e, "ListView1").contains("shop") && !Rows(*e, "ListView1").contains("hr"),
             qPrintable(Rows(*e, "ListView1").join(",") + boxes.shown.join(";")));
    QCOMPARE(Ticked(*e), QStringList{"shop"});
    Find<QTabWidget>(*e, "PageControlSelectDB")->setCurrentWidget(Find<QWidget>(*e, "TabBakDatabase"));
    QVERIFY(testsupport::SaveScreenshot(e.get(), "taskedit_instance_changed"));

    // Back on the first server: hr is listed again, its tick stays dropped.
    hosts->setCurrentIndex(hosts->findData(QVariant::fromValue<qlonglong>(host_)));
    QVERIFY(Rows(*e, "ListView1").contains("hr"));
    QCOMPARE(Ticked(*e), QStringList{"shop"});
    hosts->setCurrentIndex(hosts->findData(QVariant::fromValue<qlonglong>(shop_only)));
    Ok(*e);
    // Exactly one message: neither the reloads nor the save warned, so the remaining choice of
    // shop is listed for the new account.
    QCOMPARE(boxes.shown.first(), QString("保存任务成功"));
    QCOMPARE(boxes.shown.size(), 1);
    const models::Task saved = Stored(NewestTaskId());
    QCOMPARE(saved.DhostId, shop_only);
    models::BackupSelection data;
    QVERIFY(models::DecodeBakData(&data, saved.BakData).ok());
    QCOMPARE(data.DBnames, std::vector<std::string>{"shop"});
  }

  // An expression the editor does not build is shown as it is and kept, until a kind is picked.
  void unreadExpressionIsKeptUntilAKindIsPicked() {
    testsupport::ScriptedBoxes boxes;
    mcservice::TaskForm f;
    f.Name = "手写计划";
    // It ends in "*" where the editor writes "?", and ReadSchedule does not turn it into one of
    // the kinds. DateType 3 still marks the task as a daily one.
    f.Spec = "0 */5 * * * *";
    f.Protocol = models::TaskDoSql;
    f.TaskType = models::TaskExeSql;
    f.DhostId = host_;
    f.DateType = 3;
    auto id = mcservice::StoreTask(f);
    QVERIFY(id.ok());
    auto e = Reopen(*id);
    QVERIFY(!Find<QStackedWidget>(*e, "PGTime")->isEnabled());
    QVERIFY(!Find<QTimeEdit>(*e, "DTPK1")->isEnabled());
    QCOMPARE(Find<QLabel>(*e, "LBUnreadSpec")->text(), QString("计划：0 */5 * * * *"));
    Find<QTabWidget>(*e, "PageControlSelectDB")->setCurrentWidget(Find<QWidget>(*e, "TabTimePriod"));
    QVERIFY(testsupport::SaveScreenshot(e.get(), "taskedit_schedule_unread"));
    // The name is changed so that the next checks prove two things at once: the save went through,
    // and it left the expression alone.
    Find<QLineEdit>(*e, "EDShiLiname")->setText("手写计划2");
    Ok(*e);
    QCOMPARE(Stored(*id).Spec, std::string("0 */5 * * * *"));
    QCOMPARE(Stored(*id).Name, std::string("手写计划2"));

    auto picked = Reopen(*id);
    // The click drops the kept expression and enables the fields again; from here the save builds
    // its own, so 4 hours become 0/4.
    Find<QRadioButton>(*picked, "RBHour")->click();
    QVERIFY(Find<QStackedWidget>(*picked, "PGTime")->isEnabled());
    Find<QSpinBox>(*picked, "SEDInterPd")->setValue(4);
    Ok(*picked);
    QCOMPARE(Stored(*id).Spec, std::string("0 0 0/4 * * ?"));
  }

  // The three selection modes against the instance's real catalogue; mode 3's ticks come back.
  void selectionModesListTheCatalogueAndKeepTicks() {
    testsupport::ScriptedBoxes boxes;
    auto e = Open(models::Task{});
    Basics(*e, "部分库备份", models::TaskExeBackup);
    auto* mode = Find<QComboBox>(*e, "CBbakdatabase");
    // The four modes by index: 0 none chosen, 1 all databases, 2 all without the system ones, 3
    // the ticked ones.
    QCOMPARE(mode->count(), 4);
    QCOMPARE(mode->itemText(2), QString("全部数据库，不含系统库"));
    mode->setCurrentIndex(1);
    QStringList all = Rows(*e, "ListView1");
    QVERIFY2(all.contains("mysql") && all.contains("shop") && all.contains("hr"), qPrintable(all.join(",")));
    // An item with no check state data is drawn without a check box: in this mode the list only
    // informs and there is nothing to tick.
    QVERIFY(!Find<QTreeWidget>(*e, "ListView1")->topLevelItem(0)->data(0, Qt::CheckStateRole).isValid());
    mode->setCurrentIndex(2);
    QStringList user = Rows(*e, "ListView1");
    QVERIFY2(!user.contains("mysql") && !user.contains("information_schema") && user.contains("crm"), qPrintable(user.join(",")));
    mode->setCurrentIndex(3);
    QVERIFY(Find<QTreeWidget>(*e, "ListView1")->topLevelItem(0)->data(0, Qt::CheckStateRole).isValid());
    QVERIFY(Ticked(*e).isEmpty());
    Find<QTabWidget>(*e, "PageControlSelectDB")->setCurrentWidget(Find<QWidget>(*e, "TabBakDatabase"));
    Tick(*e, "shop");
    Tick(*e, "hr");
    QVERIFY(testsupport::SaveScreenshot(e.get(), "taskedit_databases"));
    // Mode 0 empties the list. The ticks are set again after the return to mode 3, so the save
    // below does not depend on whether they survive the switch.
    mode->setCurrentIndex(0);
    QVERIFY(Rows(*e, "ListView1").isEmpty());
    mode->setCurrentIndex(3);
    Tick(*e, "shop");
    Tick(*e, "hr");
    Ok(*e);
    const int64_t id = NewestTaskId();
    models::BackupSelection data;
    QVERIFY(models::DecodeBakData(&data, Stored(id).BakData).ok());
    QCOMPARE(data.DBType, 3);
    // The order of the saved names follows the server's list and is not part of what is tested.
    QVERIFY((data.DBnames == std::vector<std::string>{"hr", "shop"}) || (data.DBnames == std::vector<std::string>{"shop", "hr"}));

    auto again = Reopen(id);
    QCOMPARE(Find<QComboBox>(*again, "CBbakdatabase")->currentIndex(), 3);
    QStringList ticked = Ticked(*again);
    ticked.sort();
    QCOMPARE(ticked, (QStringList{"hr", "shop"}));
    QCOMPARE(Find<QComboBox>(*again, "CBShiLiType")->currentText(), QString("MYSQL"));

    // An unreachable instance is a message, not an empty list that looks like no databases.
    Sql("UPDATE d_host SET port = 1 WHERE id = " + std::to_string(host_));
    boxes.shown.clear();
    // Changing the mode reads the catalogue again, which now fails and must say so in one message.
    Find<QComboBox>(*again, "CBbakdatabase")->setCurrentIndex(1);
    QCOMPARE(boxes.shown.size(), 1);
    QVERIFY2(boxes.shown[0].startsWith("读取数据库列表失败："), qPrintable(boxes.shown[0]));

    // Saved while the catalogue cannot be read, the task keeps its chosen databases.
    auto unreachable = Reopen(id);
    // The list is empty because the catalogue could not be read, so a save that trusted the list
    // alone would store a backup without databases.
    QVERIFY(Rows(*unreachable, "ListView1").isEmpty());
    boxes.shown.clear();
    Ok(*unreachable);
    // The task is saved first and the warning follows: an unreachable server does not block the
    // save.
    QCOMPARE(boxes.shown.size(), 2);
    QCOMPARE(boxes.shown[0], QString("保存任务成功"));
    QVERIFY2(boxes.shown[1].startsWith("无法读取实例") && boxes.LastWarned(), qPrintable(boxes.shown[1]));
    models::BackupSelection kept;
    QVERIFY(models::DecodeBakData(&kept, Stored(id).BakData).ok());
    QCOMPARE(kept.DBnames.size(), size_t{2});
  }

  // A chosen database the server no longer lists is saved as chosen, with a warning that the
  // backup will fail.
  void chosenDatabaseTheServerDroppedIsWarnedAtSave() {
    testsupport::ScriptedBoxes boxes;
    QVERIFY(mariadb_->Exec("CREATE DATABASE short_lived;").ok());
    auto e = Open(models::Task{});
    Basics(*e, "临时库备份", models::TaskExeBackup);
    Find<QComboBox>(*e, "CBbakdatabase")->setCurrentIndex(3);
    Tick(*e, "shop");
    Tick(*e, "short_lived");
    // Dropped after it was ticked, so the editor still lists it and only the check made during the
    // save can notice.
    QVERIFY(mariadb_->Exec("DROP DATABASE short_lived;").ok());
    Ok(*e);
    QCOMPARE(boxes.shown.size(), 2);
    QCOMPARE(boxes.shown[0], QString("保存任务成功"));
    QVERIFY2(boxes.shown[1].endsWith("上没有这些数据库：short_lived，备份时会失败") && boxes.LastWarned(),
             qPrintable(boxes.shown[1]));
    models::BackupSelection data;
    QVERIFY(models::DecodeBakData(&data, Stored(NewestTaskId()).BakData).ok());
    // Both names are stored although one is gone: the save warns but does not alter the choice.
    QCOMPARE(data.DBnames.size(), size_t{2});
  }

  // A new backup task stays open on "备份目标"; links are added, refused twice, listed, deleted.
  void destinationsAreLinkedRefusedTwiceAndDeleted() {
    testsupport::ScriptedBoxes boxes;
    Ftp("异地FTP", "192.0.2.10");
    Ftp("本地FTP", "127.0.0.1");
    Share("机房共享", "//nas/backup");
    auto e = Open(models::Task{});
    QVERIFY(!PageShown(*e, "TabSheetControlCenter"));
    Basics(*e, "带目标的备份", models::TaskExeBackup);
    // Choosing a backup is not enough: the task has no id yet to link a destination to.
    QVERIFY(!PageShown(*e, "TabSheetControlCenter"));
    Ok(*e);
    QVERIFY(e->isVisible());
    QVERIFY(PageShown(*e, "TabSheetControlCenter"));
    QCOMPARE(Find<QTabWidget>(*e, "PageControlSelectDB")->currentWidget()->objectName(), QString("TabSheetControlCenter"));
    const int64_t id = NewestTaskId();
    // The editor has taken over the id of the stored task, so links made from here on belong to
    // it.
    QCOMPARE(e->EditedTask().Id, id);

    QStringList listed;
    boxes.shown.clear();
    // The listed entries show that the FTP button offers the two FTP servers and not the share.
    Pick(*e, "SPBBakFtp", "异地FTP", &listed, "controlcenteredit_ftp");
    listed.sort();
    QCOMPARE(listed, (QStringList{"异地FTP (192.0.2.10)", "本地FTP (127.0.0.1)"}));
    QCOMPARE(boxes.shown, QStringList{"实例保存成功"});
    Pick(*e, "SPBBakNetsahre", "机房共享");
    // The columns are kind, name and address; the same two links are compared in each.
    QCOMPARE(Rows(*e, "ListViewControlCenter"), (QStringList{"共享网络", "Ftp"}));
    QCOMPARE(Rows(*e, "ListViewControlCenter", 1), (QStringList{"机房共享", "异地FTP"}));
    QCOMPARE(Rows(*e, "ListViewControlCenter", 2), (QStringList{"//nas/backup", "192.0.2.10"}));
    QVERIFY(testsupport::SaveScreenshot(e.get(), "taskedit_destinations"));

    boxes.shown.clear();
    Pick(*e, "SPBBakFtp", "异地FTP");
    QCOMPARE(boxes.shown.size(), 1);
    // The message starts with a reason that is not checked here; only its ending and the unchanged
    // number of links are.
    QVERIFY2(boxes.shown[0].endsWith(",保存失败"), qPrintable(boxes.shown[0]));
    QCOMPARE(mcservice::TaskLinks(id).size(), size_t{2});
    // Nothing picked: nothing linked, nothing said.
    boxes.shown.clear();
    Pick(*e, "SPBBakQiNiu", QString());
    QVERIFY(boxes.shown.isEmpty());

    auto* list = Find<QTreeWidget>(*e, "ListViewControlCenter");
    list->clearSelection();
    // Clearing the selection may leave a current item behind, so it is reset as well to make sure
    // that nothing is chosen for the deletion.
    list->setCurrentItem(nullptr);
    QTest::mouseClick(Find<QToolButton>(*e, "SPBTaskControlDel"), Qt::LeftButton);
    QCOMPARE(boxes.shown, QStringList{"请先选中一条备份目标"});
    list->setCurrentItem(list->topLevelItem(0));
    // The first confirmation is answered with no, which must leave both links in place; the
    // second, with yes, deletes one.
    boxes.answers = {false};
    QTest::mouseClick(Find<QToolButton>(*e, "SPBTaskControlDel"), Qt::LeftButton);
    QCOMPARE(boxes.asked, QStringList{"确定删除选中的备份目标吗?"});
    QCOMPARE(mcservice::TaskLinks(id).size(), size_t{2});
    boxes.answers = {true};
    QTest::mouseClick(Find<QToolButton>(*e, "SPBTaskControlDel"), Qt::LeftButton);
    QCOMPARE(boxes.shown.last(), QString("删除成功！"));
    // Row 0 was the share, so the FTP link is the one that remains.
    QCOMPARE(Rows(*e, "ListViewControlCenter"), QStringList{"Ftp"});
    QCOMPARE(mcservice::TaskLinks(id).size(), size_t{1});

    // An SQL task has neither destinations nor databases.
    Find<QComboBox>(*e, "CBExEType")->setCurrentIndex(2);
    QVERIFY(!PageShown(*e, "TabSheetControlCenter"));
    QVERIFY(!PageShown(*e, "TabBakDatabase"));
  }

  // The script file: text loaded read-only, "编辑" makes it editable; unreadable, binary and
  // oversized files are refused with the memo kept; "关闭" closes without saving.
  void scriptFileRulesAndClose() {
    testsupport::ScriptedBoxes boxes;
    const std::string dir = engine_->Dir() + "/scripts";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/ok.sql") << "UPDATE orders SET archived = 1;\n-- 归档\n";
    // The length is given explicitly, because a string built from the literal alone would end at
    // its first zero byte and the file would be empty.
    std::ofstream(dir + "/bin.sql", std::ios::binary) << std::string("\x00\x01\x02", 3);
    // One byte over the limit, the smallest file that must be refused.
    std::ofstream(dir + "/big.sql") << std::string(mcservice::kMaxScriptBytes + 1, 'x');
    QString next;
    auto e = Open(models::Task{});
    // next is captured by reference, so each step sets the file to be "chosen" just before it
    // clicks the button.
    e->SetOpenDialogSqlFile([&next](QWidget*) { return next; });
    Find<QComboBox>(*e, "CBExEType")->setCurrentIndex(2);
    auto* memo = Find<QPlainTextEdit>(*e, "MemoSQL");
    QVERIFY(Find<QWidget>(*e, "PanelSqlRight")->isVisible());
    memo->setPlainText("SELECT 1");
    for (const char* bad : {"/missing.sql", "/bin.sql", "/big.sql"}) {
      next = QString::fromStdString(dir + bad);
      QTest::mouseClick(Find<QToolButton>(*e, "SPBOpenSqlFile"), Qt::LeftButton);
      // A refused file must not clear or replace what was typed before it.
      QCOMPARE(memo->toPlainText(), QString("SELECT 1"));
    }
    // One message for each file, in the order of the loop: missing, binary, oversized.
    QCOMPARE(boxes.shown.size(), 3);
    QVERIFY2(boxes.shown[0].startsWith("无法读取脚本文件"), qPrintable(boxes.shown[0]));
    QVERIFY2(boxes.shown[1].contains("不是文本文件"), qPrintable(boxes.shown[1]));
    QVERIFY2(boxes.shown[2].contains("超过 10 MiB"), qPrintable(boxes.shown[2]));
    next = QString::fromStdString(dir + "/ok.sql");
    QTest::mouseClick(Find<QToolButton>(*e, "SPBOpenSqlFile"), Qt::LeftButton);
    QCOMPARE(memo->toPlainText(), QString("UPDATE orders SET archived = 1;\n-- 归档\n"));
    QCOMPARE(Find<QLineEdit>(*e, "EDSQLFilePath")->text(), next);
    QVERIFY(memo->isReadOnly());
    QTest::mouseClick(Find<QToolButton>(*e, "BTEdit"), Qt::LeftButton);
    QVERIFY(!memo->isReadOnly());
    Find<QLineEdit>(*e, "EDShiLiname")->setText("归档脚本");
    QVERIFY(testsupport::SaveScreenshot(e.get(), "taskedit_basic_sql"));
    // Name and script are filled in by now, so an empty task list afterwards shows that closing
    // really discards the input.
    QTest::mouseClick(Find<QToolButton>(*e, "SBTaskCancle"), Qt::LeftButton);
    QVERIFY(!e->isVisible());
    QVERIFY(mcservice::AllTasks().empty());
  }

  // The whole story in the editor alone: a daily 02:30 backup of two chosen databases, an FTP
  // destination, mail on failure; reopened, every choice is as it was made.
  void dailyBackupWithFtpAndMailOnFailure() {
    testsupport::ScriptedBoxes boxes;
    Ftp("异地FTP", "192.0.2.10");
    Setting("mail", "user", R"({"username":"值班","email":"ops@example.com"})");
    // The id of the second mail account is kept, to compare with the receiver stored in the task.
    const int64_t boss = Setting("mail", "user", R"({"username":"主管","email":"boss@example.com"})");
    // A receiver of another kind: the mail list must still count 2.
    Setting("slack", "channel", "#ops");

    auto e = Open(models::Task{});
    QCOMPARE(e->windowTitle(), QString("数据库备份-任务"));
    // Matches kWidth and kHeight, so the form's layout must fit into that size without enlarging
    // the window.
    QCOMPARE(e->size(), QSize(860, 560));
    QVERIFY(testsupport::SaveScreenshot(e.get(), "taskedit_basic_new"));
    Basics(*e, "订单库每日备份", models::TaskExeBackup);
    QCOMPARE(Find<QComboBox>(*e, "CBShiLiType")->currentText(), QString("MYSQL"));
    QVERIFY(testsupport::SaveScreenshot(e.get(), "taskedit_basic"));
    auto* tabs = Find<QTabWidget>(*e, "PageControlSelectDB");
    tabs->setCurrentWidget(Find<QWidget>(*e, "TabTimePriod"));
    Find<QRadioButton>(*e, "RBDay")->click();
    Find<QTimeEdit>(*e, "DTPK1")->setTime(QTime(2, 30));
    QVERIFY(testsupport::SaveScreenshot(e.get(), "taskedit_schedule_day"));
    Find<QComboBox>(*e, "CBbakdatabase")->setCurrentIndex(3);
    Tick(*e, "shop");
    Tick(*e, "crm");
    tabs->setCurrentWidget(Find<QWidget>(*e, "TabAdvanced"));
    auto* when = Find<QComboBox>(*e, "CBNotifyWhen");
    QCOMPARE(when->currentIndex(), 0);
    QCOMPARE(Find<QSpinBox>(*e, "SEDRetryTimes")->value(), 1);
    QCOMPARE(Find<QSpinBox>(*e, "SEDRetryInterval")->value(), 1000);
    // Index 1 of "when" is failure; it is stored unchanged as NotifyStatus 1.
    when->setCurrentIndex(1);
    Find<QComboBox>(*e, "CBNotifyHow")->setCurrentIndex(0);
    auto* receivers = Find<QListWidget>(*e, "ListNotifyReceivers");
    QCOMPARE(receivers->count(), 2);
    QCOMPARE(receivers->item(1)->text(), QString("主管 <boss@example.com>"));
    // Mail on failure without anyone to tell is refused before anything is stored.
    Ok(*e);
    QCOMPARE(boxes.shown, QStringList{"请选择通知接收人！"});
    receivers->item(1)->setCheckState(Qt::Checked);
    Find<QSpinBox>(*e, "SEDTimeout")->setValue(3600);
    QVERIFY(testsupport::SaveScreenshot(e.get(), "taskedit_advanced"));
    Ok(*e);
    QCOMPARE(boxes.shown.last(), QString("保存任务成功"));
    // The new backup is still open after its save, so a destination can be linked. The link is
    // stored at once, and closing with cancel does not undo it.
    Pick(*e, "SPBBakFtp", "异地FTP");
    QTest::mouseClick(Find<QToolButton>(*e, "SBTaskCancle"), Qt::LeftButton);

    const int64_t id = NewestTaskId();
    QTRY_VERIFY_WITH_TIMEOUT(EngineKnows(id), 30000);
    const models::Task t = Stored(id);
    QCOMPARE(t.Spec, std::string("0 30 02 1/1 * ?"));
    QCOMPARE(t.NotifyStatus, 1);
    // Mail is index 0 in the combo but code 1 in the store.
    QCOMPARE(t.NotifyType, 1);
    QCOMPARE(t.NotifyReceiverId, std::to_string(boss));
    QCOMPARE(t.Timeout, 3600);

    auto again = Reopen(id);
    QCOMPARE(Find<QLineEdit>(*again, "EDShiLiname")->text(), QString("订单库每日备份"));
    QCOMPARE(Find<QComboBox>(*again, "CBExEType")->currentIndex(), 1);
    QCOMPARE(Find<QComboBox>(*again, "CBShiLi")->currentText(), QString("订单库"));
    QVERIFY(Find<QRadioButton>(*again, "RBDay")->isChecked());
    QCOMPARE(Find<QSpinBox>(*again, "SEDInterPd")->value(), 1);
    QCOMPARE(Find<QTimeEdit>(*again, "DTPK1")->time().toString("HH:mm"), QString("02:30"));
    // This time comes from the engine, put into the task by Open, and not from the expression: it
    // shows that the engine runs the task at 02:30:00.
    QCOMPARE(Find<QDateTimeEdit>(*again, "DTPKNextEXE")->time().toString("HH:mm:ss"), QString("02:30:00"));
    QStringList ticked = Ticked(*again);
    ticked.sort();
    QCOMPARE(ticked, (QStringList{"crm", "shop"}));
    QCOMPARE(Rows(*again, "ListViewControlCenter", 1), QStringList{"异地FTP"});
    QCOMPARE(Find<QComboBox>(*again, "CBNotifyWhen")->currentIndex(), 1);
    QCOMPARE(Find<QComboBox>(*again, "CBNotifyHow")->currentText(), QString("邮件"));
    QCOMPARE(Find<QListWidget>(*again, "ListNotifyReceivers")->item(1)->checkState(), Qt::Checked);
    QCOMPARE(Find<QListWidget>(*again, "ListNotifyReceivers")->item(0)->checkState(), Qt::Unchecked);
    QCOMPARE(Find<QSpinBox>(*again, "SEDTimeout")->value(), 3600);
    QVERIFY(testsupport::SaveScreenshot(again.get(), "taskedit_reopened"));

    // The rest only takes screenshots. The kinds clicked here are never saved, so the stored task
    // stays a daily one.
    auto* pages = Find<QTabWidget>(*again, "PageControlSelectDB");
    pages->setCurrentWidget(Find<QWidget>(*again, "TabTimePriod"));
    Find<QRadioButton>(*again, "RBWeek")->click();
    QVERIFY(testsupport::SaveScreenshot(again.get(), "taskedit_schedule_week"));
    Find<QRadioButton>(*again, "RBMonth")->click();
    QVERIFY(testsupport::SaveScreenshot(again.get(), "taskedit_schedule_month"));
    Find<QRadioButton>(*again, "RBONCE")->click();
    QVERIFY(testsupport::SaveScreenshot(again.get(), "taskedit_schedule_once"));
    pages->setCurrentWidget(Find<QWidget>(*again, "TabBakDatabase"));
    QVERIFY(testsupport::SaveScreenshot(again.get(), "taskedit_databases_reopened"));
    pages->setCurrentWidget(Find<QWidget>(*again, "TabSheetControlCenter"));
    QVERIFY(testsupport::SaveScreenshot(again.get(), "taskedit_destinations_reopened"));
  }

  // "还原校验" on "高级": the stored setting shown, a new one saved, a pattern without
  // "<database>" refused before anything is stored.
  void restoreTestSettingIsShownAndSaved() {
    testsupport::ScriptedBoxes boxes;
    const int64_t id = BackupTask("校验测试");
    // In order: no id yet, the task, weekly, day 1 (Monday), the time, instance 0 for the task's
    // own, and the default name pattern.
    models::RestoreTestPlan stored{0, id, models::RestoreTestWeekly, 1, "04:00", 0, models::kDefaultScratchPattern};
    QVERIFY(models::SaveRestoreTestPlan(&stored).ok());

    auto e = Reopen(id);
    Find<QTabWidget>(*e, "PageControlSelectDB")->setCurrentWidget(Find<QWidget>(*e, "TabAdvanced"));
    QVERIFY(Find<QWidget>(*e, "GBRestoreTest")->isVisible());
    QCOMPARE(Find<QComboBox>(*e, "CbRestoreTest")->currentText(), QString("每周"));
    QCOMPARE(Find<QComboBox>(*e, "CbRestoreTestWeekday")->currentText(), QString("星期一"));
    QCOMPARE(Find<QTimeEdit>(*e, "TERestoreTestTime")->time(), QTime(4, 0));
    QCOMPARE(Find<QComboBox>(*e, "CbRestoreTestInstance")->currentText(), QString("任务自己的实例"));
    QCOMPARE(Find<QLineEdit>(*e, "LERestoreTestScratch")->text(), QString("<database>_verify"));
    QVERIFY(!Find<QSpinBox>(*e, "SpRestoreTestDay")->isEnabled());
    QVERIFY(testsupport::SaveScreenshot(e.get(), "taskedit_advanced_restore_test"));

    // The kind doubles as the combo's index. Switching it must also swap the enabled day field:
    // weekday off, day of the month on.
    Find<QComboBox>(*e, "CbRestoreTest")->setCurrentIndex(models::RestoreTestMonthly);
    QVERIFY(Find<QSpinBox>(*e, "SpRestoreTestDay")->isEnabled());
    QVERIFY(!Find<QComboBox>(*e, "CbRestoreTestWeekday")->isEnabled());
    Find<QSpinBox>(*e, "SpRestoreTestDay")->setValue(15);
    Find<QTimeEdit>(*e, "TERestoreTestTime")->setTime(QTime(23, 30));
    Find<QLineEdit>(*e, "LERestoreTestScratch")->setText("chk_<database>");
    Ok(*e);
    QCOMPARE(boxes.shown, QStringList{"保存任务成功"});
    auto saved = models::FindRestoreTestPlan(id);
    QVERIFY(saved.ok());
    QCOMPARE(saved->Kind, int64_t{models::RestoreTestMonthly});
    QCOMPARE(saved->Day, int64_t{15});
    QCOMPARE(saved->Time, std::string("23:30"));
    QCOMPARE(saved->ScratchPattern, std::string("chk_<database>"));

    auto bad = Reopen(id);
    QCOMPARE(Find<QComboBox>(*bad, "CbRestoreTest")->currentText(), QString("每月"));
    // Without "<database>" the databases of one backup would all be restored under the same
    // scratch name, so the pattern is refused.
    Find<QLineEdit>(*bad, "LERestoreTestScratch")->setText("verify");
    boxes.shown.clear();
    Ok(*bad);
    QCOMPARE(boxes.shown, QStringList{"临时数据库名称须含 <database>，每个数据库才有自己的临时数据库"});
    QVERIFY(bad->isVisible());
    // Read from the store again: the refused save must leave the earlier pattern in place.
    QCOMPARE(models::FindRestoreTestPlan(id)->ScratchPattern, std::string("chk_<database>"));
  }

  // "自动删除" on "高级": the stored choice shown, each choice saved as the task's own policy
  // (or none), only for backup tasks; a refused or failed save says why.
  void retentionChoiceIsShownAndSaved() {
    testsupport::ScriptedBoxes boxes;
    // The numbers stand for last, days, daily, weekly, monthly: keep the last 3, 7 daily and 4
    // weekly, with the zero rules unused.
    QVERIFY(models::Retention::SetGlobal({3, 0, 7, 4, 0}).ok());
    const int64_t id = BackupTask("保留测试");
    QVERIFY(models::Retention::SetTask(id, models::RetentionPolicy{10, 0, 0, 0, 6}).ok());

    auto e = Reopen(id);
    Find<QTabWidget>(*e, "PageControlSelectDB")->setCurrentWidget(Find<QWidget>(*e, "TabAdvanced"));
    auto* keep = Find<QComboBox>(*e, "CbKeep");
    QVERIFY(Find<QWidget>(*e, "GBKeep")->isVisible());
    QCOMPARE(keep->currentIndex(), 2);
    // The entry for the global policy spells out that policy, leaving out the rules set to 0.
    QCOMPARE(keep->itemText(0), QString("使用全局策略（保留最近 3 份；每日 7 份、每周 4 份，其余删除）"));
    QCOMPARE(Spins(*e), (models::RetentionPolicy{10, 0, 0, 0, 6}));
    QVERIFY(Find<QSpinBox>(*e, "SpKeepMonthly")->isEnabled());
    QCOMPARE(Find<QLabel>(*e, "LBKeepSummary")->text(), QString("保留最近 10 份；每月 6 份，其余删除"));
    QVERIFY(testsupport::SaveScreenshot(e.get(), "taskedit_advanced_keep"));

    // Other numbers saved as the task's own policy.
    Find<QSpinBox>(*e, "SpKeepLast")->setValue(0);
    Find<QSpinBox>(*e, "SpKeepDays")->setValue(30);
    Find<QSpinBox>(*e, "SpKeepMonthly")->setValue(0);
    Ok(*e);
    QCOMPARE(boxes.shown, QStringList{"保存任务成功"});
    QCOMPARE(OwnPolicy(id), (std::optional<models::RetentionPolicy>(models::RetentionPolicy{0, 30, 0, 0, 0})));

    // "单独设置" that keeps nothing is refused before anything is stored.
    auto none = Reopen(id);
    for (const char* sp : {"SpKeepLast", "SpKeepDays", "SpKeepDaily", "SpKeepWeekly", "SpKeepMonthly"})
      Find<QSpinBox>(*none, sp)->setValue(0);
    boxes.shown.clear();
    Ok(*none);
    QCOMPARE(boxes.shown, QStringList{"请至少设置一项保留规则，或选择“本任务不自动删除”！"});
    QVERIFY(none->isVisible());
    // The earlier policy survives the refused save; an all-zero one here would have meant "delete
    // nothing".
    QCOMPARE(OwnPolicy(id), (std::optional<models::RetentionPolicy>(models::RetentionPolicy{0, 30, 0, 0, 0})));

    // "本任务不自动删除" is an override that deletes nothing; the spin boxes are off.
    Find<QComboBox>(*none, "CbKeep")->setCurrentIndex(1);
    QVERIFY(!Find<QSpinBox>(*none, "SpKeepDays")->isEnabled());
    Ok(*none);
    // An all-zero policy, not a missing one: a missing one would put the task back under the
    // global policy.
    QCOMPARE(OwnPolicy(id), (std::optional<models::RetentionPolicy>(models::RetentionPolicy{})));
    auto off = Reopen(id);
    QCOMPARE(Find<QComboBox>(*off, "CbKeep")->currentIndex(), 1);
    // The numbers "单独设置" starts from are the global ones.
    QCOMPARE(Spins(*off), (models::RetentionPolicy{3, 0, 7, 4, 0}));

    // Back to the global policy removes the override.
    Find<QComboBox>(*off, "CbKeep")->setCurrentIndex(0);
    Ok(*off);
    QCOMPARE(OwnPolicy(id), std::optional<models::RetentionPolicy>());
    auto global = Reopen(id);
    QCOMPARE(Find<QComboBox>(*global, "CbKeep")->currentIndex(), 0);
    QVERIFY(!Find<QSpinBox>(*global, "SpKeepLast")->isEnabled());

    // A store that refuses the policy: the task is saved, the message is the service layer's and
    // the editor stays open.
    Find<QComboBox>(*global, "CbKeep")->setCurrentIndex(2);
    // The SQLite trigger aborts only inserts with the retention code, so the task row itself can
    // still be saved and just the policy fails.
    Sql(std::string("CREATE TRIGGER refuse_retention BEFORE INSERT ON g_setting WHEN NEW.code = '") +
        models::kRetentionCode + "' BEGIN SELECT RAISE(ABORT, 'read-only for the test'); END");
    boxes.shown.clear();
    Find<QLineEdit>(*global, "EDShiLiname")->setText("保留测试2");
    Ok(*global);
    // Removed right after the save and before the checks, because a failing QCOMPARE leaves the
    // function and would leave the trigger in the store for the tests that follow.
    Sql("DROP TRIGGER refuse_retention");
    QCOMPARE(boxes.shown.size(), 2);
    QCOMPARE(boxes.shown[0], QString("保存任务成功"));
    QVERIFY2(boxes.shown[1].startsWith("保存自动删除设置失败："), qPrintable(boxes.shown[1]));
    QVERIFY(global->isVisible());
    QCOMPARE(Stored(id).Name, std::string("保留测试2"));
    QCOMPARE(OwnPolicy(id), std::optional<models::RetentionPolicy>());
    boxes.shown.clear();
    // The same editor saves again without new input: the choice was kept on screen and now reaches
    // the store.
    Ok(*global);
    QCOMPARE(boxes.shown, QStringList{"保存任务成功"});
    QVERIFY(!global->isVisible());
    QCOMPARE(OwnPolicy(id), (std::optional<models::RetentionPolicy>(models::RetentionPolicy{3, 0, 7, 4, 0})));

    // A script task has no retention: the group is hidden and its save leaves the policy alone.
    auto script = Reopen(id);
    Find<QComboBox>(*script, "CBExEType")->setCurrentIndex(models::TaskExeSql);
    Find<QTabWidget>(*script, "PageControlSelectDB")->setCurrentWidget(Find<QWidget>(*script, "TabAdvanced"));
    QVERIFY(!Find<QWidget>(*script, "GBKeep")->isVisible());
    // Changed while the group is hidden, to show that Collect leaves the retention widgets out for
    // a script task. Otherwise this would remove the task's policy.
    Find<QComboBox>(*script, "CbKeep")->setCurrentIndex(0);
    Ok(*script);
    QCOMPARE(OwnPolicy(id), (std::optional<models::RetentionPolicy>(models::RetentionPolicy{3, 0, 7, 4, 0})));
  }

  // A new backup task starts on the global policy and saves a choice made before its first save.
  void newBackupTaskStartsOnTheGlobalPolicy() {
    testsupport::ScriptedBoxes boxes;
    auto e = Open(models::Task{});
    // isHidden asks about the group itself; isVisible would be false here in both cases, because
    // the group's page is behind another tab.
    QVERIFY(Find<QWidget>(*e, "GBKeep")->isHidden());
    Basics(*e, "新任务保留", models::TaskExeBackup);
    QVERIFY(!Find<QWidget>(*e, "GBKeep")->isHidden());
    auto* keep = Find<QComboBox>(*e, "CbKeep");
    QCOMPARE(keep->currentIndex(), 0);
    // No global policy is stored after init, and the entry says that all backups are kept.
    QCOMPARE(keep->itemText(0), QString("使用全局策略（不自动删除：保留全部备份）"));
    QCOMPARE(Find<QLabel>(*e, "LBKeepSummary")->text(), QString());
    keep->setCurrentIndex(2);
    Find<QSpinBox>(*e, "SpKeepLast")->setValue(14);
    QCOMPARE(Find<QLabel>(*e, "LBKeepSummary")->text(), QString("保留最近 14 份，其余删除"));
    Ok(*e);
    QCOMPARE(boxes.shown, QStringList{"保存任务成功"});
    const int64_t id = NewestTaskId();
    // The choice was made before the task had an id, and the first save must still store it under
    // the new one.
    QCOMPARE(OwnPolicy(id), (std::optional<models::RetentionPolicy>(models::RetentionPolicy{14, 0, 0, 0, 0})));
  }

  // A task whose expression fires every two seconds, saved through the editor, is run by the
  // engine and its run is on the log page.
  void savedTaskIsRunByTheEngine() {
    testsupport::ScriptedBoxes boxes;
    mcservice::TaskForm f;
    f.Name = "秒级脚本";
    f.Spec = "*/2 * * * * ?";
    f.Protocol = models::TaskDoSql;
    f.TaskType = models::TaskExeSql;
    f.DhostId = host_;
    // Stored without telling the engine, so that the engine hears of the task through the editor's
    // save below.
    auto id = mcservice::StoreTask(f);
    QVERIFY(id.ok());
    auto e = Reopen(*id);
    Find<QPlainTextEdit>(*e, "MemoSQL")->setPlainText("CREATE TABLE IF NOT EXISTS shop.ticks (n INT)");
    Ok(*e);
    QCOMPARE(boxes.shown, QStringList{"保存任务成功"});
    // The editor does not build expressions in seconds, so it must have kept this one; otherwise
    // the task would not fire within the test's time limit.
    QCOMPARE(Stored(*id).Spec, std::string("*/2 * * * * ?"));
    mcservice::TaskLogPager pager;
    const auto finished = [&] {
      // Looks for a run of this task that has ended without failing. A run still in progress has
      // an empty end and does not count yet.
      for (const auto& row : pager.First(20).rows)
        if (row.name == "秒级脚本" && !row.end.empty() && !row.outcome.failed) return true;
      return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(finished(), 60000);
    // The store and the engine are both told; otherwise the task would go on firing every two
    // seconds while the engine is up.
    QVERIFY(mcservice::DisableTask(*id).ok());
    QVERIFY(mcservice::TellEngine(Engine(), mcservice::TaskChange::kDisabled, *id).ok());
  }
};

QTEST_MAIN(TaskEditTest)
#include "taskedit_test.moc"
