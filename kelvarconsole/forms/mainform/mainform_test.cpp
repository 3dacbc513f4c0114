#include "kelvarconsole/forms/mainform/mainform.h"

#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QWebEngineView>
#include <iostream>
#include <sstream>

#include "internal/operations/mcservice/engineinfo.h"
#include "internal/operations/mcservice/startup.h"
#include "kelvarconsole/testing/screenshot.h"
#include "kelvarconsole/testing/scripted_boxes.h"
#include "kelvarconsole/testing/widgets.h"
#include "tests/engine_process.h"
#include "tests/free_port.h"
#include "tests/systemctl_standin.h"

namespace {

using testsupport::Find;

// Captures standard output for the life of the object.
class CoutCapture {
 public:
  // buf_ is declared before old_, so it already exists when this initialiser swaps its buffer in.
  // Declared the other way round, std::cout would be given a buffer that is not yet built.
  CoutCapture() : old_(std::cout.rdbuf(buf_.rdbuf())) {}
  // Must run before buf_ is destroyed, since std::cout would otherwise keep writing to a dead
  // buffer.
  ~CoutCapture() { std::cout.rdbuf(old_); }
  std::string Text() const { return buf_.str(); }

 private:
  std::stringstream buf_;
  std::streambuf* old_;
};

}  // namespace

