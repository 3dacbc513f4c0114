// The log page of the main window on a real store made by the console's own start-up.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>

#include "internal/operations/mcservice/startup.h"
#include "internal/operations/mcservice/tasks.h"
#include "internal/store/task.h"
#include "kelvarconsole/forms/mainform/mainform.h"
#include "kelvarconsole/forms/tasklogoutput/tasklogoutput.h"
#include "kelvarconsole/testing/casestore.h"
#include "kelvarconsole/testing/offline_options.h"
#include "kelvarconsole/testing/runs.h"
#include "kelvarconsole/testing/screenshot.h"
#include "kelvarconsole/testing/scripted_boxes.h"
#include "kelvarconsole/testing/widgets.h"

namespace {

using testsupport::Find;

// Several lines with quotes and colons, so that the output dialog has to show the text whole, line
// breaks included.
constexpr const char* kFailedOutput =
    "开始备份实例 db1 (mysql 127.0.0.1:3306)\n"
    "备份数据库 shop ...\n"
    "mysqldump: Got error: 1045: \"Access denied for user 'backup'@'localhost' (using password: YES)\" when trying "
    "to connect\n"
    "数据库 shop 备份失败, 不压缩也不上传\n"
    "备份数据库 crm ... 完成 (12.4 MB)\n"
    "上传到 FTP 备份机 ... 完成\n"
    "本次执行失败: 1 个数据库备份失败";

}  // namespace

// The cases add runs straight to the store, then work the real main window: they find widgets by
// object name, click them and read back what the page shows.
class LogPageTest : public QObject {
  Q_OBJECT

 private:
  std::string dir_;

