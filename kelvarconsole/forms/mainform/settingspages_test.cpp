// The destination pages of the main window ("网络共享", "Ftp", "自有云") and their dialogs on a
// real store: the lists, the messages of every button, the FTP dialog's checks, edits that keep
// the stored secret, and the tests against a real smbd, vsftpd (plain, implicit and explicit TLS)
// and the Qiniu emulator. Also the screenshots of every settings page.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>
#include <unistd.h>

#include "internal/base/app/app.h"
#include "internal/store/destinations.h"
#include "kelvarconsole/forms/common/conntest.h"
#include "kelvarconsole/forms/ftpedit/ftpedit.h"
#include "kelvarconsole/forms/ftppage/ftppage.h"
#include "kelvarconsole/forms/mainform/mainform.h"
#include "kelvarconsole/forms/netshareedit/netshareedit.h"
#include "kelvarconsole/forms/netsharepage/netsharepage.h"
#include "kelvarconsole/forms/qiniuedit/qiniuedit.h"
#include "kelvarconsole/forms/qiniupage/qiniupage.h"
#include "kelvarconsole/testing/casestore.h"
#include "kelvarconsole/testing/dialogs.h"
#include "kelvarconsole/testing/offline_options.h"
#include "kelvarconsole/testing/screenshot.h"
#include "kelvarconsole/testing/scripted_boxes.h"
#include "kelvarconsole/testing/widgets.h"
#include "tests/ftp_server.h"
#include "tests/qiniu_server.h"
#include "tests/smb_server.h"

// libsmbclient keeps a few talloc blocks until the process ends; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libtalloc.so\nleak:libsmbclient.so\n"; }

namespace {

using testsupport::Find;
using testsupport::Type;


// Reads the columns by index, so hidden ones are included; a list with hidden columns needs its
// row cut before it is compared with the visible texts.
QStringList Row(QTreeWidget* list, int row) {
  QStringList out;
  for (int c = 0; c < list->columnCount(); ++c) out << list->topLevelItem(row)->text(c);
  return out;
}

// Sets both the current item and the selection flag, so it works whichever of the two a page
// reads. The row must exist, because topLevelItem returns null past the end.
void Select(QTreeWidget* list, int row) {
  list->setCurrentItem(list->topLevelItem(row));
  list->topLevelItem(row)->setSelected(true);
}

void Click(QWidget& w, const char* button) { QTest::mouseClick(Find<QPushButton>(w, button), Qt::LeftButton); }

// Runs a test and returns the message it showed.
QString Tested(forms::ConnectionTest* tester, const std::function<void()>& start, testsupport::ScriptedBoxes& boxes) {
  // The spy counts only signals that arrive while wait() runs, so finished has to come after
  // start() has returned. A test that ended inside start() would look like one that never ended.
  // The limit is 90 seconds, and qFatal is used because QVERIFY cannot return from a function with
  // a QString result.
  QSignalSpy done(tester, &forms::ConnectionTest::finished);
  start();
  if (!done.wait(90000)) qFatal("the connection test did not end");
  // Takes the newest message, so the box has to be shown by the time the wait ends; an older
  // message would be returned otherwise.
  return boxes.shown.last();
}

}  // namespace

// Every test gets its own main window and an opened case store. The tests count rows and read
// records by id 1, so they depend on starting with an empty store and not on what an earlier test
// left.
class SettingsPagesTest : public QObject {
  Q_OBJECT

  std::string dir_;
  std::unique_ptr<forms::TMainForm> w_;

  void OpenSettings() {
    w_ = std::make_unique<forms::TMainForm>(testsupport::OfflineOptions());
    w_->resize(1100, 720);
    w_->show();
    // Mouse clicks and screenshots need a window that is really on the screen, so the click on the
    // navigation button waits for exposure.
    QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
    QTest::mouseClick(Find<QToolButton>(*w_, "SPBNavigTotalSet"), Qt::LeftButton);
  }
  void ShowTab(const char* tab) {
    auto* tabs = Find<QTabWidget>(*w_, "PageControlTotalSet");
    tabs->setCurrentWidget(Find<QWidget>(*w_, tab));
  }