// QtTest runs the private slots as tests, with init before and cleanup after every data row, so no
// row sees the units or calls another left behind.
class MainFormTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testsupport::SystemctlStandIn> standin_;

  // Tests start from these values and change what they need. By default the window has service
  // rights, no web view, and an engine address where nothing answers.
  forms::MainFormOptions Options(bool rights = true) {
    forms::MainFormOptions o;
    o.own_exe = "/opt/morvik/kelvarconsole";
    o.engine_exe = "/opt/morvik/MorvikBakupengine_tandri";
    o.unit_dir = standin_->UnitDir();
    o.service_rights = rights;
    o.engine_ip = "127.0.0.1";
    o.engine_port = "1";
    o.create_browser = false;
    o.check_interval = std::chrono::hours(1);  // checks run only when a test asks
    o.live_interval = std::chrono::hours(1);
    return o;
  }
  // Shows the window and waits for the service check that showing it starts.
  static bool Shown(forms::TMainForm& w) {
    // The spy is attached before show(), because the check can finish while qWaitForWindowExposed
    // is processing events; the count is looked at first and wait() covers the slower case.
    QSignalSpy spy(&w, &forms::TMainForm::serviceChecked);
    w.show();
    return QTest::qWaitForWindowExposed(&w) && (spy.count() > 0 || spy.wait(10000));
  }
  // The stand-in's calls other than the checks' state queries.
  std::string Changes() const {
    std::istringstream in(standin_->Calls());
    std::string line, out;
    // rfind with position 0 tests for a prefix: "show X" is dropped, while "enable X" stays with
    // its newline.
    while (std::getline(in, line))
      if (line.rfind("show ", 0) != 0) out += line + "\n";
    return out;
  }
  // Waits for the operation an engine button started beside the GUI thread.
  static bool Operated(QSignalSpy& done) { return done.count() > 0 || done.wait(30000); }
  // Requests a check and waits up to ten seconds for a result. True means the widgets hold it,
  // because serviceChecked is emitted after they are set.
  static bool Checked(forms::TMainForm& w) {
    QSignalSpy spy(&w, &forms::TMainForm::serviceChecked);
    w.CheckServiceNow();
    return spy.count() > 0 || spy.wait(10000);
  }

 private slots:
  void init() { standin_ = std::make_unique<testsupport::SystemctlStandIn>("mainform"); }
  void cleanup() { standin_.reset(); }

  void startsOnTheHomePageWithVersions() {
    forms::TMainForm w(Options());
    QVERIFY(Shown(w));
    QCOMPARE(w.size(), QSize(961, 578));
    // Whole-pixel centres can round differently for window and screen, so two pixels of distance
    // are allowed in all.
    const QPoint off = w.frameGeometry().center() - w.screen()->availableGeometry().center();
    QVERIFY2(off.manhattanLength() <= 2, "the window opens in the middle of the screen");
    QCOMPARE(w.windowTitle(), QString("Morvik-数据库备份管理工具"));
    auto* pages = Find<QTabWidget>(w, "PageControlMain");
    QCOMPARE(pages->currentWidget()->objectName(), QString("TabFirstPage"));
    QVERIFY(!pages->tabBar()->isVisible());
    QCOMPARE(Find<QLabel>(w, "STVersion")->text(), QString("2.2"));
    QCOMPARE(Find<QLabel>(w, "STServerInfo")->text(), QString("Tandri"));
    // Nothing answers on port 1, so the engine version stays empty while the console's own is
    // shown.
    QCOMPARE(Find<QLabel>(w, "STServerVersion")->text(), QString());
    auto* settings = Find<QTabWidget>(w, "PageControlTotalSet");
    QStringList tabs;
    for (int i = 0; i < settings->count(); ++i) tabs << settings->tabText(i);
    QCOMPARE(tabs, QStringList({"备份存储", "备份命名", "网络共享", "Ftp", "自有云", "节点", "自动删除", "综合设置"}));
    auto* cloud = Find<QTabWidget>(w, "PageControlZiYouCloud");
    QVERIFY(!cloud->isTabVisible(cloud->indexOf(Find<QWidget>(w, "TabSOneDrive"))));
  }

  // Each row names a button, the page it must open, that page's caption and the screenshot's name.
  void navigationShowsPageAndPaintsButton_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("shot");
    QTest::newRow("home") << "SPBNavigFirstPage" << "TabFirstPage" << "首页" << "mainform_home";
    QTest::newRow("tasks") << "SPBNavigTask" << "TabTaskPage" << "任务" << "mainform_tasks";
    QTest::newRow("instances") << "SPBNavigHost" << "TabShiLiPage" << "实例管理" << "mainform_instances";
    QTest::newRow("logs") << "SPBNavigTaskLog" << "TabTaskLog" << "日志" << "mainform_logs";
    QTest::newRow("settings") << "SPBNavigTotalSet" << "TabSetTotal" << "设置" << "mainform_settings";
  }
  void navigationShowsPageAndPaintsButton() {
    QFETCH(QString, button);
    QFETCH(QString, page);
    QFETCH(QString, caption);
    QFETCH(QString, shot);
    forms::TMainForm w(Options());
    QVERIFY(Shown(w));
    auto* pages = Find<QTabWidget>(w, "PageControlMain");
    auto* settings = Find<QTabWidget>(w, "PageControlTotalSet");
    // Moves the settings off their first tab, so that the check for TabSetStore below proves the
    // click brings them back.
    settings->setCurrentIndex(3);
    // Another button is active first, so the test also sees it go back to the default colour.
    auto* other = Find<QToolButton>(w, button == "SPBNavigTaskLog" ? "SPBNavigHost" : "SPBNavigTaskLog");
    QTest::mouseClick(other, Qt::LeftButton);
    QCOMPARE(other->palette().color(QPalette::ButtonText), QColor(0, 0, 255));

    auto* b = Find<QToolButton>(w, button.toUtf8().constData());
    QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(pages->currentWidget()->objectName(), page);
    QCOMPARE(pages->tabText(pages->currentIndex()), caption);
    QCOMPARE(b->palette().color(QPalette::ButtonText), QColor(0, 0, 255));
    QCOMPARE(other->palette().color(QPalette::ButtonText), QApplication::palette().color(QPalette::ButtonText));
    if (page == "TabSetTotal") QCOMPARE(settings->currentWidget()->objectName(), QString("TabSetStore"));
    QVERIFY(Checked(w));
    QVERIFY(testsupport::SaveScreenshot(&w, shot));
  }

  // Compares no pixels: it fails if a picture cannot be saved, and names each one after its tab's
  // object name.
  void settingsPagesScreenshots() {
    forms::TMainForm w(Options());
    QVERIFY(Shown(w));
    QTest::mouseClick(Find<QToolButton>(w, "SPBNavigTotalSet"), Qt::LeftButton);
    auto* settings = Find<QTabWidget>(w, "PageControlTotalSet");
    for (int i = 0; i < settings->count(); ++i) {
      settings->setCurrentIndex(i);
      QVERIFY(testsupport::SaveScreenshot(&w, "mainform_settings_" + settings->currentWidget()->objectName()));
    }
  }

  // The setup column is the state given to an installed unit; empty means no unit is installed at
  // all. A stopping service counts like a stopped one for the buttons and differs in the state
  // text.
  void engineButtonsFollowTheService_data() {
    QTest::addColumn<QString>("setup");  // what the stand-in holds before the check
    QTest::addColumn<bool>("installVisible");
    QTest::addColumn<bool>("installEnabled");
    QTest::addColumn<bool>("uninstallVisible");
    QTest::addColumn<bool>("startEnabled");
    QTest::addColumn<bool>("stopEnabled");
    QTest::addColumn<QString>("state");  // the home page's engine state (nothing answers on its port)
    QTest::newRow("not installed") << "" << true << true << false << false << false << "未安装";
    QTest::newRow("installed and stopped") << "inactive" << false << false << true << true << false << "已停止";
    QTest::newRow("running") << "active" << false << false << false << false << true << "运行中";
    QTest::newRow("stop pending") << "deactivating" << false << false << true << true << false << "正在停止";
  }
  void engineButtonsFollowTheService() {
    QFETCH(QString, setup);
    QFETCH(bool, installVisible);
    QFETCH(bool, installEnabled);
    QFETCH(bool, uninstallVisible);
    QFETCH(bool, startEnabled);
    QFETCH(bool, stopEnabled);
    QFETCH(QString, state);
    forms::TMainForm w(Options());
    // The first check sees no unit, because the service is installed only afterwards; the widgets
    // below therefore change through the second check.
    QVERIFY(Shown(w));
    // isVisible() is true only when every parent is visible too, so the page with the engine
    // buttons must be open.
    QTest::mouseClick(Find<QToolButton>(w, "SPBNavigTask"), Qt::LeftButton);
    if (!setup.isEmpty()) {
      sysserv::ServiceControl c(standin_->UnitDir(), true);
      QVERIFY(c.InstallService("/opt/morvik/MorvikBakupengine_tandri", sysserv::kServiceName,
                                      sysserv::kDisplayName, sysserv::kDisplayName, "")
                  .ok());
      standin_->Put(std::string(sysserv::kServiceName) + ".service.state", setup.toStdString());
    }
    QVERIFY(Checked(w));
    auto* install = Find<QToolButton>(w, "SBTIntallEngine");
    QCOMPARE(install->isVisible(), installVisible);
    // The enabled state is compared only for a visible button, so installEnabled has no effect in
    // the other rows.
    if (installVisible) QCOMPARE(install->isEnabled(), installEnabled);
    QCOMPARE(Find<QToolButton>(w, "SBTUnIntallEngine")->isVisible(), uninstallVisible);
    QCOMPARE(Find<QToolButton>(w, "SBStartEngine")->isEnabled(), startEnabled);
    QCOMPARE(Find<QToolButton>(w, "SBTStopEngine")->isEnabled(), stopEnabled);
    QCOMPARE(Find<QLabel>(w, "STEngineState")->text(), state);
    QVERIFY(testsupport::SaveScreenshot(&w, "mainform_engine_" + QString(QTest::currentDataTag()).replace(' ', '_')));
  }

  // Takes one window through install, start, stop and uninstall, each step starting from the
  // buttons the step before left behind.
  void engineButtonsDriveTheService() {
    forms::TMainForm w(Options());
    QVERIFY(Shown(w));
    QTest::mouseClick(Find<QToolButton>(w, "SPBNavigTask"), Qt::LeftButton);
    QVERIFY(Checked(w));
    auto* install = Find<QToolButton>(w, "SBTIntallEngine");
    auto* start = Find<QToolButton>(w, "SBStartEngine");
    auto* stop = Find<QToolButton>(w, "SBTStopEngine");
    auto* uninstall = Find<QToolButton>(w, "SBTUnIntallEngine");

    testsupport::ScriptedBoxes boxes;
    QSignalSpy done(&w, &forms::TMainForm::serviceOperationDone);
    QTest::mouseClick(install, Qt::LeftButton);
    // The handler disables the button during the click itself, so this holds before the
    // operation's result can arrive.
    QVERIFY(!install->isEnabled());
    QVERIFY(Operated(done));
    QCOMPARE(Changes(), std::string("daemon-reload\nenable MorvikBAkEngine_Tandri.service\n"));
    // serviceOperationDone is emitted before the follow-up check reports, so the buttons are read
    // only after a check has been awaited.
    QVERIFY(Checked(w));
    QVERIFY(!install->isVisible());
    QVERIFY(start->isEnabled());

    // Without this the signal of the previous step would satisfy Operated at once.
    done.clear();
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(!start->isEnabled());
    QVERIFY(Operated(done));
    // Changes still holds the calls of the earlier steps, so this looks for the line instead of
    // comparing the whole text.
    QVERIFY(Changes().find("start MorvikBAkEngine_Tandri.service") != std::string::npos);
    QVERIFY(Checked(w));
    QVERIFY(stop->isEnabled());
    // The uninstall button is hidden while the service runs and comes back after the stop.
    QVERIFY(!uninstall->isVisible());

    done.clear();
    QTest::mouseClick(stop, Qt::LeftButton);
    QVERIFY(!stop->isEnabled());
    QVERIFY(Operated(done));
    QVERIFY(Checked(w));
    QVERIFY(start->isEnabled());
    QVERIFY(uninstall->isVisible());

    done.clear();
    QTest::mouseClick(uninstall, Qt::LeftButton);
    QVERIFY(!uninstall->isEnabled() && !start->isEnabled() && !stop->isEnabled());
    QVERIFY(Operated(done));
    QVERIFY(Checked(w));
    QVERIFY(install->isVisible() && install->isEnabled());
    QVERIFY(!uninstall->isVisible());
    QVERIFY(boxes.shown.isEmpty());
  }

  // The install button is offered although the unit exists, because own_exe equals the program in
  // the unit's line. That makes the refusal in InstallService reachable by a click.
  void installOverAnExistingServiceIsRefusedInAWarning() {
    sysserv::ServiceControl c(standin_->UnitDir(), true);
    QVERIFY(c.InstallService("/elsewhere/MorvikBakupengine_tandri", sysserv::kServiceName,
                                    sysserv::kDisplayName, sysserv::kDisplayName, "")
                .ok());
    auto options = Options();
    options.own_exe = "/elsewhere/MorvikBakupengine_tandri";  // the unit's line names this console
    forms::TMainForm w(options);
    QVERIFY(Shown(w));
    QTest::mouseClick(Find<QToolButton>(w, "SPBNavigTask"), Qt::LeftButton);
    QVERIFY(Checked(w));
    auto* install = Find<QToolButton>(w, "SBTIntallEngine");
    QVERIFY(install->isVisible() && install->isEnabled());
    // Forgets the calls of the preparing install, so the last comparison shows that the refused
    // one changed nothing.
    standin_->ClearCalls();
    testsupport::ScriptedBoxes boxes;
    CoutCapture out;
    QSignalSpy done(&w, &forms::TMainForm::serviceOperationDone);
    QTest::mouseClick(install, Qt::LeftButton);
    QVERIFY(Operated(done));
    QCOMPARE(boxes.shown, QStringList{"安装引擎服务失败：service MorvikBAkEngine_Tandri already exists"});
    QVERIFY(boxes.LastWarned());
    QCOMPARE(out.Text(), std::string());
    QCOMPARE(Changes(), std::string());
  }

  // A start or stop that systemctl refuses is said in a warning box, not on standard output.
  void refusedStartAndStopAreShownInAWarning_data() {
    // Each row puts the service in the state that enables its button: inactive for start, active
    // for stop.
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QString>("said");
    QTest::newRow("start") << "inactive" << "SBStartEngine" << "start" << "启动引擎服务失败：";
    QTest::newRow("stop") << "active" << "SBTStopEngine" << "stop" << "停止引擎服务失败：";
  }
  void refusedStartAndStopAreShownInAWarning() {
    QFETCH(QString, state);
    QFETCH(QString, button);
    QFETCH(QString, verb);
    QFETCH(QString, said);
    sysserv::ServiceControl c(standin_->UnitDir(), true);
    QVERIFY(c.InstallService("/opt/morvik/MorvikBakupengine_tandri", sysserv::kServiceName, sysserv::kDisplayName,
                                    sysserv::kDisplayName, "")
                .ok());
    standin_->Put(std::string(sysserv::kServiceName) + ".service.state", state.toStdString());
    standin_->Put("fail-" + verb.toStdString());
    forms::TMainForm w(Options());
    QVERIFY(Shown(w));
    QTest::mouseClick(Find<QToolButton>(w, "SPBNavigTask"), Qt::LeftButton);
    QVERIFY(Checked(w));
    testsupport::ScriptedBoxes boxes;
    CoutCapture out;
    QSignalSpy done(&w, &forms::TMainForm::serviceOperationDone);
    QTest::mouseClick(Find<QToolButton>(w, qPrintable(button)), Qt::LeftButton);
    QVERIFY(Operated(done));
    QCOMPARE(boxes.shown.size(), qsizetype{1});
    QVERIFY2(boxes.shown[0].startsWith(said) && boxes.shown[0].contains("simulated failure"), qPrintable(boxes.shown[0]));
    QVERIFY(boxes.LastWarned());
    QCOMPARE(out.Text(), std::string());
  }

  void withoutRightsSaysSoOnceAndChangesNothing() {
    // Must exist before the window is shown, because the text is printed on the first show.
    CoutCapture out;
    forms::TMainForm w(Options(false));
    QVERIFY(Shown(w));
    QVERIFY(Checked(w));
    QVERIFY(Checked(w));
    auto* rights = Find<QLabel>(w, "STServiceRights");
    QCOMPARE(rights->text(), QString(sysserv::kNoRightsText));
    const std::string text = out.Text();
    const std::string said = sysserv::kNoRightsText;
    QVERIFY(text.find(said) != std::string::npos);
    // Equal first and last positions mean the text occurs exactly once.
    QCOMPARE(text.find(said), text.rfind(said));
    for (const char* button : {"SBTIntallEngine", "SBTUnIntallEngine", "SBStartEngine", "SBTStopEngine"})
      QVERIFY2(!Find<QToolButton>(w, button)->isEnabled(), button);
    // Calls, not Changes: without rights not even a state query may reach systemctl.
    QCOMPARE(standin_->Calls(), std::string());
    QTest::mouseClick(Find<QToolButton>(w, "SPBNavigTask"), Qt::LeftButton);
    QVERIFY(testsupport::SaveScreenshot(&w, "mainform_tasks_without_rights"));
  }

  void homePageShowsTheEngineVersion() {
    const int port = testsupport::FreePort();
    testsupport::EngineProcess engine("[default]\ninitial_admin_password=x1\n[server]\nip=127.0.0.1\nport=" +
                                      std::to_string(port) + "\nisopenport=true\n");
    engine.Start();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    // The engine must answer before the window opens: with an hour between checks, the first one
    // is the one that fills the version label.
    QTRY_VERIFY_WITH_TIMEOUT(!mcservice::EngineVersion(address).empty(), 60000);
    auto options = Options();
    options.engine_port = std::to_string(port);
    forms::TMainForm w(options);
    QVERIFY(Shown(w));
    QCOMPARE(Find<QLabel>(w, "STServerVersion")->text(), QString("2.2"));
    QCOMPARE(Find<QLabel>(w, "STVersion")->text(), QString("2.2"));
    // Started by hand: the control channel answers, no unit runs it.
    QCOMPARE(Find<QLabel>(w, "STEngineState")->text(), QString("在服务之外运行"));
    QVERIFY(testsupport::SaveScreenshot(&w, "mainform_home_engine_up"));
  }

  void webViewShowsTheBundledPage() {
    auto options = Options();
    options.create_browser = true;
    options.home_url = "qrc:/home/index.html";
    options.download_link = "example.com/download";
    forms::TMainForm w(options);
    QVERIFY(w.Browser() != nullptr);
    // Loading began in the constructor, but its signal needs the event loop, so a spy attached
    // here still catches it.
    QSignalSpy loaded(w.Browser(), &QWebEngineView::loadFinished);
    QVERIFY(Shown(w));
    QVERIFY(loaded.count() > 0 || loaded.wait(60000));
    QCOMPARE(loaded.first().first().toBool(), true);
    // The page's first frame reaches the view after loadFinished: wait until the window's own
    // picture shows the page's blue header.
    const QPoint header = w.Browser()->mapTo(&w, QPoint(20, 20));
    QTRY_COMPARE_WITH_TIMEOUT(w.grab().toImage().pixelColor(header), QColor(0x1e, 0x5a, 0xa8), 30000);
    QCOMPARE(w.Browser()->title(), QString("Morvik 数据库备份"));
    QCOMPARE(w.Browser()->parentWidget()->objectName(), QString("PnlWebview"));
    QVERIFY(testsupport::SaveScreenshot(&w, "mainform_home_webview"));
  }

  // Run by root, the console shows why the home page is missing instead of starting a browser.
  void withoutTheBrowserTheHomePageSaysWhy() {
    // Options already turns the browser off, which is what makes the window use the text.
    auto options = Options();
    options.no_browser_text = mcservice::kNoBrowserAsRootText;
    forms::TMainForm w(options);
    QVERIFY(Shown(w));
    QVERIFY(w.Browser() == nullptr);
    auto* why = Find<QLabel>(w, "LbNoBrowser");
    QVERIFY(why->isVisible());
    QCOMPARE(why->parentWidget()->objectName(), QString("PnlWebview"));
    QCOMPARE(why->text(), QString(mcservice::kNoBrowserAsRootText));
    QVERIFY(testsupport::SaveScreenshot(&w, "mainform_home_without_browser"));
  }

  void closingAsksOnceAndCancelMinimises() {
    testsupport::ScriptedBoxes boxes;
    forms::TMainForm w(Options());
    QVERIFY(Shown(w));
    boxes.answers = {false};
    // A refusal ignores the close event, so close() returns false.
    QVERIFY(!w.close());
    QCOMPARE(boxes.asked, QStringList({"确定要关闭软件吗？"}));
    // Qt counts a minimised window as visible, so both conditions hold together.
    QVERIFY(w.isVisible());
    QVERIFY(w.isMinimized());

    w.showNormal();
    boxes.answers = {true};
    QVERIFY(w.close());
    QVERIFY(!w.isVisible());
    // isClosing is still set from the confirmed close, so this one goes through unasked and the
    // count stays at two.
    w.show();
    QVERIFY(w.close());
    QCOMPARE(boxes.asked.size(), 2);
  }
};

int main(int argc, char** argv) {
  // The web view shares its GL context with the window; this must precede the application.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  MainFormTest test;
  // qExec returns non-zero when a test fails, which becomes the program's exit code.
  return QTest::qExec(&test, argc, argv);
}
#include "mainform_test.moc"