  // Returns the new id; a refused insert ends the program, as QVERIFY cannot leave a function that
  // returns a value.
  static int64_t AddRun(const std::string& name, int status, const std::string& output, int days_ago, int64_t task = 1) {
    auto id = testsupport::AddRun(name, status, output, days_ago, task);
    if (!id.ok()) qFatal("add run %s: %s", name.c_str(), id.message().c_str());
    return *id;
  }
  // Stores a real task, so that the filter box has a name to list and runs can be tied to its id.
  static int64_t AddTask(const std::string& name) {
    mcservice::TaskForm f;
    f.Name = name;
    f.Spec = "0 30 02 * * ?";
    f.Protocol = models::TaskDoSql;
    f.TaskType = models::TaskExeSql;
    auto id = mcservice::StoreTask(f);
    if (!id.ok()) qFatal("task %s: %s", name.c_str(), id.message().c_str());
    return *id;
  }
  // Acts as the user picking an entry. setCurrentIndex alone does not emit activated, which is the
  // signal the page listens to, so it is emitted by hand with the chosen index.
  static void Pick(forms::TMainForm& w, const char* combo, const QString& text) {
    auto* box = Find<QComboBox>(w, combo);
    const int i = box->findText(text);
    if (i < 0) qFatal("no %s in %s", qPrintable(text), combo);
    box->setCurrentIndex(i);
    emit box->activated(i);
  }
  static QStringList Column(QTreeWidget* list, int column) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(column);
    return out;
  }
  static void Click(forms::TMainForm& w, const char* button) {
    QTest::mouseClick(Find<QPushButton>(w, button), Qt::LeftButton);
  }
  // As a user does it: the press that selects the row, then the double-click.
  static void DoubleClick(QTreeWidget* list, QTreeWidgetItem* item) {
    // visualItemRect gives viewport coordinates, so the clicks go to the viewport and not to the
    // tree itself.
    const QPoint at = list->visualItemRect(item).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
  }
  // The navigation click loads the page, so the runs a case expects at once have to be added
  // before this call. False means the window was not exposed, which the caller's QVERIFY turns
  // into a failure.
  static bool ShownOnLogPage(forms::TMainForm& w) {
    w.show();
    if (!QTest::qWaitForWindowExposed(&w)) return false;
    QTest::mouseClick(Find<QToolButton>(w, "SPBNavigTaskLog"), Qt::LeftButton);
    return true;
  }

 private slots:
  void initTestCase() {
    // The process id keeps test programs running side by side out of each other's folder; what an
    // earlier one with the same id left is removed.
    dir_ = (std::filesystem::temp_directory_path() / ("logpage_" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(dir_);
  }
  // Every case starts on a new program folder set up by the console's start-up.
  void init() { testsupport::OpenCaseStore(dir_); }
  void cleanupTestCase() { std::filesystem::remove_all(dir_); }

  void pagesThroughTheRuns() {
    // Run 24 is added last and the list is newest first, so it heads page 1.
    for (int i = 0; i < 25; ++i) AddRun("run" + std::to_string(i), models::TaskLogFinish, "ok", 0);
    forms::TMainForm w(testsupport::OfflineOptions());
    QVERIFY(ShownOnLogPage(w));
    auto* list = Find<QTreeWidget>(w, "ListViewTaskLog");
    auto* page = Find<QLabel>(w, "StaticTTasklogPage");
    auto* total = Find<QLabel>(w, "StaticTTasklogTotalPage");
    auto* size = Find<QSpinBox>(w, "SpinEditLogPageSize");
    // Shown with the window: page 1 at the spin box's 50.
    QCOMPARE(list->topLevelItemCount(), 25);
    QCOMPARE(page->text(), QString("第1页"));
    QCOMPARE(total->text(), QString("共25行"));

    // The steps depend on their order, each starting on the page the last one left. With 25 runs
    // at size 10, page 2 begins at run14 and page 3 holds run4 to run0. The spin box's 3 is not
    // used while paging on: at size 3, page 3 would begin at run18. Page 4 is empty yet can be
    // reached, and previous leads back to page 3.
    struct Step {
      const char* what;
      const char* button;
      int spin;  // set before the click
      QString want_page;
      QString want_first;  // empty: no rows
      int want_rows;
    } steps[] = {
        {"first page with size 10", "BtlogFirstPage", 10, "第1页", "run24", 10},
        {"previous on page 1 stays", "BtlogPrevPage", 10, "第1页", "run24", 10},
        {"next", "BtlogNextPage", 10, "第2页", "run14", 10},
        {"a changed size waits for the first page", "BtlogNextPage", 3, "第3页", "run4", 5},
        {"past the end", "BtlogNextPage", 3, "第4页", "", 0},
        {"back from past the end", "BtlogPrevPage", 3, "第3页", "run4", 5},
        {"size 0 is 20", "BtlogFirstPage", 0, "第1页", "run24", 20},
    };
    for (const auto& s : steps) {
      size->setValue(s.spin);
      Click(w, s.button);
      QVERIFY2(page->text() == s.want_page, s.what);
      QVERIFY2(list->topLevelItemCount() == s.want_rows, s.what);
      if (s.want_rows) QVERIFY2(list->topLevelItem(0)->text(0) == s.want_first, s.what);
      QVERIFY2(total->text() == "共25行", s.what);
    }
  }

  void showsEachRunsOutcomeAndItsOutput() {
    // Five runs covering four outcomes; newest first, they come back in the reverse of this order,
    // so the failed one sits at index 3.
    AddRun("每日全量备份", models::TaskLogFinish, "备份数据库 shop ... 完成", 2);
    AddRun("每日全量备份", models::TaskLogFailure, kFailedOutput, 1);
    AddRun("清理临时表", models::TaskLogCancel, "上一次执行尚未结束, 本次跳过", 1);
    AddRun("每小时增量", models::TaskLogFinish, "", 0);
    AddRun("每小时增量", models::TaskLogRunning, "", 0);
    forms::TMainForm w(testsupport::OfflineOptions());
    QVERIFY(ShownOnLogPage(w));
    auto* list = Find<QTreeWidget>(w, "ListViewTaskLog");
    QCOMPARE(Column(list, 3), QStringList({"运行中", "成功", "跳过", "失败", "成功"}));
    QCOMPARE(list->topLevelItem(0)->text(2), QString());  // a running run has no end yet
    QTreeWidgetItem* failed = list->topLevelItem(3);
    QCOMPARE(failed->foreground(3).color(), QColor(0xc0, 0, 0));
    QVERIFY(failed->font(3).bold());
    // Two finished runs share a colour, so the red has not spilled onto the row after the failed
    // one.
    QCOMPARE(list->topLevelItem(4)->foreground(3).color(), list->topLevelItem(1)->foreground(3).color());
    QVERIFY(!list->topLevelItem(4)->font(3).bold());
    QCOMPARE(failed->text(1).size(), 19);
    QVERIFY(testsupport::SaveScreenshot(&w, "mainform_logs_runs"));

    DoubleClick(list, failed);
    auto* output = w.findChild<forms::TFmTaskLogOutput*>();
    QVERIFY(output != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(output));
    auto* memo = Find<QPlainTextEdit>(*output, "MemoOutput");
    QCOMPARE(memo->toPlainText(), QString(kFailedOutput));
    QVERIFY(memo->isReadOnly());
    QCOMPARE(Find<QLabel>(*output, "STTaskName")->text(), QString("每日全量备份"));
    QCOMPARE(Find<QLabel>(*output, "STStatus")->text(), QString("失败"));
    QCOMPARE(Find<QLabel>(*output, "STStartTime")->text(), failed->text(1));
    QCOMPARE(Find<QLabel>(*output, "STEndTime")->text(), failed->text(2));
    QVERIFY(testsupport::SaveScreenshot(output, "tasklogoutput_failed"));
    // The spy is set before the click so that it cannot miss the deletion. The dialog goes through
    // deleteLater, perhaps only in a later turn of the event loop, and it must be gone before the
    // next findChild, which could otherwise return this old one.
    QSignalSpy gone(output, &QObject::destroyed);
    QTest::mouseClick(Find<QPushButton>(*output, "BtClose"), Qt::LeftButton);
    QVERIFY(gone.count() > 0 || gone.wait(5000));

    // A run without output says so instead of an empty box.
    DoubleClick(list, list->topLevelItem(1));
    output = w.findChild<forms::TFmTaskLogOutput*>();
    QVERIFY(output != nullptr);
    QCOMPARE(Find<QPlainTextEdit>(*output, "MemoOutput")->toPlainText(), QString());
    QCOMPARE(Find<QPlainTextEdit>(*output, "MemoOutput")->placeholderText(), QString("本次执行没有输出"));
    output->close();
  }

  // The filter lists every task and outcome; the page, its total and its paging follow it.
  void filtersByTaskAndStatusAndShowsHowLongEachRunTook() {
    const int64_t nightly = AddTask("每日全量备份");
    const int64_t cleanup = AddTask("清理临时表");
    // Days ago set the order. Newest first come the running clean-up, the nightly success, the two
    // runs of two days ago with the later added one ahead, and the nightly run of three days ago.
    AddRun("每日全量备份", models::TaskLogFinish, "", 3, nightly);
    AddRun("每日全量备份", models::TaskLogFailure, "", 2, nightly);
    AddRun("清理临时表", models::TaskLogFinish, "", 2, cleanup);
    AddRun("每日全量备份", models::TaskLogFinish, "", 1, nightly);
    AddRun("清理临时表", models::TaskLogRunning, "", 0, cleanup);
    forms::TMainForm w(testsupport::OfflineOptions());
    QVERIFY(ShownOnLogPage(w));
    auto* list = Find<QTreeWidget>(w, "ListViewTaskLog");
    auto* tasks = Find<QComboBox>(w, "CBLogTask");
    QStringList listed;
    for (int i = 0; i < tasks->count(); ++i) listed << tasks->itemText(i);
    QCOMPARE(listed, QStringList({"全部任务", "清理临时表", "每日全量备份"}));
    QCOMPARE(list->headerItem()->text(4), QString("耗时"));
    // The first row is the run still going, whose time grows, so it is left out; the finished ones
    // last 37 seconds each, as the helper stores them.
    QCOMPARE(Column(list, 4).mid(1), QStringList({"37秒", "37秒", "37秒", "37秒"}));
    QVERIFY2(Column(list, 4)[0].endsWith("秒"), qPrintable(Column(list, 4)[0]));  // a run going: up to now

    // Each step sets both boxes, so it does not lean on the one before. Of five runs, three belong
    // to the nightly task and two of those succeeded, hence the totals 3 and 2; a pair with no
    // match gives no rows and a total of 0.
    struct Step {
      const char* task;
      const char* status;
      QStringList outcomes;
      const char* total;
    } steps[] = {
        {"每日全量备份", "全部状态", {"成功", "失败", "成功"}, "共3行"},
        {"每日全量备份", "成功", {"成功", "成功"}, "共2行"},
        {"全部任务", "成功", {"成功", "成功", "成功"}, "共3行"},
        {"清理临时表", "运行中", {"运行中"}, "共1行"},
        {"清理临时表", "失败", {}, "共0行"},
        {"全部任务", "全部状态", {"运行中", "成功", "成功", "失败", "成功"}, "共5行"},
    };
    for (const auto& s : steps) {
      Pick(w, "CBLogTask", s.task);
      Pick(w, "CBLogStatus", s.status);
      QVERIFY2(Column(list, 3) == s.outcomes, s.task);
      QVERIFY2(Find<QLabel>(w, "StaticTTasklogTotalPage")->text() == s.total, s.task);
    }
    Pick(w, "CBLogTask", "每日全量备份");
    Pick(w, "CBLogStatus", "成功");
    QVERIFY(testsupport::SaveScreenshot(&w, "mainform_logs_filtered"));
    // Paging keeps the filter.
    Find<QSpinBox>(w, "SpinEditLogPageSize")->setValue(1);
    // The size of 1 takes effect with this click. Two runs match, so page 2 holds exactly one, and
    // the total still counts both.
    Click(w, "BtlogFirstPage");
    Click(w, "BtlogNextPage");
    QCOMPARE(Column(list, 0), QStringList{"每日全量备份"});
    QCOMPARE(Find<QLabel>(w, "StaticTTasklogTotalPage")->text(), QString("共2行"));
  }

  // The page reloads when shown, and at each look while a run is going or when runs changed.
  void followsTheRunsWhileShown() {
    forms::TMainForm w(testsupport::OfflineOptions());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto* list = Find<QTreeWidget>(w, "ListViewTaskLog");
    // Opening the page with its button adds nothing to this count: after that click and two looks
    // it stands at 2.
    QSignalSpy reloaded(&w, &forms::TMainForm::runsReloaded);
    const int64_t run = AddRun("每小时增量", models::TaskLogRunning, "", 0);
    // Not shown: nothing is read for it.
    w.LookAtRunsNow();
    QCOMPARE(reloaded.count(), 0);
    QTest::mouseClick(Find<QToolButton>(w, "SPBNavigTaskLog"), Qt::LeftButton);
    QCOMPARE(Column(list, 3), QStringList{"运行中"});
    w.LookAtRunsNow();
    w.LookAtRunsNow();
    QCOMPARE(reloaded.count(), 2);  // every look while a run is going
    // The run ends without the page being told. The next look still reloads, since the last one
    // saw it running, and the look after that finds nothing new.
    QVERIFY(models::TaskLog().Update(run, {{"status", int64_t{models::TaskLogFinish}}}).ok());
    w.LookAtRunsNow();
    QCOMPARE(reloaded.count(), 3);
    QCOMPARE(Column(list, 3), QStringList{"成功"});
    w.LookAtRunsNow();
    QCOMPARE(reloaded.count(), 3);  // nothing changed
    AddRun("每日全量备份", models::TaskLogFailure, "", 0);
    w.LookAtRunsNow();
    QCOMPARE(reloaded.count(), 4);
    QCOMPARE(Column(list, 3), QStringList({"失败", "成功"}));
  }

  void purgeAsksThenDeletesOnlyOldRuns() {
    // Takes the place of the modal boxes: answers feeds the confirmations, asked and shown record
    // the texts.
    testsupport::ScriptedBoxes boxes;
    // Against a limit of one month, 400 and 62 days are old and 7 days is not, whatever the
    // month's length.
    AddRun("去年", models::TaskLogFinish, "", 400);
    AddRun("两个月前", models::TaskLogFailure, "", 62);
    AddRun("上周", models::TaskLogFinish, "", 7);
    forms::TMainForm w(testsupport::OfflineOptions());
    QVERIFY(ShownOnLogPage(w));
    auto* list = Find<QTreeWidget>(w, "ListViewTaskLog");
    auto* months = Find<QSpinBox>(w, "SpinEditTaskLogMonth");
    auto* total = Find<QLabel>(w, "StaticTTasklogTotalPage");

    months->setValue(1);
    boxes.answers = {false};
    Click(w, "BtlogDelLog");
    QCOMPARE(boxes.asked, QStringList({"确定删除1个月前的日志吗？"}));
    QVERIFY(boxes.shown.isEmpty());
    QCOMPARE(list->topLevelItemCount(), 3);

    // Out of the store's range: refused, nothing deleted.
    months->setValue(13);
    boxes.answers = {true};
    Click(w, "BtlogDelLog");
    QCOMPARE(boxes.shown, QStringList({"删除失败"}));
    // A refused purge does not reload the page, so the click fetches the count from the store
    // again.
    Click(w, "BtlogFirstPage");
    QCOMPARE(total->text(), QString("共3行"));

    months->setValue(1);
    boxes.answers = {true};
    // Size 2 puts the third run on page 2. Purging from there must lead back to page 1, where the
    // one run left is shown.
    Find<QSpinBox>(w, "SpinEditLogPageSize")->setValue(2);
    Click(w, "BtlogFirstPage");
    Click(w, "BtlogNextPage");
    Click(w, "BtlogDelLog");
    QCOMPARE(boxes.shown, QStringList({"删除失败", "删除成功"}));
    QCOMPARE(Find<QLabel>(w, "StaticTTasklogPage")->text(), QString("第1页"));
    QCOMPARE(Column(list, 0), QStringList({"上周"}));
    QCOMPARE(total->text(), QString("共1行"));
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  LogPageTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "logpage_test.moc"
