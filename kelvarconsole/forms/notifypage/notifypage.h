// The settings page "综合设置": the mail server and receivers, Slack, the webhook, the templates
// with their variables and a preview, test messages (sent off the GUI thread) and
// "无成功备份提醒". Every decision is the service layer's; the page shows and forwards.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "internal/operations/mcservice/notifyset.h"

class QPushButton;
class QTreeWidget;

namespace Ui {
class TFmNotifySet;
}

namespace forms {

class TFmNotifySet : public QWidget {
  Q_OBJECT

 public:
  explicit TFmNotifySet(QWidget* parent = nullptr);
  ~TFmNotifySet() override;

  // Reads the settings into the page (on show and after every change).
  void LoadSettings();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OnBtMailSaveClick();
  void OnBtReceiverAddClick();
  void OnBtReceiverEditClick();
  void OnBtReceiverDelClick();
  void OnListReceiversSelect();
  void OnBtSlackSaveClick();
  void OnBtChannelAddClick();
  void OnBtChannelRenameClick();
  void OnBtChannelDelClick();
  void OnListChannelsSelect();
  void OnBtWebhookSaveClick();
  void OnCbTemplateChannelChange();
  void OnBtTemplatePreviewClick();
  void OnBtTemplateSaveClick();
  void OnCbOverdueChange();
  void OnBtOverdueSaveClick();
  // Sends the channel's test message on a thread of its own; the answer is shown when it comes.
  void SendTest(mcservice::notifyset::Channel channel, QPushButton* button);

  mcservice::notifyset::Channel TemplateChannel() const;
  // The id in the first column of the list's current row; 0 when none is chosen.
  static int64_t CurrentId(QTreeWidget* list);
  // "保存成功！" and a reload, or the service layer's message.
  void Report(const utils::Status& st);

  std::unique_ptr<Ui::TFmNotifySet> ui;
  mcservice::notifyset::View view_;
};

}  // namespace forms
