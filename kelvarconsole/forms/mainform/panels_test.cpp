// The instance and task pages of the main window on a real store shared with a real engine
// process: the panels' cells and names, next run times from the engine, the enable switch,
// deletions, run now, and the editors' places.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "internal/operations/mcservice/engine.h"
#include "internal/operations/mcservice/engineinfo.h"
#include "internal/operations/mcservice/instances.h"
#include "internal/operations/mcservice/storage.h"
#include "internal/operations/mcservice/tasks.h"
#include "internal/store/migration.h"
#include "internal/store/sqlmap.h"
#include "internal/store/store.h"
#include "internal/store/task_log.h"
#include "kelvarconsole/forms/mainform/mainform.h"
#include "kelvarconsole/forms/mainform/taskpanels.h"
#include "kelvarconsole/forms/shilipanel/shilipanel.h"
#include "kelvarconsole/forms/taskedit/taskedit.h"
#include "kelvarconsole/forms/taskpanel/taskpanel.h"
#include "kelvarconsole/testing/dialogs.h"
#include "kelvarconsole/testing/screenshot.h"
#include "kelvarconsole/testing/scripted_boxes.h"
#include "kelvarconsole/testing/widgets.h"
#include "tests/engine_process.h"
#include "tests/free_port.h"
#include "tests/systemctl_standin.h"

namespace {

using testsupport::Find;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// One SQL statement on the test's own store handle.
void Sql(const std::string& sql) {
  // qFatal ends the whole test process. QVERIFY would merely return from this helper and let the
  // test go on with data that was not written.
  auto done = models::ExecWrite(sql, {});
  if (!done.ok()) qFatal("%s: %s", sql.c_str(), done.message().c_str());
}

}  // namespace

