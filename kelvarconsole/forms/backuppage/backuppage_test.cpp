// The "备份文件" page and the restore dialog on a real store shared with a real engine process and a
// real MariaDB: a backup made by a real run of a task, listed on the page, restored from the page
// and from its run in the log under a new name, refused onto an existing database unless replaced,
// and cancelled.
#include <mysql.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>
#include <memory>

#include "internal/operations/mcservice/engine.h"
#include "internal/operations/mcservice/engineinfo.h"
#include "internal/operations/mcservice/instances.h"
#include "internal/operations/mcservice/restoreform.h"
#include "internal/operations/mcservice/storage.h"
#include "internal/operations/mcservice/tasks.h"
#include "internal/store/migration.h"
#include "internal/store/restore_tests.h"
#include "internal/store/store.h"
#include "internal/store/task_log.h"
#include "kelvarconsole/forms/mainform/mainform.h"
#include "kelvarconsole/forms/restoredialog/restoredialog.h"
#include "kelvarconsole/testing/offline_options.h"
#include "kelvarconsole/testing/screenshot.h"
#include "kelvarconsole/testing/scripted_boxes.h"
#include "kelvarconsole/testing/widgets.h"
#include "tests/engine_process.h"
#include "tests/free_port.h"
#include "tests/mariadb_server.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Find;

