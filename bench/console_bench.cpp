// The console's task page with 2,000 tasks on a real store, with a real engine giving the next
// run times: how long the window takes to show with every panel built, how long a click on
// "备份任务" takes until the page is painted, how long the engine's next run times take to reach
// the panels (fetched beside the GUI thread), and how long "刷新" takes to rebuild the list.
#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/utils/format.h"
#include "internal/operations/mcservice/engineinfo.h"
#include "internal/operations/mcservice/instances.h"
#include "internal/operations/mcservice/tasks.h"
#include "internal/store/migration.h"
#include "internal/store/sqlmap.h"
#include "internal/store/store.h"
#include "internal/store/task.h"
#include "kelvarconsole/forms/mainform/mainform.h"
#include "kelvarconsole/forms/mainform/taskpanels.h"
#include "tests/engine_process.h"

namespace {

// Includes the task stored through StoreTask; the SQL in FillStore adds the other 1,999.
constexpr int kTasks = 2000;
constexpr int kInstances = 20;
constexpr double kPageGoalSeconds = 2.0;

// Only words the printed line; a missed goal does not change the exit status.
const char* Verdict(bool ok) { return ok ? "ok" : "MISSED"; }

// Always returns false, so a bool function can print the reason and give up in one return
// statement; Stop does the same for main with exit status 1.
bool Fail(const std::string& what) {
  std::printf("console bench: %s\n", what.c_str());
  return false;
}
int Stop(const std::string& what) {
  Fail(what);
  return 1;
}

// kInstances instances and kTasks enabled backup tasks, each at its own minute of the day, with
// one run each (every seventh failed).
bool FillStore() {
  // Odd numbers become MySQL instances and even ones MSSQL, ten of each.
  for (int i = 1; i <= kInstances; ++i) {
    models::DHost h;
    h.Name = utils::Sprintf("实例%02d", i);
    h.Host = "127.0.0.1";
    h.Port = 3306;
    h.Databasetype = i % 2 ? models::DbTypeMysql : models::DbTypeMssql;
    h.Local = 2;
    h.Wmode = 2;
    if (auto id = mcservice::SaveInstance(h); !id.ok()) return Fail("instance: " + id.message());
  }
  // One task goes through the console's own save path and then serves as the template row: the SQL
  // below reads it back as id 1 and copies every column it does not vary.
  mcservice::TaskForm f;
  f.Name = "每日备份-1";
  f.Spec = "0 0 0 * * ?";
  f.Protocol = models::TaskDataBase;
  f.TaskType = models::TaskExeBackup;
  f.DhostId = 1;
  f.BakData.DBType = models::BakAllDatabases;
  if (auto id = mcservice::StoreTask(f); !id.ok()) return Fail("task: " + id.message());
  std::vector<std::string> columns;
  {
    // The block gives the read lease back before the writes below begin.
    auto lease = models::ReadLease();
    if (!lease.ok()) return Fail(lease.message());
    auto read = models::ColumnNames(lease->conn(), "task");
    if (!read.ok()) return Fail(read.message());
    columns = std::move(read).value();
  }
  std::string names, values;
  for (const std::string& col : columns) {
    // Left out so that the copies do not repeat the template's id.
    if (col == "id") continue;
    std::string v = "t." + col;
    if (col == "name") v = "'每日备份-' || n.i";
    // Minute and hour come from the row number: i = 75 gives "0 15 1 * * ?", that is 01:15. The
    // pattern wraps after 1,440 rows, so 1442 falls on 00:02 like 2.
    if (col == "spec") v = "printf('0 %d %d * * ?', n.i % 60, (n.i / 60) % 24)";
    // Spreads the tasks over instance ids 1 to 20: i = 19 gives 20, i = 20 gives 1.
    if (col == "dhost_id") v = utils::Sprintf("1 + n.i %% %d", kInstances);
    names += (names.empty() ? "" : ", ") + col;
    values += (values.empty() ? "" : ", ") + v;
  }
  // The recursion counts from 2 to kTasks, and joining it with the single template row yields one
  // new task per number.
  const std::string tasks = utils::Sprintf(
      "INSERT INTO task (%s) SELECT %s FROM (WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n "
      "WHERE i < %d) SELECT i FROM n) n, (SELECT * FROM task WHERE id = 1) t",
      names, values, kTasks);
  if (auto done = models::ExecWrite(tasks, {}); !done.ok()) return Fail("tasks: " + done.message());
  // One log row per task, starting and ending at the same moment a day ago; ids divisible by 7 get
  // status 0, which makes 285 of 2,000.
  const std::string runs =
      "INSERT INTO task_log (task_id, name, spec, protocol, command, timeout, retry_times, hostname, start_time, "
      "end_time, status, result) SELECT id, name, spec, protocol, '', 0, 0, '', datetime('now', '-1 day'), "
      "datetime('now', '-1 day'), CASE WHEN id % 7 = 0 THEN 0 ELSE 2 END, '' FROM task";
  if (auto done = models::ExecWrite(runs, {}); !done.ok()) return Fail("runs: " + done.message());
  return true;
}

double Seconds(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e9; }

}  // namespace

