// The page "自动删除" in the main window's settings on a real store made by the console's own
// start-up: it shows the stored global policy and saves what is entered.
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <filesystem>

#include "internal/operations/mcservice/startup.h"
#include "internal/store/retention.h"
#include "kelvarconsole/forms/mainform/mainform.h"
#include "kelvarconsole/testing/casestore.h"
#include "kelvarconsole/testing/offline_options.h"
#include "kelvarconsole/testing/screenshot.h"
#include "kelvarconsole/testing/scripted_boxes.h"
#include "kelvarconsole/testing/widgets.h"

using testsupport::Find;

// Opens the retention page as a user would and compares its fields and summary with the stored
// policy, in both directions. The store is opened before each test function; the window is built
// inside the test, after any policy it needs has been written.
class RetentionPageTest : public QObject {
  Q_OBJECT

 private:
  std::string dir_;

  // As a user gets there: the settings button, then the page's tab.
  static bool OpenPage(forms::TMainForm& w) {
    w.show();
    if (!QTest::qWaitForWindowExposed(&w)) return false;
    QTest::mouseClick(Find<QToolButton>(w, "SPBNavigTotalSet"), Qt::LeftButton);
    auto* tabs = Find<QTabWidget>(w, "PageControlTotalSet");
    tabs->setCurrentWidget(Find<QWidget>(w, "TabSetAutoDelete"));
    // Selecting the tab is not enough: the result is false if the settings area around it is not
    // showing.
    return tabs->currentWidget()->isVisible();
  }

 private slots:
  void initTestCase() {
    // The process id separates test runs that go on at the same time; leftovers under that name
    // are removed first.
    dir_ = (std::filesystem::temp_directory_path() / ("retentionpage_" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(dir_);
  }
  void init() { testsupport::OpenCaseStore(dir_); }
  void cleanupTestCase() { std::filesystem::remove_all(dir_); }

  void showsAndSavesTheGlobalPolicy() {
    // Written before the window exists, because the page reads the policy in its constructor.
    // KeepDays is left out and so is 0, which the days field must show.
    QVERIFY(models::Retention::SetGlobal({.KeepLast = 3, .Daily = 7, .Weekly = 4, .Monthly = 3}).ok());
    testsupport::ScriptedBoxes boxes;
    forms::TMainForm w(testsupport::OfflineOptions());
    w.resize(1100, 700);
    QVERIFY(OpenPage(w));
    auto* last = Find<QSpinBox>(w, "SpinKeepLast");
    auto* days = Find<QSpinBox>(w, "SpinKeepDays");
    auto* daily = Find<QSpinBox>(w, "SpinDaily");
    auto* weekly = Find<QSpinBox>(w, "SpinWeekly");
    auto* monthly = Find<QSpinBox>(w, "SpinMonthly");
    auto* summary = Find<QLabel>(w, "STRetentionSummary");
    QCOMPARE(last->value(), 3);
    QCOMPARE(days->value(), 0);
    QCOMPARE(daily->value(), 7);
    QCOMPARE(weekly->value(), 4);
    QCOMPARE(monthly->value(), 3);
    QCOMPARE(summary->text(), QString("保留最近 3 份；每日 7 份、每周 4 份、每月 3 份，其余删除"));
    QVERIFY(testsupport::SaveScreenshot(&w, "retentionpage"));

    // The summary must follow these changes before anything is saved. With the count at 0 and the
    // days at 30, it names the days instead of the last copies.
    last->setValue(0);
    days->setValue(30);
    monthly->setValue(12);
    QCOMPARE(summary->text(), QString("保留最近 30 天内的全部备份；每日 7 份、每周 4 份、每月 12 份，其余删除"));
    QTest::mouseClick(Find<QPushButton>(w, "BtnSaveRetention"), Qt::LeftButton);
    // Comparing the whole list also proves that no other box appeared.
    QCOMPARE(boxes.shown, QStringList{"保存成功！"});
    // Read from the store, not from the page, to show that the save arrived there.
    auto stored = models::Retention::Global();
    QVERIFY2(stored.ok(), stored.message().c_str());
    QVERIFY(*stored == (models::RetentionPolicy{.KeepLast = 0, .KeepDays = 30, .Daily = 7, .Weekly = 4, .Monthly = 12}));

    // All zero: nothing is deleted, and the page says so.
    for (QSpinBox* s : {days, daily, weekly, monthly}) s->setValue(0);
    QCOMPARE(summary->text(), QString("不自动删除：保留全部备份"));
    QTest::mouseClick(Find<QPushButton>(w, "BtnSaveRetention"), Qt::LeftButton);
    QVERIFY(models::Retention::Global()->DeletesNothing());
  }

  // Writes no policy itself: opening the page must neither fail nor show a number that would
  // delete backups.
  void aStoreWithoutAPolicyShowsNothingDeleted() {
    forms::TMainForm w(testsupport::OfflineOptions());
    w.resize(1100, 700);
    QVERIFY(OpenPage(w));
    QCOMPARE(Find<QSpinBox>(w, "SpinKeepLast")->value(), 0);
    QCOMPARE(Find<QLabel>(w, "STRetentionSummary")->text(), QString("不自动删除：保留全部备份"));
  }
};

QTEST_MAIN(RetentionPageTest)
#include "retentionpage_test.moc"
