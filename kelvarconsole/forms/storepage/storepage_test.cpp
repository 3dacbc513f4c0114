// The storage page on a real store beside a real engine process: the lists that follow the format
// and level, the password rules, the folder checks the engine answers (and the save when it cannot
// be asked), the backup switches, save and reload.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "internal/operations/mcservice/engineinfo.h"
#include "internal/store/settings.h"
#include "kelvarconsole/forms/storepage/storepage.h"
#include "kelvarconsole/testing/casestore.h"
#include "kelvarconsole/testing/screenshot.h"
#include "kelvarconsole/testing/scripted_boxes.h"
#include "kelvarconsole/testing/widgets.h"
#include "tests/engine_process.h"
#include "tests/free_port.h"

namespace {

using testsupport::Find;

// Returns the texts in list order, so comparing with a literal list checks the order and the
// number of entries as well as the wording.
QStringList Items(QComboBox* box) {
  QStringList out;
  for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
  return out;
}

// The engine every page asks about folders.
std::string g_engine;

// A storage page as a user meets it: loaded from the store, then shown. The default argument is
// evaluated at each construction, so Page p; picks up the address initTestCase put into g_engine.
// Constructing a second Page in a test stands for opening the page afresh.
struct Page {
  explicit Page(const std::string& engine = g_engine) : w(nullptr, engine) {
    w.resize(900, 560);
    w.getStoreInfo();
    w.show();
  }
  template <class T>
  T* F(const char* name) {
    return Find<T>(w, name);
  }
  void Choose(const char* combo, const QString& text) { testsupport::Choose(w, combo, text); }
  void Type(const char* edit, const QString& text) { testsupport::Type(w, edit, text); }
  // A real mouse click, so the save runs through the button's own signal rather than a direct
  // call.
  void Save() { QTest::mouseClick(F<QToolButton>("SPBStoreOK"), Qt::LeftButton); }
  forms::TStorePage w;
};

// Reads the settings back from the store and not from the page. QVERIFY cannot be used here,
// because it returns without a value; qFatal ends the run with the store's message instead of
// dereferencing a failed result.
models::Compact StoredCompact() {
  auto c = models::GSetting::GetCompact();
  if (!c.ok()) qFatal("compact: %s", c.message().c_str());
  return *c;
}

}  // namespace

// One engine process serves the whole class, while the store and the folder name are set again for
// each case. A case therefore starts from the defaults and must not count on what an earlier one
// saved.
class StorePageTest : public QObject {
  Q_OBJECT

  std::string dir_;
  std::string folder_;  // this case's backup folder
  std::unique_ptr<testsupport::EngineProcess> engine_;

