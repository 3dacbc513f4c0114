// The page "综合设置" in the main window on a real store made by the console's own start-up, its
// test messages sent to a loopback HTTP server.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>
#include <utility>
#include <vector>

#include "internal/operations/mcservice/startup.h"
#include "internal/store/settings.h"
#include "kelvarconsole/forms/mainform/mainform.h"
#include "kelvarconsole/testing/casestore.h"
#include "kelvarconsole/testing/offline_options.h"
#include "kelvarconsole/testing/screenshot.h"
#include "kelvarconsole/testing/scripted_boxes.h"
#include "kelvarconsole/testing/widgets.h"
#include "tests/http_server.h"

namespace {

using testsupport::Find;
using testsupport::Type;


}  // namespace

// Drives the settings page through the real main window, finding widgets by object name and
// reading results back from the page, the store or the HTTP server. init opens the store before
// each test function. The second test expects an empty mail host although the first saves one, so
// each test relies on starting without the settings of the one before.
class NotifyPageTest : public QObject {
  Q_OBJECT

 private:
  std::string dir_;

  // Clicks need an exposed window, so false is returned when the window does not appear in time
  // and callers wrap the call in QVERIFY. The tab is chosen by widget, not by index, so the order
  // of the tabs does not matter.
  static bool ShownOnPage(forms::TMainForm& w) {
    w.resize(1100, 760);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w)) return false;
    QTest::mouseClick(Find<QToolButton>(w, "SPBNavigTotalSet"), Qt::LeftButton);
    auto* tabs = Find<QTabWidget>(w, "PageControlTotalSet");
    tabs->setCurrentWidget(Find<QWidget>(w, "TabSetOther"));
    return true;
  }
  static void Click(QWidget& w, const char* button) { QTest::mouseClick(Find<QPushButton>(w, button), Qt::LeftButton); }

 private slots:
  void initTestCase() {
    // The process id keeps test runs going on at the same time in separate directories. Removing
    // the path first clears what an earlier process with the same id may have left.
    dir_ = (std::filesystem::temp_directory_path() / ("notifypage_" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(dir_);
  }
  void init() { testsupport::OpenCaseStore(dir_); }
  void cleanupTestCase() { std::filesystem::remove_all(dir_); }

  void savesTheSettingsAndChecksThem() {
    // Declared before the window, so it is destroyed after it and can record boxes for the
    // window's whole life.
    testsupport::ScriptedBoxes boxes;
    forms::TMainForm w(testsupport::OfflineOptions());
    QVERIFY(ShownOnPage(w));

    // Each step types into the page and presses a button; the box says what the page decided. A
    // bad value is refused with its reason and a corrected one saved.
    struct Step {
      // Holds only the fields that change. Text typed in earlier steps stays: the second step adds
      // just the password because host and user are still there after the refusal, and the fourth
      // corrects the address under the name typed in the third.
      std::vector<std::pair<const char*, QString>> typed;
      const char* button;
      QString said;
    };
    // Set before the first save, because the port belongs to the same mail form; it is read back
    // from the store below.
    Find<QSpinBox>(w, "SpMailPort")->setValue(587);
    const Step steps[] = {
        {{{"EdMailHost", "smtp.example.test"}, {"EdMailUser", "bot@example.test"}}, "BtMailSave", "邮件密码不能为空"},
        {{{"EdMailPass", "page-secret"}}, "BtMailSave", "保存成功！"},
        {{{"EdReceiverName", "DBA"}, {"EdReceiverEmail", "dba at example"}}, "BtReceiverAdd", "邮箱地址格式不正确"},
        {{{"EdReceiverEmail", "dba@example.test"}}, "BtReceiverAdd", "保存成功！"},
        {{{"EdReceiverName", "值班"}, {"EdReceiverEmail", "oncall@example.test"}}, "BtReceiverAdd", "保存成功！"},
        {{{"EdSlackUrl", "hooks.slack.com/services/x"}}, "BtSlackSave", "地址必须以 http:// 或 https:// 开头"},
        {{{"EdSlackUrl", "https://hooks.slack.com/services/x"}}, "BtSlackSave", "保存成功！"},
    };
    for (const Step& step : steps) {
      for (const auto& [field, text] : step.typed) Type(w, field, text);
      Click(w, step.button);
      // Taking the message out of the list keeps a later step from matching it.
      QCOMPARE(boxes.shown.takeLast(), step.said);
    }

    // The stored password is not shown again.
    QCOMPARE(Find<QLineEdit>(w, "EdMailPass")->text(), QString());
    QCOMPARE(Find<QLineEdit>(w, "EdMailPass")->placeholderText(), QString("已设置密码，不修改密码不用填写"));
    models::Mail mail;
    QVERIFY(models::Setting::MailSettings(&mail).ok());
    QCOMPARE(mail.Port, 587);
    QCOMPARE(mail.Password, std::string("page-secret"));
    auto* receivers = Find<QTreeWidget>(w, "ListReceivers");
    // Three adds were tried and the malformed address was refused, which leaves two rows. Column 2
    // holds the address.
    QCOMPARE(receivers->topLevelItemCount(), 2);
    QCOMPARE(receivers->topLevelItem(1)->text(2), QString("oncall@example.test"));

    Type(w, "EdChannelName", "#backup");
    Click(w, "BtChannelAdd");
    QCOMPARE(Find<QTreeWidget>(w, "ListChannels")->topLevelItemCount(), 1);

    // Deleting asks first; Cancel keeps the receiver.
    receivers->setCurrentItem(receivers->topLevelItem(0));
    // No answer was scripted for this question. The unchanged count shows that the box then counts
    // as declined.
    Click(w, "BtReceiverDel");
    QCOMPARE(boxes.asked.size(), 1);
    QCOMPARE(receivers->topLevelItemCount(), 2);

    auto* overdue = Find<QComboBox>(w, "CbOverdue");
    // The page reloads after a save, so the index and the hours compared below have been through
    // the store and back.
    overdue->setCurrentIndex(2);
    Find<QSpinBox>(w, "SpOverdueHours")->setValue(36);
    Click(w, "BtOverdueSave");
    QCOMPARE(boxes.shown.takeLast(), QString("保存成功！"));
    QCOMPARE(overdue->currentIndex(), 2);
    QCOMPARE(Find<QSpinBox>(w, "SpOverdueHours")->value(), 36);

    QVERIFY(testsupport::SaveScreenshot(&w, "notifypage_settings"));
  }

  void templatesPreviewAndTestMessages() {
    testsupport::ScriptedBoxes boxes;
    testsupport::HttpServer http;
    QVERIFY(http.Start().ok());
    http.Handle("/hook", {200, "accepted", {}});
    forms::TMainForm w(testsupport::OfflineOptions());
    QVERIFY(ShownOnPage(w));

    auto* channel = Find<QComboBox>(w, "CbTemplateChannel");
    // Index 2 is the webhook: the template saved from here is read back through Setting::Webhook()
    // below.
    channel->setCurrentIndex(2);
    auto* tpl = Find<QPlainTextEdit>(w, "MemoTemplate");
    QVERIFY(tpl->toPlainText().contains("{{.TaskName}}"));
    QVERIFY(Find<QLabel>(w, "LbTemplateVars")->text().contains("{{.Result}}"));
    tpl->setPlainText(R"({"task":"{{.TaskName}}","ok":"{{.Status}}"})");
    // The preview fills the variables with sample values: {{.TaskName}} becomes 测试任务 and
    // {{.Status}} becomes 成功.
    Click(w, "BtTemplatePreview");
    QCOMPARE(Find<QPlainTextEdit>(w, "MemoPreview")->toPlainText(), QString(R"({"task":"测试任务","ok":"成功"})"));
    Click(w, "BtTemplateSave");
    QCOMPARE(boxes.shown.takeLast(), QString("保存成功！"));
    // The reload after saving must not move the user to another channel's template.
    QCOMPARE(channel->currentIndex(), 2);
    QCOMPARE(QString::fromStdString(models::Setting::Webhook()->Template), tpl->toPlainText());

    Type(w, "EdWebhookUrl", QString::fromStdString(http.Url("/hook")));
    Click(w, "BtWebhookSave");
    auto* test = Find<QPushButton>(w, "BtWebhookTest");
    auto* result = Find<QLabel>(w, "LbTestResult");
    Click(w, "BtWebhookTest");
    // The message is sent on another thread, so the label is polled while events are processed,
    // for up to 30 seconds. The text joins the status and the body given to Handle above.
    QTRY_COMPARE_WITH_TIMEOUT(result->text(), QString("发送成功：HTTP 200: accepted"), 30000);
    QVERIFY(test->isEnabled());
    // The body received equals the earlier preview, so the saved template was sent with the same
    // sample values.
    QCOMPARE(http.Requests().at(0).body, std::string(R"({"task":"测试任务","ok":"成功"})"));

    // This store has no mail host, so the test fails without a mail server. The failure must
    // appear both in the label and in a box.
    Click(w, "BtMailTest");
    QTRY_COMPARE_WITH_TIMEOUT(result->text(), QString("发送失败：#mail#Host为空"), 30000);
    QCOMPARE(boxes.shown.takeLast(), QString("发送失败：#mail#Host为空"));

    auto* scroll = Find<QScrollArea>(w, "ScrollNotify");
    scroll->ensureWidgetVisible(Find<QWidget>(w, "GBTemplate"));
    QVERIFY(testsupport::SaveScreenshot(&w, "notifypage_templates"));
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  NotifyPageTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "notifypage_test.moc"