// One engine process and one store serve the whole class, while each test begins with empty tables
// and opens its own window. Tests set up rows through Host(), Task() and Run(), act on the
// window's widgets, then check three places: the panels, the store (Status, NewestRun) and the
// engine (EngineNext).
class PanelsTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testsupport::EngineProcess> engine_;
  // Made anew by init() before each test. Options() reads its unit directory, so a window can be
  // opened only between init() and cleanup().
  std::unique_ptr<testsupport::SystemctlStandIn> standin_;
  // Chosen in initTestCase() and used both in the engine's configuration and in Engine(), so the
  // two cannot differ.
  std::string port_;

  std::string Engine() const { return "127.0.0.1:" + port_; }

  // The port is a parameter rather than port_ so that a test can open a window on a port where no
  // engine listens.
  forms::MainFormOptions Options(const std::string& port) {
    forms::MainFormOptions o;
    o.own_exe = "/opt/morvik/kelvarconsole";
    o.engine_exe = "/opt/morvik/MorvikBakupengine_tandri";
    o.unit_dir = standin_->UnitDir();
    o.service_rights = true;
    o.engine_ip = "127.0.0.1";
    o.engine_port = port;
    o.create_browser = false;
    // An hour is far beyond the longest wait here (60 seconds), so no periodic check falls into
    // the middle of a test.
    o.check_interval = std::chrono::hours(1);
    o.live_interval = std::chrono::hours(1);  // looks at the runs only through LookAtRunsNow
    o.task_refresh_wait = std::chrono::milliseconds(0);
    return o;
  }

  // The window shown, its lists built and the next run times of the task list applied.
  std::unique_ptr<forms::TMainForm> Open(const std::string& port) {
    auto w = std::make_unique<forms::TMainForm>(Options(port));
    // The spy must exist before show(), as the times may be applied while the window is still
    // being exposed. wait() sees just the signals that come after it is called, hence the look at
    // count() first.
    QSignalSpy times(Tasks(*w), &forms::TaskPanels::taskTimesShown);
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get()) || !(times.count() > 0 || times.wait(30000))) qFatal("window not ready");
    return w;
  }
  static forms::TaskPanels* Tasks(forms::TMainForm& w) {
    auto* t = w.findChild<forms::TaskPanels*>();
    if (!t) qFatal("no task list");
    return t;
  }
  static QList<forms::TFmTaskPanel*> TaskPanelsOf(forms::TMainForm& w) { return Tasks(w)->Panels(); }
  // Returns null when no panel shows the task. The pointer lasts until the list is rebuilt; after
  // RefreshTasks() a caller has to look the panel up again.
  static forms::TFmTaskPanel* PanelOf(forms::TMainForm& w, int64_t task_id) {
    for (auto* p : TaskPanelsOf(w))
      if (p->Task().Id == task_id) return p;
    return nullptr;
  }
  static QList<forms::TFmShilipanel*> HostPanelsOf(forms::TMainForm& w) {
    QList<forms::TFmShilipanel*> out;
    // isVisibleTo() asks whether the panel itself was hidden, whichever page is in front, so this
    // works while the task page is shown. Plain isVisible() would drop every panel then. A deleted
    // instance's panel that is hidden but not yet released is left out.
    for (auto* p : Find<QScrollArea>(w, "ScrollBoxHost")->widget()->findChildren<forms::TFmShilipanel*>())
      if (p->isVisibleTo(p->parentWidget())) out << p;
    return out;
  }
  static QString Cell(QWidget* panel, const char* name) { return Find<QLabel>(*panel, name)->text(); }
  // Clicks "刷新" on the task page and waits for the rebuilt list's next run times.
  static void RefreshTasks(forms::TMainForm& w) {
    // The wait counts from the moment it is called, so the new times have to arrive through the
    // event loop after the click, not inside it.
    QSignalSpy times(Tasks(w), &forms::TaskPanels::taskTimesShown);
    QTest::mouseClick(Find<QToolButton>(w, "SPBTaskRefresh"), Qt::LeftButton);
    if (!times.wait(30000)) qFatal("task list not rebuilt");
  }

  // Saves an instance and returns its id. Nothing has to listen on the port for that; tests that
  // really run a backup pass a free port, so that the connection is refused.
  int64_t Host(const std::string& name, int type, int64_t port = 3306) {
    models::DHost h;
    h.Name = name;
    h.Host = "127.0.0.1";
    h.Port = port;
    h.Databasetype = type;
    h.User = "root";
    h.Password = "secret";
    h.Local = 2;
    h.Wmode = 2;
    auto id = mcservice::SaveInstance(h);
    if (!id.ok()) qFatal("instance: %s", id.message().c_str());
    return *id;
  }
  // A task stored as the editor stores it, and the engine told.
  int64_t Task(const std::string& name, int64_t host, int task_type, const std::string& spec) {
    mcservice::TaskForm f;
    f.Name = name;
    f.Spec = spec;
    // The protocol follows from the task type: a script task gets TaskDoSql, any other type
    // TaskDataBase. The SQL text and the database list below are filled in for both kinds.
    f.Protocol = task_type == models::TaskExeSql ? models::TaskDoSql : models::TaskDataBase;
    f.TaskType = task_type;
    f.DhostId = static_cast<int>(host);
    f.Timeout = 60;
    f.SqlText = "SELECT 1";
    f.BakData.DBType = models::BakListedDatabases;
    f.BakData.DBnames = {"shop"};
    auto id = mcservice::StoreTask(f);
    if (!id.ok()) qFatal("task: %s", id.message().c_str());
    // This goes to the real engine on port_, whichever port the window uses, so tasks can be set
    // up even for the test whose window finds no engine.
    if (!mcservice::TellEngine(Engine(), mcservice::TaskChange::kStored, *id).ok()) qFatal("engine not told");
    return *id;
  }
  void Run(int64_t task, int status, const std::string& start) {
    models::TaskLog log;
    log.TaskId = static_cast<int>(task);
    log.Name = "run";
    log.Status = status;
    auto id = log.Create();
    if (!id.ok()) qFatal("log: %s", id.message().c_str());
    // The start time is overwritten after Create() so that the "HaveExecute" cell can be compared
    // with an exact, fixed text.
    Sql("UPDATE task_log SET start_time = '" + start + "' WHERE id = " + std::to_string(*id));
  }
  // Asks for a single task, so the answer is at index 0. An empty entry means the engine did not
  // answer and ends the test process; a zero time is a valid answer and means that no run is
  // planned, as for a disabled or deleted task.
  ctlchan::TimeInfo EngineNext(int64_t task) const {
    auto t = mcservice::NextRunTimes(Engine(), {task});
    if (!t[0]) qFatal("engine gave no next run time");
    return *t[0];
  }
  // Gives the stored status as text, "1" for enabled and "0" for disabled. The id is compared as
  // well, so a lookup that succeeds without finding this task also reads as "none".
  static std::string Status(int64_t task) {
    auto t = models::Task::Detail(static_cast<int>(task));
    return t.ok() && t->Id == task ? std::to_string(t->Status) : "none";
  }

 private slots:
  void initTestCase() {
    port_ = std::to_string(testsupport::FreePort());
    engine_ = std::make_unique<testsupport::EngineProcess>(
        "[default]\ninitial_admin_password=x1\n[server]\nip=127.0.0.1\nport=" + port_ + "\nisopenport=true\n");
    // The test opens the store file in the engine's own directory and creates the tables there
    // before Start(), so the engine finds them complete when it comes up.
    QVERIFY(models::OpenStore(engine_->Dir() + "/" + models::kStoreFileName).ok());
    QVERIFY(models::CliMigration::Install().ok());
    QVERIFY(models::Migration::Install().ok());
    engine_->Start();
    // The version stays empty until the engine answers. Without this wait the first Task() could
    // fail to reach it and end the process.
    QTRY_VERIFY_WITH_TIMEOUT(!mcservice::EngineVersion(Engine()).empty(), 60000);
  }
  void init() {
    standin_ = std::make_unique<testsupport::SystemctlStandIn>("panels");
    // Leftover rows would upset the exact counts of panels, tasks and runs; one test, for
    // instance, waits until LastRuns() holds exactly one run.
    for (const char* table : {"task", "d_host", "task_log"}) Sql(std::string("DELETE FROM ") + table);
  }
  // Runs after the test function has returned, so the window, a local of the test, is gone before
  // the unit directory it was given.
  void cleanup() { standin_.reset(); }

  void listsShowEveryCellAndTheEnginesNextRunTimes() {
    const int64_t orders = Host("订单库", models::DbTypeMysql);
    const int64_t finance = Host("财务库", models::DbTypeMssql);
    const int64_t gone = Host("旧库", models::DbTypeMssql);
    // The fields are second, minute, hour, day, month and weekday. "0 30 02 * * ?" must read "每天
    // 02:30", "0 5 1 1/3 * ?" "每3天 01:05", and weekdays 1,3,5 are Monday, Wednesday and Friday.
    const int64_t nightly = Task("订单库每日备份", orders, models::TaskExeBackup, "0 30 02 * * ?");
    const int64_t script = Task("清理临时表", finance, models::TaskExeSql, "0 */15 * * * ?");
    const int64_t weekly = Task("财务库周备份", finance, models::TaskExeBackup, "0 0 23 * * 1,3,5");
    const int64_t orphan = Task("旧库备份", gone, models::TaskExeBackup, "0 5 1 1/3 * ?");
    const int64_t off = Task("停用的备份", orders, models::TaskExeBackup, "0 0 4 1,15 * ?");
    // Gone behind the console's back: its own delete refuses while a task uses it.
    Sql("DELETE FROM d_host WHERE id = " + std::to_string(gone));
    QVERIFY(mcservice::DisableTask(static_cast<int>(off)).ok());
    // DisableTask() and TellEngine() are separate steps: the first changes the store, the second
    // brings the change to the engine, whose answer is checked below.
    QVERIFY(mcservice::TellEngine(Engine(), mcservice::TaskChange::kDisabled, off).ok());
    Run(nightly, models::TaskLogFinish, "2026-12-13 02:30:00");
    // A second, later run of the same task: the row must show this failure of the 14th and not the
    // success of the 13th.
    Run(nightly, models::TaskLogFailure, "2026-12-14 02:30:00");
    Run(script, models::TaskLogFinish, "2026-12-15 12:45:00");
    Run(weekly, models::TaskLogRunning, "2026-12-14 23:00:00");

    auto w = Open(port_);
    QTest::mouseClick(Find<QToolButton>(*w, "SPBNavigTask"), Qt::LeftButton);
    const auto panels = TaskPanelsOf(*w);
    // The task whose instance is gone still has its panel; it shows an empty instance name and a
    // kind without the database type in brackets.
    QCOMPARE(panels.size(), 5);
    // What one row must show. "last" is the newest run's start time with its state, empty if the
    // task has not run; "failed" expects the red text, which a running task must not have.
    struct Want {
      int64_t id;
      QString instance, name, kind, schedule, last;
      bool failed, enabled;
    };
    // Newest task first, as the service layer lists them.
    const Want want[] = {
        {off, "订单库", "停用的备份", "数据库备份(mysql)", "每月1、15日 04:00", "", false, false},
        {orphan, "", "旧库备份", "数据库备份", "每3天 01:05", "", false, true},
        {weekly, "财务库", "财务库周备份", "数据库备份(sqlserver)", "每周一、三、五 23:00", "2026-12-14 23:00:00 运行中", false, true},
        {script, "财务库", "清理临时表", "SQL脚本(sqlserver)", "每15分钟", "2026-12-15 12:45:00 成功", false, true},
        {nightly, "订单库", "订单库每日备份", "数据库备份(mysql)", "每天 02:30", "2026-12-14 02:30:00 失败", true, true},
    };
    const QRegularExpression name("^FmTaskPanel[0-9a-f]{32}$");
    for (int i = 0; i < panels.size(); ++i) {
      auto* p = panels[i];
      const Want& x = want[i];
      QCOMPARE(p->Task().Id, x.id);
      QVERIFY2(name.match(p->objectName()).hasMatch(), qPrintable(p->objectName()));
      QCOMPARE(Cell(p, "FmShiLiName"), x.instance);
      QCOMPARE(Cell(p, "TaskName"), x.name);
      QCOMPARE(Cell(p, "BakType"), x.kind);
      QCOMPARE(Cell(p, "IntPeriod"), x.schedule);
      QCOMPARE(Cell(p, "HaveExecute"), x.last);
      // Comparing the two truth values checks both directions: red for the failed run, and not red
      // for the others.
      QCOMPARE(Find<QLabel>(*p, "HaveExecute")->palette().color(QPalette::WindowText) == QColor(220, 0, 0), x.failed);
      QCOMPARE(Find<QCheckBox>(*p, "CBactivetask")->isChecked(), x.enabled);
      const ctlchan::TimeInfo next = EngineNext(x.id);
      // The engine plans a next run for exactly the enabled tasks, including the one whose
      // instance no longer exists.
      QCOMPARE(next.IsZero(), !x.enabled);
      // A disabled task shows no next run, not the zero time.
      QCOMPARE(Cell(p, "NextExecute"), x.enabled ? Q(mcservice::FormatTime(next)) : QString());
    }
    QCOMPARE(panels[0]->objectName() == panels[1]->objectName(), false);
    // Lets pending layout and paint events run before the picture is taken.
    QCoreApplication::processEvents();
    QVERIFY(testsupport::SaveScreenshot(w.get(), "panels_tasks"));

    QTest::mouseClick(Find<QToolButton>(*w, "SPBNavigHost"), Qt::LeftButton);
    const auto hosts = HostPanelsOf(*w);
    // Three instances were saved, but one was deleted by SQL before the window opened. The newer
    // of the remaining two comes first.
    QCOMPARE(hosts.size(), 2);
    QCOMPARE(Cell(hosts[0], "Label3"), QString("财务库"));
    QCOMPARE(Cell(hosts[0], "Label1"), QString("sqlserver"));
    QCOMPARE(Cell(hosts[1], "Label3"), QString("订单库"));
    QCOMPARE(Cell(hosts[1], "Label1"), QString("mysql"));
    QCOMPARE(Cell(hosts[1], "Label2") + Cell(hosts[1], "Label4"), QString());
    // Instance panels carry the same name prefix as task panels, so the pattern is shared, and
    // TakeOutPanels() prints the names of both kinds.
    QVERIFY(name.match(hosts[0]->objectName()).hasMatch());
    QCoreApplication::processEvents();
    QVERIFY(testsupport::SaveScreenshot(w.get(), "panels_instances"));
  }

  void enableSwitchAsksAndReachesTheEngine() {
    const int64_t id = Task("订单库每日备份", Host("订单库", models::DbTypeMysql), models::TaskExeBackup, "0 30 02 * * ?");
    auto w = Open(port_);
    QTest::mouseClick(Find<QToolButton>(*w, "SPBNavigTask"), Qt::LeftButton);
    auto* box = Find<QCheckBox>(*PanelOf(*w, id), "CBactivetask");
    QVERIFY(box->isChecked());
    // With no answer queued, a question counts as cancelled. One {true} serves one question, so
    // the click after a confirmed one is cancelled again unless a new answer is set.
    testsupport::ScriptedBoxes boxes;

    // Cancel: the box goes back without a second question and nothing changes.
    box->click();
    QCOMPARE(boxes.asked, QStringList({"确定停止吗"}));
    QVERIFY(box->isChecked());
    QCOMPARE(Status(id), std::string("1"));
    QVERIFY(!EngineNext(id).IsZero());

    boxes.answers = {true};
    box->click();
    QCOMPARE(boxes.shown, QStringList({"停止成功！"}));
    QVERIFY(!box->isChecked());
    // A confirmed switch must reach both sides: the status in the store becomes 0, and the engine
    // gives up the next run time.
    QCOMPARE(Status(id), std::string("0"));
    QVERIFY(EngineNext(id).IsZero());

    box->click();
    QCOMPARE(boxes.asked.last(), QString("确定开启吗"));
    QVERIFY(!box->isChecked());
    QCOMPARE(Status(id), std::string("0"));

    boxes.answers = {true};
    box->click();
    QCOMPARE(boxes.shown.last(), QString("开启成功！"));
    QVERIFY(box->isChecked());
    QCOMPARE(Status(id), std::string("1"));
    QVERIFY(!EngineNext(id).IsZero());
    // Four clicks, four questions: putting the box back after the two cancelled ones did not count
    // as a click of the user.
    QCOMPARE(boxes.asked.size(), 4);
  }

  void deletingATaskDropsItsPanelAndTheEnginesEntry() {
    const int64_t host = Host("订单库", models::DbTypeMysql);
    const int64_t kept = Task("保留的备份", host, models::TaskExeBackup, "0 0 3 * * ?");
    const int64_t id = Task("订单库每日备份", host, models::TaskExeBackup, "0 30 02 * * ?");
    auto w = Open(port_);
    testsupport::ScriptedBoxes boxes;
    // A QPointer turns null when its object is destroyed, which lets the test tell a hidden panel
    // from a released one.
    QPointer<forms::TFmTaskPanel> panel = PanelOf(*w, id);
    Find<QAction>(*panel, "MnDelete")->trigger();
    QCOMPARE(boxes.asked, QStringList({"确定删除任务订单库每日备份吗?"}));
    QCOMPARE(TaskPanelsOf(*w).size(), 2);
    QCOMPARE(Status(id), std::string("1"));

    boxes.answers = {true};
    Find<QAction>(*panel, "MnDelete")->trigger();
    QCOMPARE(TaskPanelsOf(*w).size(), 1);
    QCOMPARE(TaskPanelsOf(*w)[0]->Task().Id, kept);
    // The deletion starts from the panel's own menu action, so the panel has to outlive that call:
    // it leaves the list and is hidden at once, and is destroyed later.
    QVERIFY(panel && !panel->isVisible());
    // The test has not returned to an event loop, so the queued deletion is delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(panel.isNull());
    QCOMPARE(Status(id), std::string("none"));
    QVERIFY(EngineNext(id).IsZero());
    QVERIFY(!EngineNext(kept).IsZero());
    // A task is deleted without a success message, whereas deleting an instance reports "删除成功".
    QVERIFY(boxes.shown.isEmpty());
  }

  void deletingAnInstanceAsksAndSaysHowItWent() {
    const int64_t kept = Host("财务库", models::DbTypeMssql);
    const int64_t id = Host("订单库", models::DbTypeMysql);
    auto w = Open(port_);
    testsupport::ScriptedBoxes boxes;
    // Newest first: the instance saved second is at index 0.
    QPointer<forms::TFmShilipanel> panel = HostPanelsOf(*w)[0];
    QCOMPARE(panel->Host().Id, id);
    QTest::mouseClick(Find<QToolButton>(*w, "SPBNavigHost"), Qt::LeftButton);
    {
      // The real question names the instance; cancelled, nothing goes.
      forms::SetBoxes(nullptr);
      QString asked;
      // The handler must be set up before the click, because the message box is modal and the
      // click does not return until the box is closed.
      testsupport::OnNextDialog<QMessageBox>([&asked](QMessageBox& box) {
        asked = box.text();
        QVERIFY(testsupport::SaveScreenshot(&box, "panels_delete_instance_question"));
        box.button(QMessageBox::Cancel)->click();
      });
      QTest::mouseClick(Find<QPushButton>(*panel, "DelBT"), Qt::LeftButton);
      // From here on questions go to the scripted boxes again; the real dialog would wait for a
      // user.
      forms::SetBoxes(&boxes);
      QCOMPARE(asked, QString("确定删除实例订单库吗?"));
      QVERIFY(mcservice::LoadInstance(static_cast<int>(id)).ok());
    }
    QTest::mouseClick(Find<QPushButton>(*panel, "DelBT"), Qt::LeftButton);
    QCOMPARE(boxes.asked, QStringList({"确定删除实例订单库吗?"}));
    QVERIFY(boxes.shown.isEmpty());
    QVERIFY(mcservice::LoadInstance(static_cast<int>(id)).ok());

    boxes.answers = {true};
    QTest::mouseClick(Find<QPushButton>(*panel, "DelBT"), Qt::LeftButton);
    QCOMPARE(boxes.shown, QStringList({"删除成功"}));
    QTRY_VERIFY(panel.isNull());  // released, not only hidden
    QVERIFY(!mcservice::LoadInstance(static_cast<int>(id)).ok());

    // Makes the store itself refuse the deletion, so that the failure message can be checked on an
    // instance no task uses.
    Sql("CREATE TRIGGER refuse_host_delete BEFORE DELETE ON d_host BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    auto* other = HostPanelsOf(*w)[0];
    QCOMPARE(other->Host().Id, kept);
    boxes.answers = {true};
    QTest::mouseClick(Find<QPushButton>(*other, "DelBT"), Qt::LeftButton);
    // Dropped before the checks, since a failing check leaves the function at once. A trigger left
    // behind would make the next init() fail on its DELETE FROM d_host and end the process.
    Sql("DROP TRIGGER refuse_host_delete");
    QCOMPARE(boxes.shown.size(), 2);
    // The prefix "删除失败：" is 5 characters long, so a size above 5 means that a reason follows it.
    QVERIFY2(boxes.shown[1].startsWith("删除失败：") && boxes.shown[1].size() > 5, qPrintable(boxes.shown[1]));
    QVERIFY(other->isVisible());

    // An instance that a task runs on stays, and the message names the task.
    Task("财务库每日备份", kept, models::TaskExeBackup, "0 30 02 * * ?");
    boxes.answers = {true};
    QTest::mouseClick(Find<QPushButton>(*other, "DelBT"), Qt::LeftButton);
    QCOMPARE(boxes.shown.size(), 3);
    QCOMPARE(boxes.shown[2], QString("删除失败：不能删除实例“财务库”：任务“财务库每日备份”在使用它，请先修改或删除这些任务"));
    QVERIFY(other->isVisible());
    QVERIFY(mcservice::LoadInstance(static_cast<int>(kept)).ok());
    QVERIFY(testsupport::SaveScreenshot(w.get(), "panels_instance_in_use"));
  }

  void runNowRunsTheTaskAndTheListShowsTheFailedRun() {
    // Nobody serves MySQL on this port: the run fails at once, its folder in the test's own.
    mcservice::StorepathForm store;
    // The settings are read first and saved back with a new path alone, so the other values stay
    // as they were.
    QVERIFY(mcservice::ReadStorageSettings(&store).ok());
    store.Path = engine_->Path("backups");
    QVERIFY(mcservice::SaveStorageSettings(store).ok());
    const int64_t host = Host("订单库", models::DbTypeMysql, testsupport::FreePort());
    const int64_t id = Task("订单库每日备份", host, models::TaskExeBackup, "0 30 02 * * ?");
    auto w = Open(port_);
    QTest::mouseClick(Find<QToolButton>(*w, "SPBNavigTask"), Qt::LeftButton);
    QCOMPARE(Cell(PanelOf(*w, id), "HaveExecute"), QString());
    testsupport::ScriptedBoxes boxes;
    Find<QAction>(*PanelOf(*w, id), "Mnbak")->trigger();
    // This message confirms the start, not the result: the engine runs the backup in its own
    // process, so the outcome is awaited in the store below.
    QCOMPARE(boxes.shown, QStringList({"任务订单库每日备份已开始执行，结果见任务日志"}));
    const bool ran = QTest::qWaitFor(
        [] {
          auto runs = models::TaskLog::LastRuns();
          return runs.ok() && runs->size() == 1 && (*runs)[0].Status == models::TaskLogFailure;
        },
        60000);
    QVERIFY2(ran, engine_->Log().c_str());
    // The periodic look at the runs is set to an hour, so the row shows the new run after an
    // explicit refresh. That replaces the panels, which is why the panel is looked up again.
    RefreshTasks(*w);
    auto* panel = PanelOf(*w, id);
    QVERIFY2(Cell(panel, "HaveExecute").endsWith(" 失败"), qPrintable(Cell(panel, "HaveExecute")));
    QCOMPARE(Find<QLabel>(*panel, "HaveExecute")->palette().color(QPalette::WindowText), QColor(220, 0, 0));
  }

  // The row's newest run as the store holds it (id descending).
  static models::TaskLog NewestRun(int64_t task) {
    // Gives an empty log when the task has no run or the read fails, so the polling conditions can
    // look at its fields without a check of their own.
    models::TaskLog q;
    auto logs = q.List({{"TaskId", task}});
    return logs.ok() && !logs->empty() ? logs->front() : models::TaskLog{};
  }

  // "手动备份" and "停止执行" are buttons on the row as well as menu items: a run waiting to retry
  // shows its failed attempt at once, retries on "手动备份", and "停止执行" ends it as "已取消".
  void rowButtonsRunRetryAndStopTheTask() {
    mcservice::StorepathForm store;
    QVERIFY(mcservice::ReadStorageSettings(&store).ok());
    store.Path = engine_->Path("backups");
    QVERIFY(mcservice::SaveStorageSettings(store).ok());
    // Nobody serves MySQL on this port: each attempt fails at once, with a retry that may pass.
    const int64_t host = Host("订单库", models::DbTypeMysql, testsupport::FreePort());
    // Filled in by hand because Task() sets no retry, and this test has to act in the wait between
    // the two attempts.
    mcservice::TaskForm f;
    f.Name = "订单库每日备份";
    f.Spec = "0 30 02 * * ?";
    f.Protocol = models::TaskDataBase;
    f.TaskType = models::TaskExeBackup;
    f.DhostId = static_cast<int>(host);
    f.Timeout = 60;
    f.RetryTimes = 1;
    f.RetryInterval = 1000;
    f.BakData.DBType = models::BakListedDatabases;
    f.BakData.DBnames = {"shop"};
    auto stored = mcservice::StoreTask(f);
    QVERIFY(stored.ok());
    const int64_t id = *stored;
    auto w = Open(port_);
    QTest::mouseClick(Find<QToolButton>(*w, "SPBNavigTask"), Qt::LeftButton);
    auto* panel = PanelOf(*w, id);
    QVERIFY(panel);
    QCOMPARE(Find<QToolButton>(*panel, "SpeedButtonBak")->text(), QString("手动备份"));
    QCOMPARE(Find<QToolButton>(*panel, "SpeedButtonStop")->text(), QString("停止执行"));
    QCOMPARE(Find<QAction>(*panel, "MnStop")->text(), QString("停止执行"));
    QVERIFY(testsupport::SaveScreenshot(panel, "taskpanel_buttons"));
    testsupport::ScriptedBoxes boxes;

    // Nothing runs: the engine says so.
    QTest::mouseClick(Find<QToolButton>(*panel, "SpeedButtonStop"), Qt::LeftButton);
    QCOMPARE(boxes.shown.size(), 1);
    // The message joins the console's prefix with the engine's own text, which names the task by
    // its id.
    QVERIFY2(boxes.shown[0].startsWith("停止执行失败：") && boxes.shown[0].contains(Q("task " + std::to_string(id) + " has no run under way")),
             qPrintable(boxes.shown[0]));
    QVERIFY(boxes.LastWarned());

    // The status alone is not enough, as it is "running" during the first attempt too. The text
    // about the first failure shows that this attempt is over and the run is waiting.
    const auto waiting_to_retry = [&] {
      const models::TaskLog run = NewestRun(id);
      return run.Status == models::TaskLogRunning && run.Result.find("第1次执行失败：") != std::string::npos;
    };
    QTest::mouseClick(Find<QToolButton>(*panel, "SpeedButtonBak"), Qt::LeftButton);
    QCOMPARE(boxes.shown.last(), QString("任务订单库每日备份已开始执行，结果见任务日志"));
    QVERIFY(!boxes.LastWarned());
    QVERIFY2(QTest::qWaitFor(waiting_to_retry, 60000), engine_->Log().c_str());
    // Kept to show further down that the retry continues this run instead of starting another one.
    const int64_t first_run = NewestRun(id).Id;
    QVERIFY2(QString::fromStdString(NewestRun(id).Result).contains("重试"), NewestRun(id).Result.c_str());
    // The row shows the run is going with a failed attempt behind it, and why it failed.
    RefreshTasks(*w);
    // The refresh replaced the panels, so the old pointer must not be used any more.
    panel = PanelOf(*w, id);
    QVERIFY2(Cell(panel, "HaveExecute").endsWith(" 运行中（重试中）"), qPrintable(Cell(panel, "HaveExecute")));
    QVERIFY2(Find<QLabel>(*panel, "HaveExecute")->toolTip().startsWith("第1次执行失败：备份<shop>失败！"),
             qPrintable(Find<QLabel>(*panel, "HaveExecute")->toolTip()));
    QVERIFY(testsupport::SaveScreenshot(w.get(), "panels_task_waiting_to_retry"));

    // Run now during the wait: the retry happens now, in the same run.
    QTest::mouseClick(Find<QToolButton>(*panel, "SpeedButtonBak"), Qt::LeftButton);
    QCOMPARE(boxes.shown.last(), QString("任务订单库每日备份正在等待重试，已立即重试，结果见任务日志"));
    QVERIFY2(QTest::qWaitFor([&] { return NewestRun(id).Status == models::TaskLogFailure; }, 60000),
             engine_->Log().c_str());
    QCOMPARE(NewestRun(id).Id, first_run);
    // The one allowed retry is used up, which is why the run now ends as failed instead of waiting
    // again.
    QCOMPARE(NewestRun(id).RetryTimes, 1);

    // A new run, stopped from the menu while it waits.
    QTest::mouseClick(Find<QToolButton>(*panel, "SpeedButtonBak"), Qt::LeftButton);
    // Until the new run is stored, the newest one is the finished run, whose status is failed, so
    // this condition cannot be met too early.
    QVERIFY2(QTest::qWaitFor(waiting_to_retry, 60000), engine_->Log().c_str());
    Find<QAction>(*panel, "MnStop")->trigger();
    QCOMPARE(boxes.shown.last(), QString("任务订单库每日备份已停止执行，任务日志记为“已取消”"));
    // A cancelled run is stored with the failure status; what sets it apart is the last line of
    // its result. The text of the first failure is kept before it.
    QVERIFY2(QTest::qWaitFor([&] { return NewestRun(id).Status == models::TaskLogFailure; }, 60000),
             engine_->Log().c_str());
    const std::string result = NewestRun(id).Result;
    QVERIFY2(result.starts_with("第1次执行失败：") && result.ends_with("\n已取消"), result.c_str());
    RefreshTasks(*w);
    QVERIFY(testsupport::SaveScreenshot(w.get(), "panels_task_cancelled"));
  }

  // A run started outside the list (here straight through the engine) shows in "已执行" at the
  // page's next look at the runs, without "刷新"; the next run times stay while the list is rebuilt.
  void theTaskListFollowsARunWithoutRefresh() {
    mcservice::StorepathForm store;
    QVERIFY(mcservice::ReadStorageSettings(&store).ok());
    store.Path = engine_->Path("backups");
    QVERIFY(mcservice::SaveStorageSettings(store).ok());
    const int64_t host = Host("订单库", models::DbTypeMysql, testsupport::FreePort());
    const int64_t id = Task("订单库每日备份", host, models::TaskExeBackup, "0 30 02 * * ?");
    auto w = Open(port_);
    QTest::mouseClick(Find<QToolButton>(*w, "SPBNavigTask"), Qt::LeftButton);
    QCOMPARE(Cell(PanelOf(*w, id), "HaveExecute"), QString());
    QCOMPARE(Cell(PanelOf(*w, id), "NextExecute"), Q(mcservice::FormatTime(EngineNext(id))));
    QVERIFY(mcservice::RunTaskNow(Engine(), id).ok());
    // Each round triggers the look that the hourly timer would make, and finds the panel anew
    // because the list may have been rebuilt in between.
    const bool shown = QTest::qWaitFor(
        [&] {
          w->LookAtRunsNow();
          return Cell(PanelOf(*w, id), "HaveExecute").endsWith(" 失败");
        },
        60000);
    QVERIFY2(shown, qPrintable(Cell(PanelOf(*w, id), "HaveExecute")));
    // Compared right after the rebuild, without waiting for new times from the engine, so the cell
    // must have kept its value.
    QCOMPARE(Cell(PanelOf(*w, id), "NextExecute"), Q(mcservice::FormatTime(EngineNext(id))));
    QCoreApplication::processEvents();
    QVERIFY(testsupport::SaveScreenshot(w.get(), "panels_tasks_after_a_run"));
  }

  void withTheEngineDownTheListStandsRunNowSaysSoAndDeletionWorks() {
    const int64_t id = Task("订单库每日备份", Host("订单库", models::DbTypeMysql), models::TaskExeBackup, "0 30 02 * * ?");
    const std::string down = std::to_string(testsupport::FreePort());
    // Open() waits for taskTimesShown here too, so the signal has to come even when no engine
    // answers; the cell then stays empty.
    auto w = Open(down);
    auto* panel = PanelOf(*w, id);
    QVERIFY(panel);
    QCOMPARE(Cell(panel, "NextExecute"), QString());
    testsupport::ScriptedBoxes boxes;
    Find<QAction>(*panel, "Mnbak")->trigger();
    QCOMPARE(boxes.shown.size(), 1);
    QVERIFY2(boxes.shown[0].startsWith("手动备份失败：") && boxes.shown[0].contains(Q("127.0.0.1:" + down)),
             qPrintable(boxes.shown[0]));
    QVERIFY(boxes.LastWarned());
    // The engine was not reached, so the failed attempt must leave no run in the log.
    auto runs = models::TaskLog::LastRuns();
    QVERIFY(runs.ok() && runs->empty());

    // The engine cannot be told of a deletion; the task goes from the store and the list anyway.
    boxes.answers = {true};
    Find<QAction>(*panel, "MnDelete")->trigger();
    QVERIFY(TaskPanelsOf(*w).isEmpty());
    QCOMPARE(Status(id), std::string("none"));
  }

  void taskEditorOpensFromEveryPlaceAndChangesNothing() {
    const int64_t id = Task("订单库每日备份", Host("订单库", models::DbTypeMysql), models::TaskExeBackup, "0 30 02 * * ?");
    auto w = Open(port_);
    QTest::mouseClick(Find<QToolButton>(*w, "SPBNavigTask"), Qt::LeftButton);
    testsupport::ScriptedBoxes boxes;
    auto* panel = PanelOf(*w, id);
    // Each place opens the task editor over the main window: on a copy, on the task, on a new one.
    const auto editor = [&](int64_t task_id, const QString& name) {
      auto* e = w->findChild<forms::TFmTaskEdit*>();
      QVERIFY(e && e->isVisible());
      QCOMPARE(e->EditedTask().Id, task_id);
      QCOMPARE(Find<QLineEdit>(*e, "EDShiLiname")->text(), name);
      e->close();
      // Destroys the closed editor at once. Otherwise the next findChild() could still return it
      // instead of the newly opened one.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    Find<QAction>(*panel, "MnCopyTask")->trigger();
    editor(0, Q(mcservice::CopyAsNewTask(panel->Task()).Name));
    Find<QAction>(*panel, "MnEdit")->trigger();
    editor(id, "订单库每日备份");
    QTest::mouseClick(Find<QToolButton>(*panel, "SpeedButtonEdit"), Qt::LeftButton);
    editor(id, "订单库每日备份");
    QTest::mouseClick(Find<QToolButton>(*w, "STaskButtonNew"), Qt::LeftButton);
    editor(0, "");
    // Four editors were opened and closed, two of them on an unstored task, and none may have
    // added a row.
    QCOMPARE(mcservice::AllTasks().size(), size_t{1});
    QCOMPARE(mcservice::AllInstances().size(), size_t{1});
  }

  void refreshingReleasesThePanelsTakenOut() {
    Task("订单库每日备份", Host("订单库", models::DbTypeMysql), models::TaskExeBackup, "0 30 02 * * ?");
    auto w = Open(port_);
    QPointer<forms::TFmTaskPanel> oldTask = TaskPanelsOf(*w)[0];
    QPointer<forms::TFmShilipanel> oldHost = HostPanelsOf(*w)[0];
    // Adds a task and an instance behind the open window, so both lists must grow from one panel
    // to two when refreshed.
    const int64_t added = Task("财务库周备份", Host("财务库", models::DbTypeMssql), models::TaskExeBackup, "0 0 23 * * 1");
    RefreshTasks(*w);
    QTest::mouseClick(Find<QToolButton>(*w, "SPBHostRefresh"), Qt::LeftButton);
    // TakeOutPanels() queues the deletion with deleteLater(), so it has to be delivered before the
    // pointers can be null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(oldTask.isNull());
    QVERIFY(oldHost.isNull());
    QCOMPARE(TaskPanelsOf(*w).size(), 2);
    QCOMPARE(TaskPanelsOf(*w)[0]->Task().Id, added);
    QCOMPARE(HostPanelsOf(*w).size(), 2);
    // Counts below the box's present content widget: the two new panels are there and none of the
    // old ones were carried over.
    QCOMPARE(Find<QScrollArea>(*w, "ScrollBoxTask")->widget()->findChildren<forms::TFmTaskPanel*>().size(), 2);
  }
};

int main(int argc, char** argv) {
  // Has to be set before the application object is created, as Qt reads it then.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  PanelsTest test;
  // Returns the number of failed tests, so the exit code is 0 when all pass.
  return QTest::qExec(&test, argc, argv);
}
#include "panels_test.moc"
