// The instance editor on a real store: the checks of "确定" in order, the authentication rule,
// saving (a refused save keeps the editor as typed, an edit keeps the stored password), "重置",
// and "测试连接" against real MariaDB and PostgreSQL servers off the GUI thread.
#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <unistd.h>

#include "internal/store/dhost.h"
#include "kelvarconsole/forms/common/conntest.h"
#include "kelvarconsole/forms/shiliform/shiliform.h"
#include "kelvarconsole/testing/casestore.h"
#include "kelvarconsole/testing/screenshot.h"
#include "kelvarconsole/testing/scripted_boxes.h"
#include "kelvarconsole/testing/widgets.h"
#include "tests/mariadb_server.h"
#include "tests/postgres_server.h"
#include "tests/silent_port.h"

namespace {

using testsupport::Find;

// Wraps the form for the tests and drives it through its child widgets by object name. It is
// filled by Init() and shown at once, because later checks on isVisible() would mean nothing for a
// window that was never shown.
struct Editor {
  explicit Editor(const models::DHost& h = {}, bool isNew = true) : w(isNew, h, nullptr) {
    w.Init();
    w.show();
  }
  template <class T>
  T* F(const char* name) {
    return Find<T>(w, name);
  }
  void Choose(const char* combo, const QString& text) { testsupport::Choose(w, combo, text); }
  void Type(const char* edit, const QString& text) { testsupport::Type(w, edit, text); }
  void Ok() { QTest::mouseClick(F<QToolButton>("SPBTOK"), Qt::LeftButton); }
  // Runs "测试连接" and returns the message it showed.
  QString Test(testsupport::ScriptedBoxes& boxes) {
    // The spy is connected before the click, but wait() counts only a signal that arrives while it
    // waits. The form therefore has to report the end through the event loop, not inside the click
    // itself.
    QSignalSpy done(w.Tester(), &forms::ConnectionTest::finished);
    QTest::mouseClick(F<QToolButton>("SPBTTest"), Qt::LeftButton);
    // QVERIFY returns without a value and cannot be used in a function that returns a QString.
    // qFatal ends the whole run instead of failing one test.
    if (!done.wait(60000)) qFatal("the test did not end");
    // boxes gathers messages over several runs in one test, so the newest one belongs to this run.
    return boxes.shown.last();
  }
  forms::TFmShiliForm w;
};

// Writes an instance to the store and returns the same record with its new id. Remark and Sqlpath
// are filled so that a later edit can be checked for losing them.
models::DHost Stored(const std::string& name) {
  models::DHost h;
  h.Name = name;
  h.Host = "db.example";
  h.Port = 3306;
  h.Databasetype = models::DbTypeMysql;
  h.User = "backup";
  h.Password = "stored-pw";
  h.Local = 2;
  h.Wmode = 2;
  h.Remark = "机房A";
  h.Sqlpath = "/srv/sql";
  auto id = h.Create();
  if (!id.ok()) qFatal("instance: %s", id.message().c_str());
  // Tests pass this id to Reread() after an edit, so the returned record has to carry it.
  h.Id = *id;
  return h;
}

// Reads the row back from the store, so a test compares what was saved and not what the fields
// show.
models::DHost Reread(int64_t id) {
  auto h = models::DHost::Detail(id);
  if (!h.ok()) qFatal("read back: %s", h.message().c_str());
  return *h;
}

}  // namespace

// Qt Test runs initTestCase() once and init() before each test function, and before each data row
// too. The tests count on that: checksInOrder() expects no row or one row in the store, which
// holds only if earlier rows are gone.
class ShiliFormTest : public QObject {
  Q_OBJECT

  std::string dir_;