// The log case looks its run up by this text in the first column.
constexpr const char* kTaskName = "订单库每日备份";
// Saved only in the storage settings and never typed into the restore dialog, so a successful
// restore shows that the stored password was applied.
constexpr const char* kArchivePassword = "Zip-密码1";
constexpr int kRestoreWait = 120000;  // ms, for a backup run or a restore under the sanitizers

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// The cases share one engine, one store and one backup, and Qt Test runs the slots in declaration
// order. That order matters: the first case expects an empty "还原校验" cell, which the second case
// fills by recording tests for the same backup.
class BackupPageTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testsupport::EngineProcess> engine_;
  // Borrowed from MariaDbServer::Shared(), so it is not released here, and databases left by an
  // earlier run may still be on it; each case drops its own target first.
  testsupport::MariaDbServer* server_ = nullptr;
  std::string port_;
  int64_t instance_ = 0;
  int64_t backup_id_ = 0;
  std::vector<std::vector<std::string>> checksums_;  // of the source at backup time

  std::string Engine() const { return "127.0.0.1:" + port_; }

  // Gives each case a fresh main window on the engine's port. qFatal is used because QVERIFY
  // expands to a plain return, which a function with a result cannot contain.
  std::unique_ptr<forms::TMainForm> Open() {
    forms::MainFormOptions o = testsupport::OfflineOptions();
    o.engine_port = port_;
    auto w = std::make_unique<forms::TMainForm>(o);
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get())) qFatal("window not shown");
    return w;
  }
  // The restore dialog that the click opened; the earlier ones are gone once closed.
  static forms::TFmRestore* ClickForDialog(forms::TMainForm& w, QPushButton* button) {
    // findChild below returns the first match, so a closed dialog that is not yet destroyed could
    // be taken for the new one.
    if (!QTest::qWaitFor([&] { return w.findChildren<forms::TFmRestore*>().isEmpty(); })) qFatal("a dialog stays");
    QTest::mouseClick(button, Qt::LeftButton);
    // Null when the click opened no dialog; the callers verify the pointer before using it.
    auto* d = w.findChild<forms::TFmRestore*>();
    if (d && !QTest::qWaitForWindowExposed(d)) qFatal("dialog not shown");
    return d;
  }
  static void Close(forms::TFmRestore* d) { QTest::mouseClick(Find<QPushButton>(*d, "BtRestoreClose"), Qt::LeftButton); }

  // A failed query becomes a single one-cell row holding its message, which cannot equal a pair of
  // table checksums.
  std::vector<std::vector<std::string>> Checksums(const std::string& db) const {
    auto rows = server_->Query("CHECKSUM TABLE `" + db + "`.items, `" + db + "`.orders");
    if (!rows.ok()) return {{rows.message()}};
    // The server names each table with its database; cutting through the dot turns
    // "shop_restored.items" into "items", so source and copy can be compared directly.
    for (auto& r : *rows) r[0] = r[0].substr(r[0].find('.') + 1);
    return *rows;
  }
  bool Exists(const std::string& db) const {
    auto rows = server_->Query("SELECT 1 FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" + db + "'");
    return rows.ok() && !rows->empty();
  }
  // A failed or empty listing gives a default TaskLog, whose Id 0 the wait in initTestCase takes
  // as "no run logged yet".
  static models::TaskLog NewestRun(int64_t task) {
    auto logs = models::TaskLog().List({{"TaskId", task}});
    return logs.ok() && !logs->empty() ? logs->front() : models::TaskLog{};
  }

 private slots:
  // One real run for every case: password-protected 7z backups of two databases, one with two
  // tables, made by the engine running the task now.
  void initTestCase() {
    auto server = testsupport::MariaDbServer::Shared();
    QVERIFY2(server.ok(), server.message().c_str());
    server_ = *server;
    // The seq_1_to_N tables come from MariaDB's sequence engine, which supplies the rows without a
    // loop. Order 300 refers to item 300 % 300 + 1 = 1, so item stays within 1 to 300, and every
    // seventh order has an empty note because REPEAT gets 0.
    QVERIFY(server_->Exec("DROP DATABASE IF EXISTS shop; CREATE DATABASE shop CHARACTER SET utf8mb4;"
                          "CREATE TABLE shop.items (id INT PRIMARY KEY, name VARCHAR(64));"
                          "CREATE TABLE shop.orders (id INT PRIMARY KEY, item INT, note TEXT);"
                          "INSERT INTO shop.items SELECT seq, CONCAT('商品', seq) FROM shop.seq_1_to_300;"
                          "INSERT INTO shop.orders SELECT seq, seq % 300 + 1, REPEAT('备注 ', seq % 7) FROM shop.seq_1_to_2000;"
                          "DROP DATABASE IF EXISTS crm; CREATE DATABASE crm; CREATE TABLE crm.people (id INT PRIMARY KEY);"
                          "INSERT INTO crm.people VALUES (1), (2)")
                .ok());
    // One port goes both into the engine's configuration and, through Open(), into the window's
    // options, so the two meet.
    port_ = std::to_string(testsupport::FreePort());
    engine_ = std::make_unique<testsupport::EngineProcess>(
        "[default]\ninitial_admin_password=x1\n[server]\nip=127.0.0.1\nport=" + port_ + "\nisopenport=true\n");
    fs::create_directories(engine_->Path("dump/mysql"));
    // The system's MariaDB client programs are linked into the engine's directory under the names
    // used there, before the engine starts.
    fs::create_symlink("/usr/bin/mariadb-dump", engine_->Path("dump/mysql/morvikbak_mysqldump_8.0"));
    fs::create_symlink("/usr/bin/mariadb", engine_->Path("dump/mysql/morvikbak_mysql"));
    // This process opens the store inside the engine's own directory, so what the test saves
    // through mcservice and what the engine works on are the same data. Both migrations are done
    // before Start().
    QVERIFY(models::OpenStore(engine_->Dir() + "/" + models::kStoreFileName).ok());
    QVERIFY(models::CliMigration::Install().ok());
    QVERIFY(models::Migration::Install().ok());
    engine_->Start();
    // The version stays empty until the engine answers, so this wait keeps the later calls from
    // reaching a process that is still starting.
    QTRY_VERIFY_WITH_TIMEOUT(!mcservice::EngineVersion(Engine()).empty(), 60000);

    mcservice::StorepathForm storage;
    // Read first and then changed, so settings the test does not name keep their stored values.
    QVERIFY(mcservice::ReadStorageSettings(&storage).ok());
    storage.Path = engine_->Path("backups");
    storage.IsCompress = "1";
    storage.Compact = {1, 6, 1, 1, kArchivePassword, false};
    QVERIFY(mcservice::SaveStorageSettings(storage).ok());
    models::DHost h;
    h.Name = "订单库";
    h.Host = server_->host();
    h.Port = server_->port();
    h.User = server_->user();
    h.Password = server_->password();
    h.Databasetype = models::DbTypeMysql;
    h.Local = 2;
    h.Wmode = 2;
    auto instance = mcservice::SaveInstance(h);
    QVERIFY2(instance.ok(), instance.message().c_str());
    instance_ = *instance;
    mcservice::TaskForm f;
    f.Name = kTaskName;
    // The run under test comes from RunTaskNow below, not from this schedule.
    f.Spec = "0 30 02 * * ?";
    f.Protocol = models::TaskDataBase;
    f.TaskType = models::TaskExeBackup;
    f.DhostId = static_cast<int>(instance_);
    f.Timeout = 600;
    f.BakData.DBType = models::BakListedDatabases;
    f.BakData.DBnames = {"shop", "crm"};
    auto task = mcservice::StoreTask(f);
    QVERIFY2(task.ok(), task.message().c_str());
    // The engine is told of the stored task before it is asked to run it.
    QVERIFY(mcservice::TellEngine(Engine(), mcservice::TaskChange::kStored, *task).ok());
    QVERIFY(mcservice::RunTaskNow(Engine(), *task).ok());
    // Both conditions are needed: the Id check covers the time before the run is logged, the
    // status check the time until it ends.
    QTRY_VERIFY_WITH_TIMEOUT(NewestRun(*task).Id != 0 && NewestRun(*task).Status != models::TaskLogRunning, kRestoreWait);
    QVERIFY2(NewestRun(*task).Status == models::TaskLogFinish, NewestRun(*task).Result.c_str());
    // One run over two databases leaves one backup for each, and filtering by "shop" must leave
    // exactly one.
    QCOMPARE(models::ListBackups({*task, ""})->size(), 2u);
    auto backups = models::ListBackups({*task, "shop"});
    QVERIFY(backups.ok() && backups->size() == 1u);
    backup_id_ = backups->front().Id;
    // Taken after the run, yet valid for backup time, since nothing writes to shop between the
    // two.
    checksums_ = Checksums("shop");
  }
  void cleanupTestCase() { engine_.reset(); }

  // The page lists the run's backup; its dialog proposes the local copy, the backup's instance
  // and "shop_restored", and restores there with every table as at backup time.
  void pageListsTheBackupAndRestoresItUnderANewName() {
    // A copy left by an earlier run would make the engine refuse the target.
    QVERIFY(server_->Exec("DROP DATABASE IF EXISTS shop_restored").ok());
    auto w = Open();
    QTest::mouseClick(Find<QToolButton>(*w, "SPBNavigBackupFile"), Qt::LeftButton);
    auto* list = Find<QTreeWidget>(*w, "ListViewBackup");
    QCOMPARE(list->topLevelItemCount(), 2);
    QCOMPARE(Find<QLabel>(*w, "StaticTBackupTotal")->text(), QString("共2个备份"));
    testsupport::Choose(*w, "CBBackupDatabase", "shop");
    QCOMPARE(list->topLevelItemCount(), 1);
    QTreeWidgetItem* row = list->topLevelItem(0);
    const auto backup = models::FindBackup(backup_id_);
    QVERIFY(backup.ok());
    QCOMPARE(row->text(0), Q(backup->BackupTime));
    QCOMPARE(row->text(1), QString(kTaskName));
    QCOMPARE(row->text(2), QString("shop"));
    QCOMPARE(row->text(4), QString("本地"));
    QCOMPARE(row->text(5), QString());  // not tested yet
    QVERIFY2(row->text(6).endsWith(".7z"), qPrintable(row->text(6)));
    // Each box holds one entry more than its values: 1 task gives 2, 2 databases give 3.
    QCOMPARE(Find<QComboBox>(*w, "CBBackupTask")->count(), 2);
    QCOMPARE(Find<QComboBox>(*w, "CBBackupDatabase")->count(), 3);
    // Checked before the row is made current: without a selection there is nothing to restore.
    QVERIFY(!Find<QPushButton>(*w, "BtBackupRestore")->isEnabled());
    list->setCurrentItem(row);
    QVERIFY(testsupport::SaveScreenshot(w.get(), "backuppage_list"));

    // Collects the texts of message boxes and answers questions from a script, so the case does
    // not wait for a user.
    testsupport::ScriptedBoxes boxes;
    auto* d = ClickForDialog(*w, Find<QPushButton>(*w, "BtBackupRestore"));
    QVERIFY(d);
    QCOMPARE(Find<QComboBox>(*d, "CBRestoreCopy")->currentText(), QString("本地"));
    QCOMPARE(Find<QComboBox>(*d, "CBRestoreInstance")->currentText(), QString("订单库"));
    QCOMPARE(Find<QLineEdit>(*d, "EdRestoreDatabase")->text(), QString("shop_restored"));
    auto* password = Find<QLineEdit>(*d, "EdRestorePassword");
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QCOMPARE(password->placeholderText(), QString(mcservice::kStoredPasswordUsed));
    QVERIFY(!Find<QCheckBox>(*d, "CBRestoreReplace")->isChecked());
    QVERIFY(testsupport::SaveScreenshot(d, "restore_dialog"));

    // An empty name is refused before the engine is asked.
    Find<QLineEdit>(*d, "EdRestoreDatabase")->clear();
    QTest::mouseClick(Find<QPushButton>(*d, "BtRestoreStart"), Qt::LeftButton);
    QCOMPARE(boxes.shown, QStringList({"请填写还原到的数据库名"}));
    QVERIFY(boxes.LastWarned());
    // Run id 0 means that no restore was started for the refused form.
    QCOMPARE(d->RunId(), int64_t{0});

    Find<QLineEdit>(*d, "EdRestoreDatabase")->setText("shop_restored");
    // Created before the click, so that even a quick end is recorded.
    QSignalSpy ended(d, &forms::TFmRestore::restoreEnded);
    QTest::mouseClick(Find<QPushButton>(*d, "BtRestoreStart"), Qt::LeftButton);
    QVERIFY(ended.wait(kRestoreWait));
    QCOMPARE(ended[0][0].toBool(), true);
    // The last text is compared because the list still holds the warning about the empty name.
    QCOMPARE(boxes.shown.last(), QString("还原成功：已还原到数据库 shop_restored"));
    QVERIFY(!boxes.LastWarned());
    QCOMPARE(Find<QProgressBar>(*d, "ProgressRestore")->value(), Find<QProgressBar>(*d, "ProgressRestore")->maximum());
    QVERIFY(!Find<QPushButton>(*d, "BtRestoreCancel")->isVisible());
    QVERIFY(!Find<QPushButton>(*d, "BtRestoreStart")->isEnabled());
    QVERIFY(testsupport::SaveScreenshot(d, "restore_succeeded"));
    QCOMPARE(Checksums("shop_restored"), checksums_);
    // The source must come through unchanged as well, which shows that the restore wrote only to
    // the new name.
    QCOMPARE(Checksums("shop"), checksums_);
    Close(d);
  }

  // "还原校验" shows the backup's latest test, 通过 or 失败; a double-click shows its report, a
  // failed one with the warning icon.
  void restoreTestColumnAndItsReport() {
    // Stores a finished test the way a real one is stored, first begun and then completed with its
    // result. Only the row count found in orders varies; items always matches at 300.
    const auto record = [&](int64_t result, const std::string& message, int64_t found) {
      models::RestoreTest test;
      test.TaskId = models::FindBackup(backup_id_)->TaskId;
      test.BackupId = backup_id_;
      test.Database = "shop";
      test.Place = "local";
      test.Scratch = "shop_verify";
      // A fixed time lets the report's first line be matched literally. Both records carry it, so
      // the page cannot tell the later one by its start time.
      test.StartTime = "2026-12-18 04:00:00";
      test.ScratchDropped = 1;
      QVERIFY(models::BeginRestoreTest(&test).ok());
      test.Result = result;
      test.Message = message;
      test.Seconds = 3;
      // After the name come the rows at backup time, the rows after the restore and the table
      // check, as the report line for orders shows.
      test.Tables = {{0, 0, "items", 300, 300, "OK"}, {0, 0, "orders", 2000, found, "OK"}};
      QVERIFY(models::FinishRestoreTest(&test).ok());
    };
    record(models::RestoreTestPassed, "", 2000);
    auto w = Open();
    QTest::mouseClick(Find<QToolButton>(*w, "SPBNavigBackupFile"), Qt::LeftButton);
    testsupport::Choose(*w, "CBBackupDatabase", "shop");
    auto* list = Find<QTreeWidget>(*w, "ListViewBackup");
    QCOMPARE(list->headerItem()->text(5), QString("还原校验"));
    QCOMPARE(list->topLevelItem(0)->text(5), QString("通过"));

    record(models::RestoreTestFailed, "表 orders 行数不符：备份时 2000 行，还原后 1999 行", 1999);
    QTest::mouseClick(Find<QPushButton>(*w, "BtBackupRefresh"), Qt::LeftButton);
    // Fetched after the refresh, because reloading may replace the list's items and leave an older
    // pointer dangling.
    QTreeWidgetItem* row = list->topLevelItem(0);
    QCOMPARE(row->text(5), QString("失败"));
    list->setCurrentItem(row);
    QVERIFY(testsupport::SaveScreenshot(w.get(), "backuppage_restore_test"));
    testsupport::ScriptedBoxes boxes;
    // The signal is emitted directly, which spares the case from simulating a double-click at the
    // row's position.
    emit list->itemDoubleClicked(row, 5);
    QCOMPARE(boxes.shown.size(), 1);
    QVERIFY(boxes.LastWarned());
    const QString report = boxes.shown[0];
    QVERIFY2(report.contains("失败，2026-12-18 04:00:00"), qPrintable(report));
    // The table check is OK here although the test failed: the missing row, 1999 of 2000, is what
    // counts.
    QVERIFY2(report.contains("表 orders：备份时 2000 行，还原后 1999 行，检查 OK"), qPrintable(report));
    QVERIFY2(report.contains("原因：表 orders 行数不符"), qPrintable(report));
    // The report as the operator reads it, in a real box.
    QMessageBox shown(QMessageBox::Warning, "还原校验", report, QMessageBox::Ok, w.get());
    // show() returns at once, whereas exec() would block the case until someone closed the box.
    shown.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shown));
    QVERIFY(testsupport::SaveScreenshot(&shown, "backuppage_restore_test_report"));
  }

  // From the run in the log: a database that holds tables is refused (the engine's reason, with
  // the warning icon) and left alone; with "覆盖已有数据库", after the question naming it, replaced.
  void logRunRestoresRefusesAnExistingTargetAndReplacesItWhenAsked() {
    // The table mine does not occur in the backup, so its presence later tells the old contents
    // from the restored ones.
    QVERIFY(server_->Exec("DROP DATABASE IF EXISTS taken; CREATE DATABASE taken; CREATE TABLE taken.mine (a INT)").ok());
    auto w = Open();
    QTest::mouseClick(Find<QToolButton>(*w, "SPBNavigTaskLog"), Qt::LeftButton);
    auto* list = Find<QTreeWidget>(*w, "ListViewTaskLog");
    QTreeWidgetItem* run = nullptr;
    for (int i = 0; i < list->topLevelItemCount() && !run; ++i)
      if (list->topLevelItem(i)->text(0) == kTaskName) run = list->topLevelItem(i);
    QVERIFY(run);
    list->setCurrentItem(run);
    testsupport::ScriptedBoxes boxes;
    auto* d = ClickForDialog(*w, Find<QPushButton>(*w, "BtlogRestore"));
    QVERIFY(d);
    // The run made two backups: the user picks one, and the proposed name follows.
    auto* made = Find<QComboBox>(*d, "CBRestoreBackup");
    QCOMPARE(made->count(), 2);
    QVERIFY(made->isEnabled());
    // The space after the name keeps "shop" from matching a longer name that begins with it. The
    // order counts too: shop comes last and stays selected, and the checksums compared at the end
    // are those of shop.
    for (const char* db : {"crm", "shop"}) {
      int i = 0;
      while (i < made->count() && !made->itemText(i).startsWith(QString(db) + " ")) ++i;
      QVERIFY2(i < made->count(), db);
      made->setCurrentIndex(i);
      QCOMPARE(Find<QLineEdit>(*d, "EdRestoreDatabase")->text(), QString(db) + "_restored");
    }
    // Set after the loop, since choosing a backup overwrites the name field with its proposal.
    Find<QLineEdit>(*d, "EdRestoreDatabase")->setText("taken");

    QSignalSpy ended(d, &forms::TFmRestore::restoreEnded);
    QTest::mouseClick(Find<QPushButton>(*d, "BtRestoreStart"), Qt::LeftButton);
    QVERIFY(ended.wait(kRestoreWait));
    QCOMPARE(ended[0][0].toBool(), false);
    QVERIFY2(boxes.shown.last().startsWith("还原失败：目标数据库已存在：taken"), qPrintable(boxes.shown.last()));
    QVERIFY(boxes.LastWarned());
    QVERIFY(server_->Query("SELECT * FROM taken.mine").ok());
    // The form is offered again.
    QVERIFY(Find<QPushButton>(*d, "BtRestoreStart")->isEnabled());
    QVERIFY(testsupport::SaveScreenshot(d, "restore_refused"));

    // The question answered with Cancel starts nothing.
    Find<QCheckBox>(*d, "CBRestoreReplace")->setChecked(true);
    // No answer has been scripted yet, so the question is declined.
    QTest::mouseClick(Find<QPushButton>(*d, "BtRestoreStart"), Qt::LeftButton);
    QCOMPARE(boxes.asked, QStringList({Q(mcservice::ReplaceQuestion("订单库", "taken"))}));
    // Still the one end from the refused attempt: declining started no second restore.
    QCOMPARE(ended.size(), 1);
    boxes.answers = {true};
    QTest::mouseClick(Find<QPushButton>(*d, "BtRestoreStart"), Qt::LeftButton);
    QVERIFY(ended.wait(kRestoreWait));
    // The same dialog reports again, so the second attempt is at index 1.
    QCOMPARE(ended[1][0].toBool(), true);
    QCOMPARE(Checksums("taken"), checksums_);
    // The query must now fail: the database was replaced, not merged with its old tables.
    QVERIFY(!server_->Query("SELECT * FROM taken.mine").ok());
    Close(d);
  }

  // A restore held up by the server (a global read lock) shows its progress and is cancelled by
  // the button: it ends as cancelled and leaves no database.
  void cancelEndsARestoreUnderWay() {
    QVERIFY(server_->Exec("DROP DATABASE IF EXISTS held_up").ok());
    // A connection of its own, because a global read lock belongs to the session that took it and
    // lasts until that session unlocks or closes.
    MYSQL* lock = mysql_init(nullptr);
    QVERIFY(mysql_real_connect(lock, server_->host().c_str(), server_->user().c_str(), server_->password().c_str(),
                               nullptr, static_cast<unsigned>(server_->port()), nullptr, 0));
    // Other sessions can still read but their writes wait, so the restore stalls at a point where
    // it can be cancelled, however fast the machine is.
    QCOMPARE(mysql_query(lock, "FLUSH TABLES WITH READ LOCK"), 0);

    auto w = Open();
    QTest::mouseClick(Find<QToolButton>(*w, "SPBNavigBackupFile"), Qt::LeftButton);
    auto* list = Find<QTreeWidget>(*w, "ListViewBackup");
    list->setCurrentItem(list->topLevelItem(0));
    testsupport::ScriptedBoxes boxes;
    auto* d = ClickForDialog(*w, Find<QPushButton>(*w, "BtBackupRestore"));
    QVERIFY(d);
    Find<QLineEdit>(*d, "EdRestoreDatabase")->setText("held_up");
    QSignalSpy shown(d, &forms::TFmRestore::progressShown);
    QSignalSpy ended(d, &forms::TFmRestore::restoreEnded);
    QTest::mouseClick(Find<QPushButton>(*d, "BtRestoreStart"), Qt::LeftButton);
    QVERIFY(shown.wait(kRestoreWait));
    // Progress has arrived but no end, so the restore is truly under way when the button is
    // clicked.
    QVERIFY(ended.isEmpty());
    auto* cancel = Find<QPushButton>(*d, "BtRestoreCancel");
    QVERIFY(cancel->isVisible() && cancel->isEnabled());
    QVERIFY(testsupport::SaveScreenshot(d, "restore_in_progress"));

    QTest::mouseClick(cancel, Qt::LeftButton);
    auto* progress = Find<QLabel>(*d, "LbRestoreProgress");
    // The cancellation must show before the lock goes; released earlier, the restore might
    // complete first.
    QTRY_COMPARE_WITH_TIMEOUT(progress->text(), QString("正在取消…"), 30000);
    // Closing the session releases the lock, so statements waiting on the server can proceed and
    // the run can end.
    mysql_close(lock);
    // wait() only notices a new emission, so an end that has already been recorded must be
    // accepted first or the wait would run out.
    QVERIFY(ended.size() == 1 || ended.wait(kRestoreWait));
    QCOMPARE(ended[0][0].toBool(), false);
    QVERIFY2(boxes.shown.last().startsWith("还原已取消"), qPrintable(boxes.shown.last()));
    QVERIFY(boxes.LastWarned());
    QVERIFY(!Exists("held_up"));
    QVERIFY(testsupport::SaveScreenshot(d, "restore_cancelled"));
    Close(d);
  }
};

QTEST_MAIN(BackupPageTest)
#include "backuppage_test.moc"