 private slots:
  void initTestCase() {
    // The process id in the name keeps test programs that run at the same time apart. Removing the
    // folder first clears what an earlier process with the same id may have left.
    dir_ = (std::filesystem::temp_directory_path() / ("settingspages_" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(dir_);
  }
  // The store is opened before the window, because the pages load from it as the window is shown.
  void init() {
    testsupport::OpenCaseStore(dir_);
    OpenSettings();
  }
  // Qt Test runs this after a failed test too. The window goes first, while the settings it worked
  // with are still in place; the reset then drops the CA file and hosts a test may have set, so
  // the next one starts from defaults.
  void cleanup() {
    w_.reset();
    app::SetSetting({});
  }
  void cleanupTestCase() { std::filesystem::remove_all(dir_); }

  void everySettingsPageIsPlacedAndShown() {
    auto* cloud = Find<QTabWidget>(*w_, "PageControlZiYouCloud");
    // The page is still in the tab widget and can be found by name; only its tab is hidden.
    QVERIFY(!cloud->isTabVisible(cloud->indexOf(Find<QWidget>(*w_, "TabSOneDrive"))));
    for (const char* tab : {"TabSetStore", "TabSetRename", "TabSetNetTransport", "TabSetFtp", "TabSetZiYouCloud"}) {
      ShowTab(tab);
      QVERIFY(testsupport::SaveScreenshot(w_.get(), QString("settings_") + tab));
    }
    auto* ftp = Find<QTreeWidget>(*w_, "ListViewFtp");
    QCOMPARE(ftp->headerItem()->text(0), QString("名称"));
    QCOMPARE(ftp->columnWidth(1), 110);
    QVERIFY(ftp->isColumnHidden(3) && ftp->isColumnHidden(4) && ftp->isColumnHidden(5));
    auto* qiniu = Find<QTreeWidget>(*w_, "ListViewQiniu");
    QCOMPARE(qiniu->headerItem()->text(2), QString("AccessKey"));
    // The search starts at the page and not at the window, because the FTP dialog uses the same
    // object names for its fields. The three entries match the plain, implicit TLS and explicit
    // TLS types.
    QCOMPARE(Find<QComboBox>(*Find<forms::TFtpPage>(*w_, "TFtpPage"), "CBFtpConnectType")->count(), 3);
  }

  // Takes one share through its whole life: buttons without a row, creation, a refused and an
  // accepted rename, a test from the page, and deletion. The steps build on each other, so the row
  // numbers and ids below hold only in this order.
  void sharesAddChangeTestAndDelete() {
    testsupport::SmbServer smb;
    // Start returns an empty text on success and otherwise the reason, which QVERIFY2 prints.
    const std::string started = smb.Start();
    QVERIFY2(started.empty(), started.c_str());
    ShowTab("TabSetNetTransport");
    auto& page = *Find<forms::TNetSharePage>(*w_, "TNetSharePage");
    auto* list = Find<QTreeWidget>(page, "ListViewNetShare");
    testsupport::ScriptedBoxes boxes;
    const QString path = QString("//127.0.0.1/") + testsupport::SmbServer::kShare;

    // Without a row.
    Click(page, "BtnNetShareSave");
    Click(page, "BtnNetShareDel");
    Click(page, "BtnNetShareTestConnect");
    // The messages are compared in click order. Delete must complain before it asks anything,
    // since a question would be recorded in asked and leave this list one entry short.
    QCOMPARE(boxes.shown, QStringList({"先选中一条共享信息", "请先选中一条网络共享信息", "请先选中一条网络共享信息!"}));
    boxes.shown.clear();

    // The handler is set before the click on BtnNetShareAppend, because the dialog opens, is
    // driven and closes within that click; the lines after it already check the result.
    testsupport::OnNextDialog<forms::TFmNetShareEdit>([&](forms::TFmNetShareEdit& d) {
      QCOMPARE(d.windowTitle(), QString("新建网络共享"));
      QCOMPARE(d.size(), QSize(533, 187));
      QCOMPARE(Find<QLineEdit>(d, "EDPass")->placeholderText(), QString("新建或者修改密码时才需要填"));
      Type(d, "EDName", "机房NAS");
      Type(d, "EDIP", path);
      Type(d, "EDuser", testsupport::SmbServer::kUser);
      Type(d, "EDPass", "wrong");
      // The wrong password comes first, so that the later success shows the typed password really
      // reaches the server. The refusal is checked only as different from the success text, with a
      // warning icon.
      const QString refused = Tested(d.Tester(), [&] { Click(d, "BtnTestConnect"); }, boxes);
      QVERIFY2(refused != "测试连接成功！", qPrintable(refused));
      QVERIFY(boxes.LastWarned());
      Type(d, "EDPass", testsupport::SmbServer::kPassword);
      QCOMPARE(Tested(d.Tester(), [&] { Click(d, "BtnTestConnect"); }, boxes), QString("测试连接成功！"));
      QVERIFY(!boxes.LastWarned());
      // A connection test must leave nothing behind in the share, not even a file written to try
      // the access.
      QVERIFY(std::filesystem::is_empty(smb.share_dir()));
      QVERIFY(testsupport::SaveScreenshot(&d, "netshareedit"));
      Click(d, "BTOK");
    });
    Click(page, "BtnNetShareAppend");
    QCOMPARE(boxes.shown.last(), QString("新建网络共享成功"));
    QCOMPARE(list->topLevelItemCount(), 1);
    QCOMPARE(Row(list, 0), QStringList({"机房NAS", path, testsupport::SmbServer::kUser}));

    // A second share, then a change to the first one's name: refused, the dialog keeps it.
    models::NetShare other;
    other.Name = "备用";
    other.Host = "//10.9.9.9/x";
    // The record is written past the page, which learns of it only through Reload.
    QVERIFY(other.Create().ok());
    page.Reload();
    QCOMPARE(list->topLevelItemCount(), 2);
    // The newer record is listed first: "备用" has id 2 and stands in row 0, while "机房NAS" has id 1
    // and has moved to row 1.
    Select(list, 1);
    testsupport::OnNextDialog<forms::TFmNetShareEdit>([&](forms::TFmNetShareEdit& d) {
      QCOMPARE(Find<QLineEdit>(d, "EDName")->text(), QString("机房NAS"));
      // The stored password is not put into the field, so an empty field on saving has to mean
      // "unchanged".
      QCOMPARE(Find<QLineEdit>(d, "EDPass")->text(), QString());
      Type(d, "EDName", "备用");
      Click(d, "BTOK");
      // The name is already taken by the other share. The dialog must stay open with the typed
      // text, so the user can correct it, as the next steps do.
      QCOMPARE(boxes.shown.last(), QString("网络共享修失败"));
      QVERIFY(d.isVisible());
      QCOMPARE(Find<QLineEdit>(d, "EDName")->text(), QString("备用"));
      // Tested as typed with the stored password.
      QCOMPARE(Tested(d.Tester(), [&] { Click(d, "BtnTestConnect"); }, boxes), QString("测试连接成功！"));
      Type(d, "EDName", "机房NAS-2");
      Click(d, "BTOK");
    });
    Click(page, "BtnNetShareSave");
    QCOMPARE(boxes.shown.last(), QString("网络共享修改成功"));
    QCOMPARE(Row(list, 1)[0], QString("机房NAS-2"));
    // Id 1 is the first share made in this store. Its password must have survived a change that
    // was saved with the field empty.
    auto kept = models::NetShare::Detail(1);
    QVERIFY(kept.ok());
    QCOMPARE(kept->Pass, std::string(testsupport::SmbServer::kPassword));

    // The page's test uses the stored record of the row.
    Select(list, 1);
    QCOMPARE(Tested(page.Tester(), [&] { Click(page, "BtnNetShareTestConnect"); }, boxes), QString("测试连接成功！"));
    QVERIFY(testsupport::SaveScreenshot(w_.get(), "settings_netshare_list"));

    // Delete: Cancel keeps it, OK removes the row that is selected.
    Select(list, 0);
    // No answer is queued here, and the scripted box then counts as Cancel: the question is
    // recorded and both rows stay.
    Click(page, "BtnNetShareDel");
    QCOMPARE(boxes.asked.last(), QString("确定删除选中的共享网络信息吗?"));
    QCOMPARE(list->topLevelItemCount(), 2);
    boxes.answers = {true};
    Click(page, "BtnNetShareDel");
    QCOMPARE(boxes.shown.last(), QString("删除成功！"));
    QCOMPARE(list->topLevelItemCount(), 1);
    // Row 0 held "备用", so its removal moves the renamed share from row 1 up to row 0.
    QCOMPARE(Row(list, 0)[0], QString("机房NAS-2"));
  }

  // Each refused row fills in more fields than the one before and names the first one still
  // missing. "no address" also lacks user and password, yet only the address is reported, which
  // fixes the order of the checks.
  void ftpDialogChecksInOrder_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("anonymous");
    QTest::addColumn<QString>("message");
    // The name is a single space, so a name of blanks must count as missing.
    QTest::newRow("no name") << " " << "" << "" << "" << false << "填写Ftp名字";
    QTest::newRow("no address") << "备份机" << "" << "" << "" << false << "填写IP地址";
    QTest::newRow("no user") << "备份机" << "127.0.0.1" << "" << "pw" << false << "填写用户";
    QTest::newRow("no password") << "备份机" << "127.0.0.1" << "u" << "" << false << "填写密码";
    // With the anonymous box ticked, empty user and password pass the checks that refuse the two
    // rows above.
    QTest::newRow("anonymous") << "备份机" << "127.0.0.1" << "" << "" << true << "新建Ftp信息成功";
    QTest::newRow("complete") << "备份机" << "127.0.0.1" << "u" << "pw" << false << "新建Ftp信息成功";
  }
  // Presses both the test and the OK button, since both must apply the same checks. The expected
  // text also tells the cases apart: one starting with "新建" means the record is accepted.
  void ftpDialogChecksInOrder() {
    QFETCH(QString, name);
    QFETCH(QString, ip);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, anonymous);
    QFETCH(QString, message);
    ShowTab("TabSetFtp");
    auto& page = *Find<forms::TFtpPage>(*w_, "TFtpPage");
    testsupport::ScriptedBoxes boxes;
    testsupport::OnNextDialog<forms::TFmFtpEdit>([&](forms::TFmFtpEdit& d) {
      QCOMPARE(Find<QSpinBox>(d, "SPEDFtpPort")->value(), 21);
      Type(d, "EdFtpName", name);
      Type(d, "EDFtpIP", ip);
      Type(d, "EdFtpUser", user);
      Type(d, "EdFtpPassw", password);
      Find<QCheckBox>(d, "CheckBAnonymous")->setChecked(anonymous);
      Click(d, "BtnTestConnect");
      // Complete input starts a real connection attempt, whose result is not awaited here; only
      // the refusals have a message that is known at once.
      if (!message.startsWith("新建")) QCOMPARE(boxes.shown.last(), message);
      Click(d, "BTOK");
      // A refused dialog stays open and would keep the click on BtnFtpAppend from returning, so it
      // is closed by hand. An accepted one has already closed itself.
      if (d.isVisible()) d.reject();
    });
    Click(page, "BtnFtpAppend");
    QCOMPARE(boxes.shown.last(), message);
    auto all = models::Ftp().List({});
    QVERIFY(all.ok());
    // The four refused rows must store nothing and the two accepted ones exactly one record.
    QCOMPARE(all->size(), size_t{message.startsWith("新建") ? 1u : 0u});
    if (anonymous) QCOMPARE(all->at(0).Anonymous, 1);
  }

