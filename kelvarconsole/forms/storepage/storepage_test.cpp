// The storage page on a real store: the lists that follow the format and level, the password
// rules, the checks that refuse settings every backup would fail on, save and reload.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "internal/models/settings.h"
#include "kelvarconsole/forms/storepage/storepage.h"
#include "kelvarconsole/testing/casestore.h"
#include "kelvarconsole/testing/screenshot.h"
#include "kelvarconsole/testing/scripted_boxes.h"
#include "kelvarconsole/testing/widgets.h"

namespace {

using consoletest::Find;

QStringList Items(QComboBox* box) {
  QStringList out;
  for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
  return out;
}

struct Page {
  Page() : w(nullptr) {
    w.resize(900, 560);
    w.getStoreInfo();
    w.show();
  }
  template <class T>
  T* F(const char* name) {
    return Find<T>(w, name);
  }
  void Choose(const char* combo, const QString& text) { consoletest::Choose(w, combo, text); }
  void Type(const char* edit, const QString& text) { consoletest::Type(w, edit, text); }
  void Save() { QTest::mouseClick(F<QToolButton>("SPBStoreOK"), Qt::LeftButton); }
  forms::TStorePage w;
};

models::Compact StoredCompact() {
  auto c = models::GSetting::GetCompact();
  if (!c.ok()) qFatal("compact: %s", c.message().c_str());
  return *c;
}

}  // namespace

class StorePageTest : public QObject {
  Q_OBJECT

  std::string dir_;
  std::string folder_;  // this case's backup folder