int main(int argc, char** argv) {
  // Keeps a platform chosen by the caller; like the attribute below, it has to be set before
  // QApplication is constructed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  std::printf("console bench: %u cores\n", std::thread::hardware_concurrency());

  const int port = testsupport::FreePort();
  testsupport::EngineProcess engine("[default]\ninitial_admin_password=x1\n[server]\nip=127.0.0.1\nport=" +
                                    std::to_string(port) + "\nisopenport=true\n");
  // The store lies in the engine's own folder and is filled before Start, so the engine finds all
  // the tasks when it comes up.
  if (!models::OpenStore(engine.Path(models::kStoreFileName)).ok() || !models::CliMigration::Install().ok() ||
      !models::Migration::Install().ok())
    return Stop("store");
  if (!FillStore()) return 1;
  engine.Start();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  QElapsedTimer waited;
  waited.start();
  // An empty version means no answer yet; polls every 100 ms and gives up after a minute.
  while (mcservice::EngineVersion(address).empty()) {
    if (waited.elapsed() > 60000) return Stop("engine did not answer");
    QTest::qWait(100);
  }

  forms::MainFormOptions o;
  o.unit_dir = engine.Path("units");
  o.engine_ip = "127.0.0.1";
  o.engine_port = std::to_string(port);
  o.create_browser = false;
  o.check_interval = std::chrono::hours(1);
  o.task_refresh_wait = std::chrono::milliseconds(0);
  forms::TMainForm w(o);
  auto* tasks = w.findChild<forms::TaskPanels*>();
  // Attached before show(), so that an early signal is not missed.
  QSignalSpy times(tasks, &forms::TaskPanels::taskTimesShown);

  // Started after the form's constructor, so show_s leaves construction out.
  QElapsedTimer shown;
  shown.start();
  w.show();
  if (!QTest::qWaitForWindowExposed(&w)) return Stop("window not shown");
  const double show_s = Seconds(shown);
  // The signal may already have come while waiting for exposure, and wait() only notices new ones,
  // hence the count first. times_s runs on the same clock and so includes show_s.
  if (!times.count() && !times.wait(60000)) return Stop("next run times not shown");
  const double times_s = Seconds(shown);

  QElapsedTimer click;
  click.start();
  QTest::mouseClick(w.findChild<QToolButton*>("SPBNavigTask"), Qt::LeftButton);
  QCoreApplication::processEvents();
  // grab() renders the window at once, so the painting falls inside the measured time.
  w.grab();
  const double click_s = Seconds(click);

  QElapsedTimer refresh;
  refresh.start();
  // Drops the signals of the first showing, so that the check after the refresh counts only new
  // ones.
  times.clear();
  QTest::mouseClick(w.findChild<QToolButton*>("SPBTaskRefresh"), Qt::LeftButton);
  while (tasks->Panels().size() < kTasks) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  QCoreApplication::processEvents();
  w.grab();
  // Read before waiting for the next run times, which keeps the engine's answer out of the figure.
  const double refresh_s = Seconds(refresh);
  if (!times.count() && !times.wait(60000)) return Stop("next run times not shown after refresh");

  std::printf("task page, %d tasks: window shown with every panel built in %.2f s; click on 备份任务 to the page "
              "painted %.3f s (goal < %.0f s: %s); next run times of every task shown %.2f s after showing; "
              "刷新 to the rebuilt list painted %.2f s (goal < %.0f s: %s)\n",
              static_cast<int>(tasks->Panels().size()), show_s, click_s, kPageGoalSeconds,
              Verdict(click_s < kPageGoalSeconds), times_s, refresh_s, kPageGoalSeconds,
              Verdict(refresh_s < kPageGoalSeconds));
  // Reached even when a goal was missed; only a failed setup or a timed-out wait ends with 1.
  return 0;
}