 private slots:
  void initTestCase() {
    // The process id keeps runs that go on at the same time in separate folders. Removing the
    // folder first clears what an earlier process with the same id may have left.
    dir_ = (std::filesystem::temp_directory_path() / ("shiliform_" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(dir_);
  }
  void init() {
    testsupport::OpenCaseStore(dir_);
  }
  void cleanupTestCase() { std::filesystem::remove_all(dir_); }

  void opensWithTheListsAndTheRecord() {
    Editor fresh;
    QCOMPARE(fresh.w.windowTitle(), QString("实例"));
    QCOMPARE(fresh.w.size(), QSize(848, 609));
    QStringList types;
    // Text and item data are joined so that one comparison covers the order, the wording and the
    // type code behind each entry.
    for (int i = 0; i < fresh.F<QComboBox>("CBShiLiType")->count(); ++i)
      types << fresh.F<QComboBox>("CBShiLiType")->itemText(i) + "=" +
                   fresh.F<QComboBox>("CBShiLiType")->itemData(i).toString();
    QCOMPARE(types, QStringList({"请选择=0", "SQLSERVER=1", "MYSQL=2", "ORACAL=3", "PostgreSQL=4"}));
    QCOMPARE(fresh.F<QComboBox>("CBAuthentication")->currentText(), QString("请选择"));
    QCOMPARE(fresh.F<QComboBox>("CBConnectMode")->currentText(), QString());
    QCOMPARE(fresh.F<QComboBox>("CBConnectMode")->count(), 3);
    QCOMPARE(fresh.F<QLineEdit>("Edpass")->echoMode(), QLineEdit::Password);
    QCOMPARE(fresh.F<QSpinBox>("SpinEdit1")->maximum(), 100000);
    // isHidden() reads the button's own hidden flag, so the answer does not depend on whether its
    // parents are on screen.
    QVERIFY(fresh.F<QToolButton>("SPBTCancelTest")->isHidden());
    QVERIFY(testsupport::SaveScreenshot(&fresh.w, "shiliform_new"));

    models::DHost h = Stored("订单库");
    // These changes stay in memory and the stored row remains MySQL. The editor must therefore
    // show the record it was handed, for example 12 and 600 as time-outs, rather than read the row
    // again.
    h.Databasetype = models::DbTypeMssql;
    h.Wmode = 1;
    h.ConnectTimeout = 12;
    h.ExecTimeout = 600;
    Editor edit(h, false);
    QCOMPARE(edit.F<QLineEdit>("EDShiLiname")->text(), QString("订单库"));
    QCOMPARE(edit.F<QComboBox>("CBShiLiType")->currentText(), QString("SQLSERVER"));
    QCOMPARE(edit.F<QComboBox>("CBConnectMode")->currentText(), QString("远程连接"));
    QCOMPARE(edit.F<QComboBox>("CBAuthentication")->currentText(), QString("windows身份证验证"));
    QCOMPARE(edit.F<QLineEdit>("EDHost")->text(), QString("db.example"));
    QCOMPARE(edit.F<QSpinBox>("SpinEdit1")->value(), 3306);
    QCOMPARE(edit.F<QLineEdit>("EdUser")->text(), QString("backup"));
    // The stored password is not put into the field. The placeholder says that leaving it empty
    // means no change.
    QCOMPARE(edit.F<QLineEdit>("Edpass")->text(), QString());
    QCOMPARE(edit.F<QLineEdit>("Edpass")->placeholderText(), QString("密码不显示,不修改密码不用填"));
    QCOMPARE(edit.F<QSpinBox>("SPEDConnectTimeout")->value(), 12);
    QCOMPARE(edit.F<QSpinBox>("SPEDEXETimeout")->value(), 600);
    // A Windows login has no user or password to type.
    QVERIFY(!edit.F<QLineEdit>("EdUser")->isEnabled());
    QVERIFY(!edit.F<QLineEdit>("Edpass")->isEnabled());
    QVERIFY(testsupport::SaveScreenshot(&edit.w, "shiliform_edit"));
    edit.F<QTabWidget>("PageControl1")->setCurrentIndex(1);
    QVERIFY(testsupport::SaveScreenshot(&edit.w, "shiliform_ext"));
  }

  // Each row names the one message that "确定" must show. The first row also lacks a type and an
  // authentication mode, yet expects only the name message, which fixes the name check as the
  // first. The third row has a name and a mode, so it stops at the type.
  void checksInOrder_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("auth");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("saved");
    QTest::newRow("empty name") << "" << "请选择" << "请选择" << "实例名称不能为空！" << false;
    // Three spaces count as an empty name, even with a valid type chosen.
    QTest::newRow("blank name") << "   " << "MYSQL" << "请选择" << "实例名称不能为空！" << false;
    QTest::newRow("no type") << "库" << "请选择" << "数据库身份验证模式" << "请选择数据库类型！" << false;
    QTest::newRow("sql server without auth") << "库" << "SQLSERVER" << "请选择" << "请选择sql验证方式" << false;
    // The same missing mode that stops SQL Server in the row above does not stop MySQL; the mode
    // is required for SQL Server only among the kinds tried here.
    QTest::newRow("mysql without auth") << "库" << "MYSQL" << "请选择" << "实例保存成功" << true;
    QTest::newRow("sql server login") << "库" << "SQLSERVER" << "数据库身份验证模式" << "实例保存成功" << true;
    QTest::newRow("postgres") << "库" << "PostgreSQL" << "请选择" << "实例保存成功" << true;
  }
  void checksInOrder() {
    QFETCH(QString, name);
    QFETCH(QString, type);
    QFETCH(QString, auth);
    QFETCH(QString, message);
    QFETCH(bool, saved);
    testsupport::ScriptedBoxes boxes;
    Editor e;
    e.Type("EDShiLiname", name);
    // setCurrentIndex() does not emit activated(), the signal of a user's choice. The lists are
    // set quietly here, and the message expected below is the one from "确定".
    e.F<QComboBox>("CBShiLiType")->setCurrentIndex(e.F<QComboBox>("CBShiLiType")->findText(type));
    e.F<QComboBox>("CBAuthentication")->setCurrentIndex(e.F<QComboBox>("CBAuthentication")->findText(auth));
    e.Type("EDHost", "127.0.0.1");
    e.Ok();
    // The whole list is compared, so a second box after the first failed check would fail the test
    // as well.
    QCOMPARE(boxes.shown, QStringList{message});
    QCOMPARE(e.w.result() == QDialog::Accepted, saved);
    QCOMPARE(e.w.isVisible(), !saved);
    auto all = models::DHost().List({});
    QVERIFY(all.ok());
    // A refused input must leave the store empty, and an accepted one must add exactly one row.
    QCOMPARE(all->size(), size_t{saved ? 1u : 0u});
    if (saved) {
      QCOMPARE(QString::fromStdString(all->at(0).Name), name);
      QCOMPARE(all->at(0).Databasetype, e.F<QComboBox>("CBShiLiType")->currentData().toInt());
    }
  }

  // Walks the authentication rule through a change of type. One box list spans all steps, so the
  // count at the end also proves that the later choices were silent.
  void authenticationRule() {
    testsupport::ScriptedBoxes boxes;
    Editor e;
    e.Choose("CBAuthentication", "windows身份证验证");
    QCOMPARE(boxes.shown, QStringList{"请选择数据库类型！"});
    // Without a type the Windows mode is refused with a message, and the user field stays open.
    QVERIFY(e.F<QLineEdit>("EdUser")->isEnabled());
    e.Choose("CBShiLiType", "SQLSERVER");
    e.Choose("CBAuthentication", "windows身份证验证");
    QVERIFY(!e.F<QLineEdit>("EdUser")->isEnabled());
    QVERIFY(!e.F<QLineEdit>("Edpass")->isEnabled());
    e.Choose("CBAuthentication", "数据库身份验证模式");
    QVERIFY(e.F<QLineEdit>("EdUser")->isEnabled());
    QVERIFY(e.F<QLineEdit>("Edpass")->isEnabled());
    e.Choose("CBAuthentication", "windows身份证验证");
    // Other kinds always log in with user and password.
    e.Choose("CBShiLiType", "MYSQL");
    QVERIFY(e.F<QLineEdit>("EdUser")->isEnabled());
    e.Choose("CBAuthentication", "windows身份证验证");
    QVERIFY(e.F<QLineEdit>("Edpass")->isEnabled());
    QCOMPARE(boxes.shown.size(), 1);
  }

  void anEditKeepsTheStoredPasswordAndWhatTheEditorDoesNotShow() {
    const models::DHost h = Stored("订单库");
    testsupport::ScriptedBoxes boxes;
    // The password field is left untouched in this editor, so the save meets an empty field and
    // must keep "stored-pw".
    Editor e(h, false);
    e.F<QSpinBox>("SpinEdit1")->setValue(3307);
    e.F<QSpinBox>("SPEDConnectTimeout")->setValue(8);
    e.F<QSpinBox>("SPEDEXETimeout")->setValue(900);
    e.Ok();
    QCOMPARE(boxes.shown, QStringList{"实例保存成功"});
    const models::DHost back = Reread(h.Id);
    QCOMPARE(back.Port, int64_t{3307});
    QCOMPARE(back.Password, std::string("stored-pw"));
    // The test sets neither of these through the editor. They survive only if the save carries
    // over the values of the record the editor was opened with.
    QCOMPARE(back.Remark, std::string("机房A"));
    QCOMPARE(back.Sqlpath, std::string("/srv/sql"));
    QCOMPARE(back.ConnectTimeout, 8);
    QCOMPARE(back.ExecTimeout, 900);

    // The opposite case: a password that is typed replaces the stored one.
    Editor again(back, false);
    again.Type("Edpass", "new-pw");
    again.Ok();
    QCOMPARE(Reread(h.Id).Password, std::string("new-pw"));
  }

  void aRefusedSaveKeepsEverythingAsTyped() {
    Stored("订单库");
    const models::DHost other = Stored("财务库");
    testsupport::ScriptedBoxes boxes;
    Editor e(other, false);
    // The name already belongs to the first stored instance, so renaming the second one to it
    // breaks the rule that names are unique.
    e.Type("EDShiLiname", "订单库");
    e.Type("EDHost", "10.1.2.3");
    e.Type("Edpass", "typed");
    e.F<QSpinBox>("SPEDConnectTimeout")->setValue(5);
    e.Ok();
    QCOMPARE(boxes.shown, QStringList{"实例名已存在,保存失败"});
    QVERIFY(e.w.isVisible());
    QCOMPARE(e.F<QLineEdit>("EDShiLiname")->text(), QString("订单库"));
    QCOMPARE(e.F<QLineEdit>("EDHost")->text(), QString("10.1.2.3"));
    QCOMPARE(e.F<QLineEdit>("Edpass")->text(), QString("typed"));
    QCOMPARE(e.F<QSpinBox>("SPEDConnectTimeout")->value(), 5);
    // The refusal must leave the row alone too, not just the fields: the store still has the old
    // name.
    QCOMPARE(Reread(other.Id).Name, std::string("财务库"));

    // "重置" brings back what the editor opened with.
    QTest::mouseClick(e.F<QToolButton>("SPBTReset"), Qt::LeftButton);
    QCOMPARE(e.F<QLineEdit>("EDShiLiname")->text(), QString("财务库"));
    QCOMPARE(e.F<QLineEdit>("EDHost")->text(), QString("db.example"));
    QCOMPARE(e.F<QLineEdit>("Edpass")->text(), QString());
    // Stored() sets no connect time-out, so the typed 5 goes back to 0.
    QCOMPARE(e.F<QSpinBox>("SPEDConnectTimeout")->value(), 0);
  }

  void testsTheTypedConnectionAgainstMariaDb() {
    auto server = testsupport::MariaDbServer::Shared();
    QVERIFY2(server.ok(), server.message().c_str());
    // The server is shared, so the statement must also work when the database is already there.
    // The success message is then expected to name it, which shows that the list came from this
    // server.
    QVERIFY((*server)->Exec("CREATE DATABASE IF NOT EXISTS shop_orders").ok());
    testsupport::ScriptedBoxes boxes;
    Editor e;
    e.Type("EDShiLiname", "本机");
    e.Choose("CBShiLiType", "MYSQL");
    e.Type("EDHost", QString::fromStdString((*server)->host()));
    e.F<QSpinBox>("SpinEdit1")->setValue((*server)->port());
    e.Type("EdUser", QString::fromStdString((*server)->user()));
    e.Type("Edpass", QString::fromStdString((*server)->password()));
    const QString ok = e.Test(boxes);
    QVERIFY2(ok.startsWith("测试连接成功！") && ok.contains("shop_orders") && ok.contains("mysql"), qPrintable(ok));
    // The end of a test gives the test button back and hides the cancel button, so another test
    // can follow in the same window.
    QVERIFY(e.F<QToolButton>("SPBTTest")->isEnabled());
    QVERIFY(e.F<QToolButton>("SPBTCancelTest")->isHidden());

    // Only the password changes, so the refusal can come from nothing else. "Access denied" is the
    // server's own wording, which the message has to pass on.
    e.Type("Edpass", "wrong");
    const QString refused = e.Test(boxes);
    QVERIFY2(refused.startsWith("测试连接失败：") && refused.contains("Access denied"), qPrintable(refused));

    // Saved, then edited without retyping the password: the stored one is used.
    e.Type("Edpass", QString::fromStdString((*server)->password()));
    e.Ok();
    auto all = models::DHost().List({});
    QVERIFY(all.ok() && all->size() == 1);
    Editor edit(all->at(0), false);
    QVERIFY(edit.Test(boxes).startsWith("测试连接成功！"));
  }

  void choosesTestsAndSavesAPostgresInstance() {
    auto server = testsupport::PostgresServer::Shared();
    QVERIFY2(server.ok(), server.message().c_str());
    testsupport::ScriptedBoxes boxes;
    Editor e;
    // With no type chosen yet the sslmode list is closed; choosing PostgreSQL below opens it.
    QVERIFY(!e.F<QComboBox>("CBSslMode")->isEnabled());
    e.Type("EDShiLiname", "报表库");
    e.Choose("CBShiLiType", "PostgreSQL");
    // Choosing the type on a new instance sets the port to 5432. The test server's own port is
    // typed after this, because choosing the type later could replace it.
    QCOMPARE(e.F<QSpinBox>("SpinEdit1")->value(), 5432);
    QVERIFY(e.F<QComboBox>("CBSslMode")->isEnabled());
    QStringList modes;
    for (int i = 0; i < e.F<QComboBox>("CBSslMode")->count(); ++i) modes << e.F<QComboBox>("CBSslMode")->itemText(i);
    QCOMPARE(modes, QStringList({"prefer", "require", "verify-full"}));
    QCOMPARE(e.F<QComboBox>("CBSslMode")->currentText(), QString("prefer"));
    e.Type("EDHost", QString::fromStdString((*server)->host()));
    e.F<QSpinBox>("SpinEdit1")->setValue((*server)->port());
    e.Type("EdUser", QString::fromStdString((*server)->user()));
    e.Type("Edpass", QString::fromStdString((*server)->password()));
    const QString ok = e.Test(boxes);
    QVERIFY2(ok.startsWith("测试连接成功！") && ok.contains("postgres"), qPrintable(ok));
    QVERIFY(testsupport::SaveScreenshot(&e.w, "shiliform_postgres"));
    // The test server offers no TLS: a required one is refused in the client library's words.
    e.Choose("CBSslMode", "require");
    const QString refused = e.Test(boxes);
    QVERIFY2(refused.startsWith("测试连接失败：") && refused.contains("server does not support SSL"), qPrintable(refused));

    // The last test was refused, and the save still goes through: a successful test is no
    // condition for saving.
    e.Ok();
    auto all = models::DHost().List({});
    QVERIFY(all.ok() && all->size() == 1);
    QCOMPARE(all->at(0).Databasetype, int{models::DbTypePostgres});
    QCOMPARE(all->at(0).Sslmode, std::string("require"));
    QCOMPARE(all->at(0).Port, int64_t{(*server)->port()});
    Editor edit(all->at(0), false);
    QCOMPARE(edit.F<QComboBox>("CBSslMode")->currentText(), QString("require"));
    // A port typed for another kind stays when the kind changes.
    edit.Choose("CBShiLiType", "MYSQL");
    QCOMPARE(edit.F<QSpinBox>("SpinEdit1")->value(), (*server)->port());
    QVERIFY(!edit.F<QComboBox>("CBSslMode")->isEnabled());
  }

  void aTestCanBeCancelled() {
    // A server that never answers keeps the client waiting.
    testsupport::SilentPort silent;
    testsupport::ScriptedBoxes boxes;
    Editor e;
    // No name is typed here. A connection test starts without one, while "确定" would refuse the
    // same fields.
    e.Choose("CBShiLiType", "MYSQL");
    e.Type("EDHost", "127.0.0.1");
    e.F<QSpinBox>("SpinEdit1")->setValue(silent.port());
    e.Type("EdUser", "nobody");
    QTest::mouseClick(e.F<QToolButton>("SPBTTest"), Qt::LeftButton);
    // The click returns while the client is still waiting for the server, so the running state can
    // be checked straight away. If the test ran on the GUI thread, the click would block here.
    QVERIFY(e.w.Tester()->Running());
    QVERIFY(!e.F<QToolButton>("SPBTTest")->isEnabled());
    QVERIFY(!e.F<QToolButton>("SPBTCancelTest")->isHidden());
    QCOMPARE(e.w.cursor().shape(), Qt::BusyCursor);
    QVERIFY(testsupport::SaveScreenshot(&e.w, "shiliform_testing"));
    QTest::mouseClick(e.F<QToolButton>("SPBTCancelTest"), Qt::LeftButton);
    // Cancelling takes effect within the click: the form is back in its idle state without waiting
    // for the event loop.
    QVERIFY(!e.w.Tester()->Running());
    QVERIFY(e.F<QToolButton>("SPBTTest")->isEnabled());
    QVERIFY(e.F<QToolButton>("SPBTCancelTest")->isHidden());
    QCOMPARE(e.w.cursor().shape(), Qt::ArrowCursor);
    // The user ended the test, so neither a success nor a failure is told.
    QVERIFY(boxes.shown.isEmpty());
  }
};

// QTEST_MAIN supplies main() with the application object that widgets need. The .moc file is
// included below because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(ShiliFormTest)
#include "shiliform_test.moc"
