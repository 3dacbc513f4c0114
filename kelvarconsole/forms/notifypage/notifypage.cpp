/*
 * Shows and saves the notification settings: mail server, receivers, Slack and its channels,
 * webhook, message templates and the overdue rule. LoadSettings reads them into view_ and fills
 * the widgets each time the page is shown. The save handlers pass their status to Report, which
 * warns on failure or confirms and loads everything again, so the page shows what was stored. Test
 * messages go out on a thread of their own and post their result back to the GUI thread.
 */
#include "kelvarconsole/forms/notifypage/notifypage.h"

#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <thread>

#include "kelvarconsole/forms/common/msgbox.h"
#include "ui_notifypage.h"

namespace forms {
namespace {

namespace ns = mcservice::notifyset;

constexpr const char* kSaved = "保存成功！";
constexpr const char* kChooseRow = "请先选择一行";
// Positions in CbOverdue; the entries in the form have to keep this order.
constexpr int kOverdueOff = 0, kOverdueAuto = 1, kOverdueHours = 2;

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Works on the settings last loaded, not on the text in the editor; a value outside the three
// channels gives an empty template.
std::string TemplateOf(const ns::View& v, ns::Channel c) {
  switch (c) {
    case ns::kMail: return v.MailTemplate;
    case ns::kSlack: return v.SlackTemplate;
    case ns::kWebhook: return v.WebhookTemplate;
  }
  return "";
}

}  // namespace

TFmNotifySet::TFmNotifySet(QWidget* parent) : QWidget(parent), ui(new Ui::TFmNotifySet) {
  ui->setupUi(this);
  QString vars = "可用变量：\n";
  // Both values go into one arg call, so a percent sign with a digit inside a variable's name
  // can't be taken for the second place marker.
  for (const auto& v : ns::TemplateVariables()) vars += QString("%1\n  %2\n").arg(v.name, v.meaning);
  ui->LbTemplateVars->setText(vars);
  ui->LbTemplateVars->setTextInteractionFlags(Qt::TextSelectableByMouse);
  for (QTreeWidget* list : {ui->ListReceivers, ui->ListChannels}) list->setColumnWidth(0, 60);
  ui->ListReceivers->setColumnWidth(1, 160);

  connect(ui->BtMailSave, &QPushButton::clicked, this, &TFmNotifySet::OnBtMailSaveClick);
  connect(ui->BtMailTest, &QPushButton::clicked, this, [this] { SendTest(ns::kMail, ui->BtMailTest); });
  connect(ui->BtReceiverAdd, &QPushButton::clicked, this, &TFmNotifySet::OnBtReceiverAddClick);
  connect(ui->BtReceiverEdit, &QPushButton::clicked, this, &TFmNotifySet::OnBtReceiverEditClick);
  connect(ui->BtReceiverDel, &QPushButton::clicked, this, &TFmNotifySet::OnBtReceiverDelClick);
  connect(ui->ListReceivers, &QTreeWidget::itemSelectionChanged, this, &TFmNotifySet::OnListReceiversSelect);
  connect(ui->BtSlackSave, &QPushButton::clicked, this, &TFmNotifySet::OnBtSlackSaveClick);
  connect(ui->BtSlackTest, &QPushButton::clicked, this, [this] { SendTest(ns::kSlack, ui->BtSlackTest); });
  connect(ui->BtChannelAdd, &QPushButton::clicked, this, &TFmNotifySet::OnBtChannelAddClick);
  connect(ui->BtChannelRename, &QPushButton::clicked, this, &TFmNotifySet::OnBtChannelRenameClick);
  connect(ui->BtChannelDel, &QPushButton::clicked, this, &TFmNotifySet::OnBtChannelDelClick);
  connect(ui->ListChannels, &QTreeWidget::itemSelectionChanged, this, &TFmNotifySet::OnListChannelsSelect);
  connect(ui->BtWebhookSave, &QPushButton::clicked, this, &TFmNotifySet::OnBtWebhookSaveClick);
  connect(ui->BtWebhookTest, &QPushButton::clicked, this, [this] { SendTest(ns::kWebhook, ui->BtWebhookTest); });
  connect(ui->CbTemplateChannel, &QComboBox::currentIndexChanged, this, &TFmNotifySet::OnCbTemplateChannelChange);
  connect(ui->BtTemplatePreview, &QPushButton::clicked, this, &TFmNotifySet::OnBtTemplatePreviewClick);
  connect(ui->BtTemplateSave, &QPushButton::clicked, this, &TFmNotifySet::OnBtTemplateSaveClick);
  connect(ui->CbOverdue, &QComboBox::currentIndexChanged, this, &TFmNotifySet::OnCbOverdueChange);
  connect(ui->BtOverdueSave, &QPushButton::clicked, this, &TFmNotifySet::OnBtOverdueSaveClick);
}

TFmNotifySet::~TFmNotifySet() = default;

void TFmNotifySet::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Loading here and not in the constructor makes each showing start from the stored settings;
  // text typed but not saved is replaced.
  LoadSettings();
}

