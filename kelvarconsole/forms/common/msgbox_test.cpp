// The console's real message boxes: a failure carries the warning icon, anything else the
// information icon, and Qt's standard buttons speak Chinese once Qt's translation is loaded.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include "kelvarconsole/forms/common/msgbox.h"
#include "kelvarconsole/forms/common/translations.h"
#include "kelvarconsole/testing/dialogs.h"
#include "kelvarconsole/testing/screenshot.h"

namespace {

// The buttons' texts without their shortcut marks, in order of the text.
QStringList ButtonTexts(QMessageBox& box) {
  QStringList out;
  // Qt marks a shortcut letter with an ampersand, which would break up the words to compare;
  // sorting makes the result independent of the platform's button layout.
  for (QAbstractButton* b : box.buttons()) out << b->text().remove('&');
  out.sort();
  return out;
}

// Each word must sit in exactly one button's text, and there must be as many buttons as words, so
// an extra or untranslated button fails. Containment rather than equality lets a text carry a
// shortcut hint after the word, as in 确定(O).
bool SaysOnly(QMessageBox& box, const QStringList& words) {
  const QStringList texts = ButtonTexts(box);
  if (texts.size() != words.size()) return false;
  for (const QString& w : words)
    if (texts.filter(w).size() != 1) return false;
  return true;
}

}  // namespace

class MessageBoxTest : public QObject {
  Q_OBJECT

 private slots:
  // The translator has to be in place before a box is built, since the buttons take their texts on
  // creation.
  void initTestCase() {
    QString error;
    QVERIFY2(forms::LoadQtTranslation(*qApp, &error), qPrintable(error));
  }

  void boxesCarryTheirIconAndChineseButtons_data() {
    QTest::addColumn<bool>("failure");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("shot");
    QTest::newRow("failure") << true << int(QMessageBox::Warning) << "msgbox_warning";
    QTest::newRow("information") << false << int(QMessageBox::Information) << "msgbox_information";
  }
  void boxesCarryTheirIconAndChineseButtons() {
    QFETCH(bool, failure);
    QFETCH(int, icon);
    QFETCH(QString, shot);
    const QString text = failure ? "读取数据库列表失败：无法列出实例 订单库 (id 3) 的数据库：Access denied" : "保存任务成功";
    bool seen = false;
    // The handler is set up before Tell, because Tell blocks in the modal box until the handler
    // accepts it.
    testsupport::OnNextDialog<QMessageBox>([&](QMessageBox& box) {
      seen = true;
      QCOMPARE(box.text(), text);
      QCOMPARE(int(box.icon()), icon);
      QVERIFY2(SaysOnly(box, {"确定"}), qPrintable(ButtonTexts(box).join(",")));
      QVERIFY(testsupport::SaveScreenshot(&box, shot));
      box.accept();
    });
    forms::Boxes().Tell(nullptr, text, !failure);
    // Without this the case would pass if no box had opened, as the checks above run only inside
    // the handler.
    QVERIFY(seen);
  }

  void confirmationSaysOkAndCancelInChinese() {
    bool seen = false;
    testsupport::OnNextDialog<QMessageBox>([&](QMessageBox& box) {
      seen = true;
      QVERIFY2(SaysOnly(box, {"确定", "取消"}), qPrintable(ButtonTexts(box).join(",")));
      QVERIFY(testsupport::SaveScreenshot(&box, "msgbox_confirm"));
      box.button(QMessageBox::Cancel)->click();
    });
    QVERIFY(!forms::Boxes().Confirm(nullptr, "确定删除选中的节点吗？"));
    QVERIFY(seen);
  }
};

QTEST_MAIN(MessageBoxTest)
#include "msgbox_test.moc"