 private slots:
  void initTestCase() {
    // The process id in the name keeps test runs going on at the same time apart; a directory left
    // under the same id is removed first.
    dir_ = (std::filesystem::temp_directory_path() / ("storepage_" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(dir_);
    const std::string port = std::to_string(testsupport::FreePort());
    engine_ = std::make_unique<testsupport::EngineProcess>(
        "[default]\ninitial_admin_password=x1\n[server]\nip=127.0.0.1\nport=" + port + "\nisopenport=true\n");
    engine_->Start();
    g_engine = "127.0.0.1:" + port;
    // Polls until the engine answers with a version, for at most 60 seconds. Without the wait the
    // first folder question could reach an engine that is not listening yet.
    QTRY_VERIFY_WITH_TIMEOUT(!mcservice::EngineVersion(g_engine).empty(), 60000);
  }
  // Qt Test calls this before each test function and again before each data row. The folder is
  // only named here, not created, so a test can tell whether a save made it.
  void init() {
    folder_ = testsupport::OpenCaseStore(dir_) + "/备份";
  }
  void cleanupTestCase() {
    engine_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Checks the page on an untouched store: the lists for 7Z, the password fields locked by the
  // no-password box, and the texts that explain level and free space.
  void opensWithTheDefaultsAndAnEmptyFolderAsTheDefaultFolder() {
    Page p;
    QCOMPARE(p.F<QLineEdit>("EDStorePath")->text(), QString("/var/backups/morvik"));
    QCOMPARE(Items(p.F<QComboBox>("CbCompressFormat")), QStringList({"7Z", "ZIP"}));
    QCOMPARE(Items(p.F<QComboBox>("CbCompressLevel")),
             QStringList({"0-仅存储", "1-急速压缩", "3-快速压缩", "5-标准压缩", "7-最大压缩", "9-极限压缩"}));
    QCOMPARE(Items(p.F<QComboBox>("CbCompressMethod")), QStringList({"LZMA2", "LZMA", "PPMd", "BZip2"}));
    QCOMPARE(Items(p.F<QComboBox>("CbCompressencrySuanfa")), QStringList({"AES256"}));
    // A new store has compression off and no password.
    QVERIFY(!p.F<QCheckBox>("CheckBCompress")->isChecked());
    QVERIFY(p.F<QCheckBox>("CheckBSetNullpasw")->isChecked());
    QVERIFY(!p.F<QLineEdit>("EdCompresspwd")->isEnabled());
    QVERIFY(!p.F<QLineEdit>("EdCompresspwd2")->isEnabled());
    QCOMPARE(p.F<QLineEdit>("EdCompresspwd")->echoMode(), QLineEdit::Password);
    QVERIFY(p.F<QLabel>("LbFreeSpace")->text().startsWith("可用空间："));
    // A new store's own settings: the default folder is stored, level 5, each backup checked and
    // no plain file kept beside its archive; the page says what the slow levels cost.
    QCOMPARE(models::GSetting::StorePath().value_or("?"), std::string("/var/backups/morvik"));
    QCOMPARE(p.F<QComboBox>("CbCompressLevel")->currentText(), QString("5-标准压缩"));
    QVERIFY(p.F<QLabel>("LbLevelCost")->text().contains("9-极限压缩"));
    QCOMPARE(p.F<QComboBox>("CbCompressLevel")->toolTip(), p.F<QLabel>("LbLevelCost")->text());
    QVERIFY(p.F<QCheckBox>("CheckBVerify")->isChecked());
    QCOMPARE(p.F<QCheckBox>("CheckBVerify")->text(), QString("备份后校验"));
    QVERIFY(!p.F<QCheckBox>("CheckBKeepPlain")->isChecked());
    QCOMPARE(p.F<QCheckBox>("CheckBKeepPlain")->text(), QString("保留未压缩的备份文件"));
    QVERIFY(testsupport::SaveScreenshot(&p.w, "storepage"));
  }

  // Compression stored while it was off: the page shows those settings, so turning it on and
  // saving keeps them rather than the page's defaults.
  void turningCompressionOnKeepsTheStoredSettings() {
    // Compression is switched off first, so the settings stored next belong to a store that is not
    // using them.
    QVERIFY(models::GSetting::UpdateIsCompress("0").ok());
    // The stored numbers are not the ones in the labels. Level 8 is shown as "7-最大压缩", one above
    // the label's digit; method 3 and encryption 2 are one-based places in the ZIP lists, giving
    // BZip2 and AES256.
    QVERIFY(models::GSetting::UpdateCompact(R"({"cpttype":2,"cptlevel":8,"cptmethod":3,"encsuanfa":2,"pasd":""})").ok());
    Page p;
    QVERIFY(!p.F<QCheckBox>("CheckBCompress")->isChecked());
    QCOMPARE(p.F<QComboBox>("CbCompressFormat")->currentText(), QString("ZIP"));
    QCOMPARE(p.F<QComboBox>("CbCompressLevel")->currentText(), QString("7-最大压缩"));
    QCOMPARE(p.F<QComboBox>("CbCompressMethod")->currentText(), QString("BZip2"));
    QCOMPARE(p.F<QComboBox>("CbCompressencrySuanfa")->currentText(), QString("AES256"));
    // Saving puts the folder to the engine, so a folder of this case replaces the default, which
    // lies outside the test's own directory.
    p.Type("EDStorePath", QString::fromStdString(folder_));
    p.F<QCheckBox>("CheckBCompress")->setChecked(true);
    QVERIFY(testsupport::SaveScreenshot(&p.w, "storepage_stored_compression"));
    // Has to exist before the save, since the boxes the save raises are read from its shown list.
    testsupport::ScriptedBoxes boxes;
    p.Save();
    // Comparing the whole list also proves that no second box followed, such as the warning that
    // the engine could not be asked.
    QCOMPARE(boxes.shown, QStringList{"保存成功！"});
    const auto c = StoredCompact();
    QCOMPARE(c.CptType, 2);
    QCOMPARE(c.CptLevel, 8);
    QCOMPARE(c.Cptmethod, 3);
    QCOMPARE(c.EncSuanfa, 2);
    QCOMPARE(models::GSetting::IsCompress().value_or("?"), std::string("1"));
  }

  // Both switches are set to the opposite of a new store's values, so a save that ignored them
  // would be noticed.
  void theBackupSwitchesAreSavedAndShown() {
    Page p;
    p.Type("EDStorePath", QString::fromStdString(folder_));
    p.F<QCheckBox>("CheckBVerify")->setChecked(false);
    p.F<QCheckBox>("CheckBKeepPlain")->setChecked(true);
    testsupport::ScriptedBoxes boxes;
    p.Save();
    QCOMPARE(boxes.shown, QStringList{"保存成功！"});
    QCOMPARE(models::GSetting::IsVerify().value_or("?"), std::string("0"));
    QCOMPARE(models::GSetting::KeepPlain().value_or("?"), std::string("1"));
    // A second page can know the values only from the store. Switching both back from there proves
    // that each is written in both directions, 0 to 1 as well as 1 to 0.
    Page again;
    QVERIFY(!again.F<QCheckBox>("CheckBVerify")->isChecked());
    QVERIFY(again.F<QCheckBox>("CheckBKeepPlain")->isChecked());
    again.F<QCheckBox>("CheckBVerify")->setChecked(true);
    again.F<QCheckBox>("CheckBKeepPlain")->setChecked(false);
    again.Save();
    QCOMPARE(models::GSetting::IsVerify().value_or("?"), std::string("1"));
    QCOMPARE(models::GSetting::KeepPlain().value_or("?"), std::string("0"));
  }

  // No engine to ask: the page never creates the folder itself, says that it could not ask, and
  // saves.
  void anEngineThatCannotBeAskedIsWarnedOfAndTheFolderSaved() {
    // A port just found free has nothing listening on it, so the question about the folder fails
    // while the store still works.
    Page p("127.0.0.1:" + std::to_string(testsupport::FreePort()));
    p.Type("EDStorePath", QString::fromStdString(folder_ + "/新"));
    testsupport::ScriptedBoxes boxes;
    p.Save();
    // The order matters: the save is reported first and the warning follows, so the unanswered
    // question does not hold the save back.
    QCOMPARE(boxes.shown.size(), 2);
    QCOMPARE(boxes.shown[0], QString("保存成功！"));
    QVERIFY2(boxes.shown[1].startsWith("设置已保存，但没能询问备份引擎"), qPrintable(boxes.shown[1]));
    QVERIFY2(boxes.shown[1].contains(QString::fromStdString(folder_ + "/新")), qPrintable(boxes.shown[1]));
    // With no engine reachable, only the page itself could have made the folder.
    QVERIFY(!std::filesystem::exists(folder_ + "/新"));
    QCOMPARE(models::GSetting::StorePath().value_or("?"), folder_ + "/新");
  }

  // Walks one page through ZIP, store-only, a save and its reload, then another level and 7Z. Each
  // step starts from the state the last one left, so the steps cannot be reordered freely.
  void theListsFollowTheFormatAndTheLevel() {
    Page p;
    p.Choose("CbCompressFormat", "ZIP");
    QCOMPARE(Items(p.F<QComboBox>("CbCompressencrySuanfa")), QStringList({"Crypto", "AES256"}));
    QCOMPARE(Items(p.F<QComboBox>("CbCompressMethod")), QStringList({"Deflate", "Deflate64", "BZip2", "LZMA", "PPMd"}));
    QCOMPARE(p.F<QComboBox>("CbCompressMethod")->currentText(), QString("Deflate"));
    QCOMPARE(p.F<QComboBox>("CbCompressLevel")->currentText(), QString("5-标准压缩"));
    // A method other than the first is picked on purpose: when store-only empties the box, the
    // change cannot be mistaken for a default.
    p.Choose("CbCompressMethod", "BZip2");
    p.Choose("CbCompressLevel", "0-仅存储");
    QCOMPARE(p.F<QComboBox>("CbCompressMethod")->currentIndex(), -1);
    QVERIFY(!p.F<QComboBox>("CbCompressMethod")->isEnabled());

    // Store-only sends level 1 and method 0 whatever method was shown.
    p.Type("EDStorePath", QString::fromStdString(folder_));
    p.F<QCheckBox>("CheckBCompress")->setChecked(true);
    testsupport::ScriptedBoxes boxes;
    p.Save();
    QCOMPARE(boxes.shown, QStringList{"保存成功！"});
    // ZIP is type 2, and "0-仅存储" is level 1 by the label-plus-one rule. Method 0 stands for none,
    // as real methods count from 1, and encryption 1 is Crypto, the first entry of the ZIP list.
    auto c = StoredCompact();
    QCOMPARE(c.CptType, 2);
    QCOMPARE(c.CptLevel, 1);
    QCOMPARE(c.Cptmethod, 0);
    QCOMPARE(c.EncSuanfa, 1);
    // The reload shows what was stored.
    QCOMPARE(p.F<QComboBox>("CbCompressFormat")->currentText(), QString("ZIP"));
    QCOMPARE(p.F<QComboBox>("CbCompressLevel")->currentText(), QString("0-仅存储"));
    QVERIFY(!p.F<QComboBox>("CbCompressMethod")->isEnabled());
    QCOMPARE(p.F<QLineEdit>("EDStorePath")->text(), QString::fromStdString(folder_));

    // Leaving store-only must enable the method box again and select something valid. The stored
    // method was 0, so the first ZIP method, Deflate, is expected.
    p.Choose("CbCompressLevel", "7-最大压缩");
    QVERIFY(p.F<QComboBox>("CbCompressMethod")->isEnabled());
    QCOMPARE(p.F<QComboBox>("CbCompressMethod")->currentText(), QString("Deflate"));
    p.Choose("CbCompressencrySuanfa", "AES256");
    // Changing the format swaps both lists, and the selections have to land on entries 7Z offers:
    // LZMA2, its first method, and AES256, its only encryption.
    p.Choose("CbCompressFormat", "7Z");
    QCOMPARE(p.F<QComboBox>("CbCompressMethod")->currentText(), QString("LZMA2"));
    QCOMPARE(p.F<QComboBox>("CbCompressencrySuanfa")->currentText(), QString("AES256"));
    p.Save();
    c = StoredCompact();
    QCOMPARE(c.CptType, 1);
    // Level 6 is the label "5-标准压缩", not the "7-最大压缩" chosen above, which would be 8: the change
    // of format has put the level back to the standard one.
    QCOMPARE(c.CptLevel, 6);
    QCOMPARE(c.Cptmethod, 1);
    // AES256 is 1 here but 2 under ZIP, because the number is the place in the current format's
    // list. It can be read only together with CptType.
    QCOMPARE(c.EncSuanfa, 1);
    auto on = models::GSetting::IsCompress();
    QVERIFY(on.ok() && *on == "1");
  }

  // Each row gives the state of the no-password box, both password fields and the format, then the
  // single message expected and the password the store holds afterwards. Refused rows expect an
  // empty one, since each row starts on a new store that has none.
  void passwordRules_data() {
    QTest::addColumn<bool>("none");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("stored");
    QTest::newRow("nothing typed") << false << "" << "" << "7Z" << "没有选设密码为空,也没有填密码！" << "";
    // Blanks alone count as nothing typed, although blanks around other characters are kept as
    // part of the password, as a later row shows.
    QTest::newRow("blanks only") << false << "   " << "   " << "7Z" << "没有选设密码为空,也没有填密码！" << "";
    // The fields are compared untrimmed: six characters against seven is a mismatch.
    QTest::newRow("trailing blank differs") << false << "s3cret" << "s3cret " << "7Z" << "两次密码输入不同！" << "";
    QTest::newRow("same") << false << "s3cret" << "s3cret" << "7Z" << "保存成功！" << "s3cret";
    QTest::newRow("kept as typed") << false << " s3 cret " << " s3 cret " << "7Z" << "保存成功！" << " s3 cret ";
    QTest::newRow("none chosen") << true << "" << "" << "7Z" << "保存成功！" << "";
    QTest::newRow("chinese in 7z") << false << "密码123" << "密码123" << "7Z" << "保存成功！" << "密码123";
    QTest::newRow("chinese in zip")
        << false << "密码123" << "密码123" << "ZIP"
        << "ZIP 格式的密码只能使用 ASCII 字符（英文字母、数字和符号），7-Zip 无法用其他字符（如中文）加密 ZIP 压缩包。"
           "请改用 7Z 格式，或者使用 AES256 加密和只含 ASCII 字符的密码。"
        << "";
    // Takes in a blank and the tilde, the last printable ASCII character, so a rule limited to
    // letters and digits would fail here.
    QTest::newRow("ascii in zip") << false << "Ab1!~ x" << "Ab1!~ x" << "ZIP" << "保存成功！" << "Ab1!~ x";
  }
  void passwordRules() {
    QFETCH(bool, none);
    QFETCH(QString, password);
    QFETCH(QString, confirm);
    QFETCH(QString, format);
    QFETCH(QString, message);
    QFETCH(QString, stored);
    Page p;
    p.Type("EDStorePath", QString::fromStdString(folder_));
    p.Choose("CbCompressFormat", format);
    p.F<QCheckBox>("CheckBCompress")->setChecked(true);
    // The box starts checked on a new store, so only rows with none set to false really toggle it
    // and unlock the two fields.
    p.F<QCheckBox>("CheckBSetNullpasw")->setChecked(none);
    QCOMPARE(p.F<QLineEdit>("EdCompresspwd")->isEnabled(), !none);
    p.Type("EdCompresspwd", password);
    p.Type("EdCompresspwd2", confirm);
    testsupport::ScriptedBoxes boxes;
    p.Save();
    QCOMPARE(boxes.shown, QStringList{message});
    QCOMPARE(QString::fromStdString(StoredCompact().Pasd), stored);
    if (message != "保存成功！") {
      // Refused: the page keeps what the user typed.
      QCOMPARE(p.F<QLineEdit>("EdCompresspwd")->text(), password);
      QCOMPARE(p.F<QLineEdit>("EdCompresspwd2")->text(), confirm);
      QCOMPARE(p.F<QComboBox>("CbCompressFormat")->currentText(), format);
      // An empty or mismatched password is refused before the folder is made. The ZIP refusal is
      // exempt, so for that row the folder may already exist.
      QVERIFY(!std::filesystem::exists(folder_) || message.startsWith("ZIP"));
    }
  }

  // Follows one password through four saves: set, kept by an empty field, refused for ZIP, and
  // cleared.
  void aStoredPasswordIsKeptAndHinted() {
    Page p;
    p.Type("EDStorePath", QString::fromStdString(folder_));
    p.F<QCheckBox>("CheckBCompress")->setChecked(true);
    p.F<QCheckBox>("CheckBSetNullpasw")->setChecked(false);
    p.Type("EdCompresspwd", "密码123");
    p.Type("EdCompresspwd2", "密码123");
    testsupport::ScriptedBoxes boxes;
    p.Save();
    QCOMPARE(boxes.shown, QStringList{"保存成功！"});
    // The first field is emptied after the save and its placeholder says that a password is set;
    // the second still holds what was typed.
    QCOMPARE(p.F<QLineEdit>("EdCompresspwd")->text(), QString());
    QCOMPARE(p.F<QLineEdit>("EdCompresspwd2")->text(), QString("密码123"));
    QCOMPARE(p.F<QLineEdit>("EdCompresspwd")->placeholderText(), QString("已设置密码，不修改密码不用填写"));
    QVERIFY(!p.F<QCheckBox>("CheckBSetNullpasw")->isChecked());
    QVERIFY(testsupport::SaveScreenshot(&p.w, "storepage_password"));

    // An empty field keeps it, also in a page opened afresh.
    Page again;
    again.Save();
    // The same box list collects the messages of both pages, so from here on the last entry is the
    // one to look at.
    QCOMPARE(boxes.shown.last(), QString("保存成功！"));
    QCOMPARE(StoredCompact().Pasd, std::string("密码123"));
    // A ZIP archive cannot carry the kept password either.
    again.Choose("CbCompressFormat", "ZIP");
    again.Save();
    QVERIFY2(boxes.shown.last().startsWith("ZIP 格式的密码只能使用 ASCII 字符"), qPrintable(boxes.shown.last()));
    // Still 7Z: the refused save left the stored format as it was, so the store never pairs ZIP
    // with the Chinese password.
    QCOMPARE(StoredCompact().CptType, 1);
    // Choosing no password clears it.
    again.F<QCheckBox>("CheckBSetNullpasw")->setChecked(true);
    again.Save();
    QCOMPARE(boxes.shown.last(), QString("保存成功！"));
    QCOMPARE(StoredCompact().Pasd, std::string());
    QVERIFY(again.F<QCheckBox>("CheckBSetNullpasw")->isChecked());
  }

  // FILE is replaced by the path of a real file when the row runs. The messages are compared as
  // beginnings, so a row ending in a colon leaves the system's reason open.
  void foldersEveryBackupWouldFailOnAreRefused_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("message");
    QTest::newRow("relative") << "backups/daily" << "存储路径必须是以 / 开头的绝对路径：backups/daily";
    QTest::newRow("empty") << "" << "存储路径必须是以 / 开头的绝对路径：";
    QTest::newRow("below a file") << "FILE/sub" << "无法创建存储路径 FILE/sub：Not a directory";
    QTest::newRow("a file") << "FILE" << "无法创建存储路径 FILE：";
    // The kernel does not let directories be made in /proc, even for root, so this row holds
    // whichever user runs the engine.
    QTest::newRow("not creatable") << "/proc/morvik-backups" << "无法创建存储路径 /proc/morvik-backups：";
  }
  void foldersEveryBackupWouldFailOnAreRefused() {
    QFETCH(QString, folder);
    QFETCH(QString, message);
    const QString file = QString::fromStdString(folder_) + ".txt";
    // The temporary stream is closed at the end of the statement, so the file is on disk before
    // the engine looks at it.
    std::ofstream(file.toStdString()) << "x";
    folder.replace("FILE", file);
    message.replace("FILE", file);
    Page p;
    p.F<QCheckBox>("CheckBSetNullpasw")->setChecked(true);
    p.Type("EDStorePath", folder);
    testsupport::ScriptedBoxes boxes;
    p.Save();
    QCOMPARE(boxes.shown.size(), 1);
    QVERIFY2(boxes.shown[0].startsWith(message), qPrintable(boxes.shown[0]));
    QVERIFY(boxes.LastWarned());
    QCOMPARE(p.F<QLineEdit>("EDStorePath")->text(), folder);
    // A refused folder leaves the earlier path in the store, although the page goes on showing
    // what was typed.
    QCOMPARE(models::GSetting::StorePath().value_or("?"), std::string("/var/backups/morvik"));

    // A missing folder is made by the engine, private to its user, and its free space shown.
    p.Type("EDStorePath", QString::fromStdString(folder_ + "/每日"));
    // QLineEdit emits this on Return or when it loses the focus. Emitting it by hand brings up the
    // free space before any save, while the folder does not exist yet; the label then speaks of
    // the disk it would be on, and the check after the save expects that wording gone.
    emit p.F<QLineEdit>("EDStorePath")->editingFinished();
    QVERIFY2(p.F<QLabel>("LbFreeSpace")->text().contains("所在磁盘"), qPrintable(p.F<QLabel>("LbFreeSpace")->text()));
    p.Save();
    QCOMPARE(boxes.shown.last(), QString("保存成功！"));
    QVERIFY(std::filesystem::is_directory(folder_ + "/每日"));
    QVERIFY(std::filesystem::is_empty(folder_ + "/每日"));
    struct stat st {};
    QCOMPARE(::stat((folder_ + "/每日").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions. 0700 is access for the owner
    // alone; a plain mkdir under the common umask 022 would give 0755 and fail here.
    QCOMPARE(st.st_mode & 0777, 0700u);
    QVERIFY(!p.F<QLabel>("LbFreeSpace")->text().contains("所在磁盘"));
  }
};

// Creates the QApplication the widgets need and runs the slots. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(StorePageTest)
#include "storepage_test.moc"