 private slots:
  void initTestCase() {
    dir_ = (std::filesystem::temp_directory_path() / ("storepage_" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(dir_);
  }
  void init() {
    folder_ = consoletest::OpenCaseStore(dir_) + "/备份";
  }
  void cleanupTestCase() { std::filesystem::remove_all(dir_); }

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
    QVERIFY(consoletest::SaveScreenshot(&p.w, "storepage"));
  }

  void theListsFollowTheFormatAndTheLevel() {
    Page p;
    p.Choose("CbCompressFormat", "ZIP");
    QCOMPARE(Items(p.F<QComboBox>("CbCompressencrySuanfa")), QStringList({"Crypto", "AES256"}));
    QCOMPARE(Items(p.F<QComboBox>("CbCompressMethod")), QStringList({"Deflate", "Deflate64", "BZip2", "LZMA", "PPMd"}));
    QCOMPARE(p.F<QComboBox>("CbCompressMethod")->currentText(), QString("Deflate"));
    QCOMPARE(p.F<QComboBox>("CbCompressLevel")->currentText(), QString("5-标准压缩"));
    p.Choose("CbCompressMethod", "BZip2");
    p.Choose("CbCompressLevel", "0-仅存储");
    QCOMPARE(p.F<QComboBox>("CbCompressMethod")->currentIndex(), -1);
    QVERIFY(!p.F<QComboBox>("CbCompressMethod")->isEnabled());

    // Store-only sends level 1 and method 0 whatever method was shown.
    p.Type("EDStorePath", QString::fromStdString(folder_));
    p.F<QCheckBox>("CheckBCompress")->setChecked(true);
    consoletest::ScriptedBoxes boxes;
    p.Save();
    QCOMPARE(boxes.shown, QStringList{"保存成功！"});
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

    p.Choose("CbCompressLevel", "7-最大压缩");
    QVERIFY(p.F<QComboBox>("CbCompressMethod")->isEnabled());
    QCOMPARE(p.F<QComboBox>("CbCompressMethod")->currentText(), QString("Deflate"));
    p.Choose("CbCompressencrySuanfa", "AES256");
    p.Choose("CbCompressFormat", "7Z");
    QCOMPARE(p.F<QComboBox>("CbCompressMethod")->currentText(), QString("LZMA2"));
    QCOMPARE(p.F<QComboBox>("CbCompressencrySuanfa")->currentText(), QString("AES256"));
    p.Save();
    c = StoredCompact();
    QCOMPARE(c.CptType, 1);
    QCOMPARE(c.CptLevel, 6);
    QCOMPARE(c.Cptmethod, 1);
    QCOMPARE(c.EncSuanfa, 1);
    auto on = models::GSetting::IsCompress();
    QVERIFY(on.ok() && *on == "1");
  }

  void passwordRules_data() {
    QTest::addColumn<bool>("none");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("stored");
    QTest::newRow("nothing typed") << false << "" << "" << "7Z" << "没有选设密码为空,也没有填密码！" << "";
    QTest::newRow("blanks only") << false << "   " << "   " << "7Z" << "没有选设密码为空,也没有填密码！" << "";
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
    p.F<QCheckBox>("CheckBSetNullpasw")->setChecked(none);
    QCOMPARE(p.F<QLineEdit>("EdCompresspwd")->isEnabled(), !none);
    p.Type("EdCompresspwd", password);
    p.Type("EdCompresspwd2", confirm);
    consoletest::ScriptedBoxes boxes;
    p.Save();
    QCOMPARE(boxes.shown, QStringList{message});
    QCOMPARE(QString::fromStdString(StoredCompact().Pasd), stored);
    if (message != "保存成功！") {
      // Refused: the page keeps what the user typed.
      QCOMPARE(p.F<QLineEdit>("EdCompresspwd")->text(), password);
      QCOMPARE(p.F<QLineEdit>("EdCompresspwd2")->text(), confirm);
      QCOMPARE(p.F<QComboBox>("CbCompressFormat")->currentText(), format);
      QVERIFY(!std::filesystem::exists(folder_) || message.startsWith("ZIP"));
    }
  }

  void aStoredPasswordIsKeptAndHinted() {
    Page p;
    p.Type("EDStorePath", QString::fromStdString(folder_));
    p.F<QCheckBox>("CheckBCompress")->setChecked(true);
    p.F<QCheckBox>("CheckBSetNullpasw")->setChecked(false);
    p.Type("EdCompresspwd", "密码123");
    p.Type("EdCompresspwd2", "密码123");
    consoletest::ScriptedBoxes boxes;
    p.Save();
    QCOMPARE(boxes.shown, QStringList{"保存成功！"});
    QCOMPARE(p.F<QLineEdit>("EdCompresspwd")->text(), QString());
    QCOMPARE(p.F<QLineEdit>("EdCompresspwd2")->text(), QString("密码123"));
    QCOMPARE(p.F<QLineEdit>("EdCompresspwd")->placeholderText(), QString("已设置密码，不修改密码不用填写"));
    QVERIFY(!p.F<QCheckBox>("CheckBSetNullpasw")->isChecked());
    QVERIFY(consoletest::SaveScreenshot(&p.w, "storepage_password"));

    // An empty field keeps it, also in a page opened afresh.
    Page again;
    again.Save();
    QCOMPARE(boxes.shown.last(), QString("保存成功！"));
    QCOMPARE(StoredCompact().Pasd, std::string("密码123"));
    // A ZIP archive cannot carry the kept password either.
    again.Choose("CbCompressFormat", "ZIP");
    again.Save();
    QVERIFY2(boxes.shown.last().startsWith("ZIP 格式的密码只能使用 ASCII 字符"), qPrintable(boxes.shown.last()));
    QCOMPARE(StoredCompact().CptType, 1);
    // Choosing no password clears it.
    again.F<QCheckBox>("CheckBSetNullpasw")->setChecked(true);
    again.Save();
    QCOMPARE(boxes.shown.last(), QString("保存成功！"));
    QCOMPARE(StoredCompact().Pasd, std::string());
    QVERIFY(again.F<QCheckBox>("CheckBSetNullpasw")->isChecked());
  }

  void foldersEveryBackupWouldFailOnAreRefused_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("message");
    QTest::newRow("relative") << "backups/daily" << "存储路径必须是以 / 开头的绝对路径：backups/daily";
    QTest::newRow("empty") << "" << "存储路径必须是以 / 开头的绝对路径：";
    QTest::newRow("below a file") << "FILE/sub" << "无法创建存储路径 FILE/sub：Not a directory";
    QTest::newRow("a file") << "FILE" << "无法创建存储路径 FILE：";
    QTest::newRow("not creatable") << "/proc/morvik-backups" << "无法创建存储路径 /proc/morvik-backups：";
  }
  void foldersEveryBackupWouldFailOnAreRefused() {
    QFETCH(QString, folder);
    QFETCH(QString, message);
    const QString file = QString::fromStdString(folder_) + ".txt";
    std::ofstream(file.toStdString()) << "x";
    folder.replace("FILE", file);
    message.replace("FILE", file);
    Page p;
    p.F<QCheckBox>("CheckBSetNullpasw")->setChecked(true);
    p.Type("EDStorePath", folder);
    consoletest::ScriptedBoxes boxes;
    p.Save();
    QCOMPARE(boxes.shown.size(), 1);
    QVERIFY2(boxes.shown[0].startsWith(message), qPrintable(boxes.shown[0]));
    QCOMPARE(p.F<QLineEdit>("EDStorePath")->text(), folder);
    QCOMPARE(models::GSetting::StorePath().value_or("?"), std::string());

    // A missing folder is made, and its free space shown.
    p.Type("EDStorePath", QString::fromStdString(folder_ + "/每日"));
    emit p.F<QLineEdit>("EDStorePath")->editingFinished();
    QVERIFY2(p.F<QLabel>("LbFreeSpace")->text().contains("所在磁盘"), qPrintable(p.F<QLabel>("LbFreeSpace")->text()));
    p.Save();
    QCOMPARE(boxes.shown.last(), QString("保存成功！"));
    QVERIFY(std::filesystem::is_directory(folder_ + "/每日"));
    QVERIFY(std::filesystem::is_empty(folder_ + "/每日"));
    QVERIFY(!p.F<QLabel>("LbFreeSpace")->text().contains("所在磁盘"));
  }
};

QTEST_MAIN(StorePageTest)
#include "storepage_test.moc"