void TFmNotifySet::LoadSettings() {
  auto v = ns::Load();
  if (!v.ok()) {
    // On failure view_ and the fields keep what they had, and the reason appears in the test
    // result label.
    ui->LbTestResult->setText(Q(v.message()));
    return;
  }
  view_ = std::move(*v);
  ui->EdMailHost->setText(Q(view_.MailHost));
  // Without a stored port the spin box keeps the value it has.
  if (view_.MailPort > 0) ui->SpMailPort->setValue(view_.MailPort);
  ui->EdMailUser->setText(Q(view_.MailUser));
  // The stored password is never put into the box; the placeholder only says that one is set and
  // that an empty box leaves it unchanged.
  ui->EdMailPass->clear();
  ui->EdMailPass->setPlaceholderText(view_.MailHasPassword ? "已设置密码，不修改密码不用填写" : "");
  ui->ListReceivers->clear();
  for (const auto& r : view_.Receivers)
    ui->ListReceivers->addTopLevelItem(new QTreeWidgetItem({QString::number(r.Id), Q(r.Username), Q(r.Email)}));
  ui->EdSlackUrl->setText(Q(view_.SlackUrl));
  ui->ListChannels->clear();
  for (const auto& c : view_.Channels) ui->ListChannels->addTopLevelItem(new QTreeWidgetItem({QString::number(c.Id), Q(c.Name)}));
  ui->EdWebhookUrl->setText(Q(view_.WebhookUrl));
  // Called directly because the combo box signals only when its index changes, and loading new
  // settings doesn't change it.
  OnCbTemplateChannelChange();
  if (view_.Overdue == "off") {
    ui->CbOverdue->setCurrentIndex(kOverdueOff);
  } else if (view_.Overdue == "auto") {
    ui->CbOverdue->setCurrentIndex(kOverdueAuto);
  } else {
    // Any rule but "off" and "auto" must be a number of hours, since std::stoi throws on text that
    // isn't a number: "36" selects kOverdueHours and puts 36 in the spin box.
    ui->CbOverdue->setCurrentIndex(kOverdueHours);
    ui->SpOverdueHours->setValue(std::stoi(view_.Overdue));
  }
  // Needed for the same reason as above: if the index was already right, no signal comes to enable
  // or disable the hours box.
  OnCbOverdueChange();
}

void TFmNotifySet::Report(const utils::Status& st) {
  // Without a reload after a failure, the user's input stays in the fields to be corrected.
  if (!st.ok()) return Boxes().Warn(this, Q(st.message()));
  Boxes().Show(this, kSaved);
  LoadSettings();
}

// Takes the id from the text in column 0, so that column must keep holding it. 0 stands for no
// current row.
int64_t TFmNotifySet::CurrentId(QTreeWidget* list) {
  const QTreeWidgetItem* item = list->currentItem();
  return item == nullptr ? 0 : item->text(0).toLongLong();
}

void TFmNotifySet::OnBtMailSaveClick() {
  Report(ns::SaveMailServer({S(ui->EdMailHost->text()), ui->SpMailPort->value(), S(ui->EdMailUser->text()),
                             S(ui->EdMailPass->text())}));
}

void TFmNotifySet::OnBtReceiverAddClick() {
  auto id = ns::AddReceiver(S(ui->EdReceiverName->text()), S(ui->EdReceiverEmail->text()));
  Report(id.status());
  // The reload in Report doesn't touch these two boxes, so they are emptied here, and only on
  // success; a refused name or address stays.
  if (id.ok()) {
    ui->EdReceiverName->clear();
    ui->EdReceiverEmail->clear();
  }
}

void TFmNotifySet::OnBtReceiverEditClick() {
  const int64_t id = CurrentId(ui->ListReceivers);
  if (id == 0) return Boxes().Show(this, kChooseRow);
  Report(ns::EditReceiver(id, S(ui->EdReceiverName->text()), S(ui->EdReceiverEmail->text())));
}

void TFmNotifySet::OnBtReceiverDelClick() {
  const int64_t id = CurrentId(ui->ListReceivers);
  if (id == 0) return Boxes().Show(this, kChooseRow);
  if (!Boxes().Confirm(this, "确定删除该收件人吗？使用它的任务将不再发给它。")) return;
  Report(ns::DeleteReceiver(id));
}

void TFmNotifySet::OnListReceiversSelect() {
  const QTreeWidgetItem* item = ui->ListReceivers->currentItem();
  if (item == nullptr) return;
  ui->EdReceiverName->setText(item->text(1));
  ui->EdReceiverEmail->setText(item->text(2));
}