  // mode configures the server, while type and transfer are the values chosen in the dialog and
  // stored; the first two must agree or no login succeeds. They travel as int and are cast back
  // where the server is started. Active transfer is tried with the plain server only.
  void ftpServersInEveryMode_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("transfer");
    QTest::newRow("plain") << int(testsupport::FtpMode::kPlain) << int(models::FtpPlain) << int(models::FtpPassive);
    QTest::newRow("plain active") << int(testsupport::FtpMode::kPlain) << int(models::FtpPlain) << int(models::FtpActive);
    QTest::newRow("implicit tls") << int(testsupport::FtpMode::kImplicitTls) << int(models::FtpImplicitTLS)
                                  << int(models::FtpPassive);
    QTest::newRow("explicit tls") << int(testsupport::FtpMode::kExplicitTls) << int(models::FtpExplicitTLS)
                                  << int(models::FtpPassive);
  }
  // Runs once per row of the data function: a refused and an accepted test in the dialog,
  // creation, the detail panel, a change without password, a test from the page, and deletion.
  void ftpServersInEveryMode() {
    QFETCH(int, mode);
    QFETCH(int, type);
    QFETCH(int, transfer);
    testsupport::FtpServer server;
    const std::string started = server.Start(static_cast<testsupport::FtpMode>(mode));
    QVERIFY2(started.empty(), started.c_str());
    setting::Setting s;
    // The TLS rows need the test server's own CA to be trusted. The window is already open at this
    // point, so the setting has to be picked up when a connection is made.
    s.TrustedCAFile = server.ca_file();
    app::SetSetting(s);
    // This is the folder the dialog's path field names as "/backups".
    server.MakeFolder("backups");
    ShowTab("TabSetFtp");
    auto& page = *Find<forms::TFtpPage>(*w_, "TFtpPage");
    auto* list = Find<QTreeWidget>(page, "ListViewFtp");
    testsupport::ScriptedBoxes boxes;
    // Fills the whole form, so the two calls below differ in the password alone and a changed
    // outcome can come from nothing else.
    const auto fill = [&](forms::TFmFtpEdit& d, const char* password) {
      auto* types = Find<QComboBox>(d, "CBFtpConnectType");
      // The entry is looked up by its stored value and not by position, so the order of the list
      // may change without breaking the test.
      types->setCurrentIndex(types->findData(type));
      auto* modes = Find<QComboBox>(d, "CBFtpTransferMode");
      modes->setCurrentIndex(modes->findData(transfer));
      Type(d, "EdFtpName", "备份机");
      Type(d, "EDFtpIP", "127.0.0.1");
      Find<QSpinBox>(d, "SPEDFtpPort")->setValue(server.port());
      Type(d, "EDFtpPath", "/backups");
      Type(d, "EdFtpUser", testsupport::FtpServer::kUser);
      Type(d, "EdFtpPassw", password);
      Find<QSpinBox>(d, "SPEDFtpTimeout")->setValue(20);
    };
    testsupport::OnNextDialog<forms::TFmFtpEdit>([&](forms::TFmFtpEdit& d) {
      QCOMPARE(d.windowTitle(), QString("新建Ftp信息"));
      QCOMPARE(d.size(), QSize(633, 277));
      fill(d, "wrong");
      const QString refused = Tested(d.Tester(), [&] { Click(d, "BtnTestConnect"); }, boxes);
      QVERIFY2(refused.contains("refused"), qPrintable(refused));
      QVERIFY(boxes.LastWarned());
      fill(d, testsupport::FtpServer::kPassword);
      QCOMPARE(Tested(d.Tester(), [&] { Click(d, "BtnTestConnect"); }, boxes), QString("测试连接成功！"));
      QVERIFY(testsupport::SaveScreenshot(&d, "ftpedit_new"));
      Click(d, "BTOK");
    });
    Click(page, "BtnFtpAppend");
    QCOMPARE(boxes.shown.last(), QString("新建Ftp信息成功"));
    QCOMPARE(list->topLevelItemCount(), 1);
    // Only the first three columns are compared; Row also returns the hidden columns 3 to 5.
    QCOMPARE(Row(list, 0).mid(0, 3), QStringList({"备份机", "127.0.0.1", QString::number(server.port())}));
    auto stored = models::Ftp::Detail(1);
    QVERIFY(stored.ok());
    // The timeout and transfer mode have no visible column, so they are checked in the stored
    // record.
    QCOMPARE(stored->Timeout, 20);
    QCOMPARE(stored->TransferMode, transfer);

    // The detail panel shows the selected row; FtpInit clears it.
    Select(list, 0);
    // Nothing but the selection has happened since the list was filled, so the panel has to follow
    // the selected row by itself.
    QCOMPARE(Find<QLineEdit>(page, "EdFtpName")->text(), QString("备份机"));
    QCOMPARE(Find<QLineEdit>(page, "EDFtpPath")->text(), QString("/backups"));
    QCOMPARE(Find<QComboBox>(page, "CBFtpConnectType")->currentData().toInt(), type);
    QCOMPARE(Find<QSpinBox>(page, "SPEDFtpPort")->value(), server.port());

    // A change without the password keeps it: the page's test still logs in.
    testsupport::OnNextDialog<forms::TFmFtpEdit>([&](forms::TFmFtpEdit& d) {
      QCOMPARE(d.windowTitle(), QString("修改Ftp信息"));
      // Unlike the share dialog, this one offers no test while changing a record; the saved record
      // is tested from the page instead. isHidden checks that the button itself was hidden.
      QVERIFY(Find<QPushButton>(d, "BtnTestConnect")->isHidden());
      QCOMPARE(Find<QLineEdit>(d, "EdFtpPassw")->text(), QString());
      QCOMPARE(Find<QLineEdit>(d, "EdFtpPassw")->placeholderText(), QString("除非要修改密码，否则为空即可!"));
      QCOMPARE(Find<QComboBox>(d, "CBFtpTransferMode")->currentData().toInt(), transfer);
      QVERIFY(testsupport::SaveScreenshot(&d, "ftpedit_change"));
      Type(d, "EdFtpName", "备份机-主");
      Click(d, "BTOK");
    });
    Click(page, "BtnFtpSave");
    QCOMPARE(boxes.shown.last(), QString("Ftp信息修改成功"));
    // Saving empties the detail panel, so the row is selected again before the page's test, which
    // works on a selected row.
    QCOMPARE(Find<QLineEdit>(page, "EdFtpName")->text(), QString());
    Select(list, 0);
    QCOMPARE(Tested(page.Tester(), [&] { Click(page, "BtnFtpTestConnect1"); }, boxes), QString("测试连接成功！"));
    QVERIFY(testsupport::SaveScreenshot(w_.get(), "settings_ftp_list"));

    boxes.answers = {true};
    Click(page, "BtnFtpDel");
    QCOMPARE(boxes.asked.last(), QString("确定删除选中的Ftp信息吗?"));
    QCOMPARE(boxes.shown.last(), QString("删除成功！"));
    QCOMPARE(list->topLevelItemCount(), 0);
    // The list is empty now, so the button must ask for a row instead of testing the record just
    // deleted.
    Click(page, "BtnFtpTestConnect1");
    QCOMPARE(boxes.shown.last(), QString("请先选中一条Ftp信息!"));
  }

  // The list shows a fixed text in place of both keys and the dialog opens with empty key fields,
  // while tests and changes must still work with the stored keys.
  void qiniuSpacesNeverShowKeys() {
    testsupport::QiniuServer server;
    const std::string started = server.Start();
    QVERIFY2(started.empty(), started.c_str());
    setting::Setting s;
    s.TrustedCAFile = server.ca_file();
    s.QiniuUcHost = server.url();
    // The upload and listing hosts point to a local port where no server is started. The
    // connection test can pass only if it gets by with QiniuUcHost alone.
    s.QiniuUpHost = "https://127.0.0.1:1";
    s.QiniuRsfHost = "https://127.0.0.1:1";
    app::SetSetting(s);
    ShowTab("TabSetZiYouCloud");
    auto& page = *Find<forms::TQiNiuPage>(*w_, "TQiNiuPage");
    auto* list = Find<QTreeWidget>(page, "ListViewQiniu");
    testsupport::ScriptedBoxes boxes;
    testsupport::OnNextDialog<forms::TFmQiNiuEdit>([&](forms::TFmQiNiuEdit& d) {
      QCOMPARE(d.windowTitle(), QString("新建七牛云信息"));
      QCOMPARE(Find<QLineEdit>(d, "EDName")->placeholderText(), QString("自定义名称"));
      Type(d, "EDName", "七牛备份");
      // The blanks around the bucket name, and the one after the secret key below, must not make
      // the connection test fail, as they easily come along when text is pasted.
      Type(d, "EDSpaceName", QString(" ") + testsupport::QiniuServer::kBucket + " ");
      Type(d, "EDAccessKey", testsupport::QiniuServer::kAccessKey);
      Type(d, "EDSecretKey", "wrong-secret");
      const QString refused = Tested(d.Tester(), [&] { Click(d, "BtnQiNiuTestConnect"); }, boxes);
      QVERIFY2(refused != "测试连接成功！", qPrintable(refused));
      QVERIFY(boxes.LastWarned());
      Type(d, "EDSecretKey", QString(testsupport::QiniuServer::kSecretKey) + " ");
      QCOMPARE(Tested(d.Tester(), [&] { Click(d, "BtnQiNiuTestConnect"); }, boxes), QString("测试连接成功！"));
      QVERIFY(testsupport::SaveScreenshot(&d, "qiniuedit"));
      // Both fields are typed again without blanks before saving, so the stored values compared
      // later do not depend on any trimming.
      Type(d, "EDSpaceName", testsupport::QiniuServer::kBucket);
      Type(d, "EDSecretKey", testsupport::QiniuServer::kSecretKey);
      Click(d, "BTOK");
    });
    Click(page, "BtnQiNiuAppend");
    QCOMPARE(boxes.shown.last(), QString("新建七牛云信息成功"));
    QCOMPARE(Row(list, 0), QStringList({"七牛备份", testsupport::QiniuServer::kBucket, "隐藏不显示", "隐藏不显示"}));

    // A change with empty keys keeps the stored ones: the page's test passes with them.
    Select(list, 0);
    testsupport::OnNextDialog<forms::TFmQiNiuEdit>([&](forms::TFmQiNiuEdit& d) {
      QCOMPARE(Find<QLineEdit>(d, "EDAccessKey")->text(), QString());
      QCOMPARE(Find<QLineEdit>(d, "EDSecretKey")->text(), QString());
      Type(d, "EDName", "七牛-主");
      Click(d, "BTOK");
    });
    Click(page, "BtnQiNiuSave");
    QCOMPARE(boxes.shown.last(), QString("七牛云信息修改成功"));
    Select(list, 0);
    QCOMPARE(Tested(page.Tester(), [&] { Click(page, "BtnQiNiuTestConnect"); }, boxes), QString("测试连接成功！"));
    auto stored = models::QiNiu::Detail(1);
    QVERIFY(stored.ok());
    // Reads the secret from the store, since neither the list nor the dialog shows whether the
    // empty field has overwritten it.
    QCOMPARE(stored->SecretKey, std::string(testsupport::QiniuServer::kSecretKey));
    QVERIFY(testsupport::SaveScreenshot(w_.get(), "settings_qiniu_list"));

    // Undoes both things Select sets. With only one cleared, a page that reads the other would
    // still find a row.
    list->clearSelection();
    list->setCurrentItem(nullptr);
    Click(page, "BtnQiNiuSave");
    Click(page, "BtnQiNiuDel");
    Click(page, "BtnQiNiuTestConnect");
    // Earlier messages are still in the list, so only the newest three are compared, in click
    // order: change, delete, test.
    QCOMPARE(boxes.shown.mid(boxes.shown.size() - 3),
             QStringList({"请先选中一条七牛云信息", "请先选中一条七牛云信息", "请先选中一条七牛云信息!"}));
    Select(list, 0);
    boxes.answers = {true};
    Click(page, "BtnQiNiuDel");
    QCOMPARE(boxes.asked.last(), QString("确定删除选中的七牛云信息吗?"));
    QCOMPARE(boxes.shown.last(), QString("删除成功！"));
    QCOMPARE(list->topLevelItemCount(), 0);
  }
};

// Creates the application object and runs the private slots as tests. The moc file has to be
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(SettingsPagesTest)
#include "settingspages_test.moc"