void TFmNotifySet::OnBtSlackSaveClick() { Report(ns::SaveSlackUrl(S(ui->EdSlackUrl->text()))); }

void TFmNotifySet::OnBtChannelAddClick() {
  auto id = ns::AddChannel(S(ui->EdChannelName->text()));
  Report(id.status());
  if (id.ok()) ui->EdChannelName->clear();
}

void TFmNotifySet::OnBtChannelRenameClick() {
  const int64_t id = CurrentId(ui->ListChannels);
  if (id == 0) return Boxes().Show(this, kChooseRow);
  Report(ns::RenameChannel(id, S(ui->EdChannelName->text())));
}

void TFmNotifySet::OnBtChannelDelClick() {
  const int64_t id = CurrentId(ui->ListChannels);
  if (id == 0) return Boxes().Show(this, kChooseRow);
  if (!Boxes().Confirm(this, "确定删除该Slack频道吗？使用它的任务将不再发到该频道。")) return;
  Report(ns::DeleteChannel(id));
}

void TFmNotifySet::OnListChannelsSelect() {
  const QTreeWidgetItem* item = ui->ListChannels->currentItem();
  if (item != nullptr) ui->EdChannelName->setText(item->text(1));
}

void TFmNotifySet::OnBtWebhookSaveClick() { Report(ns::SaveWebhookUrl(S(ui->EdWebhookUrl->text()))); }

ns::Channel TFmNotifySet::TemplateChannel() const {
  // The entries must follow the channel values from kMail upward without a gap: index 0 is kMail,
  // index 1 the value after it.
  return static_cast<ns::Channel>(ui->CbTemplateChannel->currentIndex() + ns::kMail);
}

void TFmNotifySet::OnCbTemplateChannelChange() {
  // Puts the loaded template of the chosen channel into the editor, replacing any unsaved text,
  // and then renders the preview from it.
  ui->MemoTemplate->setPlainText(Q(TemplateOf(view_, TemplateChannel())));
  OnBtTemplatePreviewClick();
}

void TFmNotifySet::OnBtTemplatePreviewClick() {
  // Renders the text in the editor, saved or not, so a change can be looked at before it is
  // stored.
  ui->MemoPreview->setPlainText(Q(ns::Preview(TemplateChannel(), S(ui->MemoTemplate->toPlainText()))));
}

void TFmNotifySet::OnBtTemplateSaveClick() {
  const int channel = ui->CbTemplateChannel->currentIndex();
  Report(ns::SaveTemplate(TemplateChannel(), S(ui->MemoTemplate->toPlainText())));
  ui->CbTemplateChannel->setCurrentIndex(channel);
}

void TFmNotifySet::OnCbOverdueChange() { ui->SpOverdueHours->setEnabled(ui->CbOverdue->currentIndex() == kOverdueHours); }

void TFmNotifySet::OnBtOverdueSaveClick() {
  // The reverse of the choice made in LoadSettings: "off" unless another entry is chosen, "auto",
  // or the hours as text, such as "36".
  std::string rule = "off";
  if (ui->CbOverdue->currentIndex() == kOverdueAuto) rule = "auto";
  if (ui->CbOverdue->currentIndex() == kOverdueHours) rule = std::to_string(ui->SpOverdueHours->value());
  Report(ns::SaveOverdue(0, rule));
}

// Only the channel is passed on, so the test runs with the stored settings and not with values
// typed but not yet saved.
void TFmNotifySet::SendTest(ns::Channel channel, QPushButton* button) {
  // Stays disabled until the answer is in, so a channel's button can't start a second test
  // meanwhile.
  button->setEnabled(false);
  ui->LbTestResult->setText("正在发送测试消息…");
  // The thread is detached and may outlast the page. These pointers turn null when their widgets
  // are destroyed, and the posted code checks them before use.
  QPointer<TFmNotifySet> self(this);
  QPointer<QPushButton> done_button(button);
  // The servers may take their time-outs to answer; the window keeps painting meanwhile.
  std::thread([self, done_button, channel] {
    auto answer = ns::SendTest(channel);
    const bool sent = answer.ok();
    const QString text = sent ? "发送成功：" + Q(*answer) : "发送失败：" + Q(answer.message());
    // Widgets may be touched only on the GUI thread, so the result is queued there. It is posted
    // to qApp because the page may be gone by then.
    QMetaObject::invokeMethod(
        qApp,
        [self, done_button, text, sent] {
          // The button is checked apart from the page and enabled first, whether the test
          // succeeded or failed, before the message box can hold things up.
          if (done_button) done_button->setEnabled(true);
          if (!self) return;
          self->ui->LbTestResult->setText(text);
          Boxes().Tell(self, text, sent);
        },
        Qt::QueuedConnection);
  }).detach();
}

}  // namespace forms
