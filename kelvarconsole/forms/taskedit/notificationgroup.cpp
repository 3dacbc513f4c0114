/*
 * Moves a task's notification settings between mcservice::TaskAdvanced and the group's widgets.
 * Show fills the combos, the keyword and the receiver list, and Collect reads them back for the
 * save. The receivers on offer depend on the method, so FillReceivers rebuilds the list when the
 * method changes, and OnCBNotifyChange then enables only the fields that the current choices use.
 */
#include "kelvarconsole/forms/taskedit/notificationgroup.h"

#include <QComboBox>
#include <QListWidget>
#include <algorithm>

#include "ui_notificationgroup.h"

namespace forms {

TaskNotificationGroup::TaskNotificationGroup(QWidget* parent) : QGroupBox(parent), ui(new Ui::TaskNotificationGroup) {
  ui->setupUi(this);
  connect(ui->CBNotifyWhen, &QComboBox::currentIndexChanged, this, &TaskNotificationGroup::OnCBNotifyChange);
  connect(ui->CBNotifyHow, &QComboBox::currentIndexChanged, this, [this] {
    FillReceivers({});
    OnCBNotifyChange();
  });
}

TaskNotificationGroup::~TaskNotificationGroup() = default;

void TaskNotificationGroup::Show(const mcservice::TaskAdvanced& a, int stored_how) {
  fStoredHow = stored_how;
  {
    // The change signal would fill the list with nothing ticked; it is filled below with the
    // stored receivers instead.
    const QSignalBlocker quiet(ui->CBNotifyHow);
    // The codes start at 1 and the combo at 0, so code 2 selects index 1.
    ui->CBNotifyHow->setCurrentIndex(a.notify_how >= mcservice::kNotifyMail && a.notify_how <= mcservice::kNotifyWebhook
                                         ? a.notify_how - 1
                                         : 0);
  }
  ui->CBNotifyWhen->setCurrentIndex(a.notify_when >= 0 && a.notify_when <= 3 ? a.notify_when : 0);
  ui->EDNotifyKeyword->setText(QString::fromStdString(a.keyword));
  FillReceivers(a.receivers);
  OnCBNotifyChange();
}

void TaskNotificationGroup::Collect(mcservice::TaskAdvanced* a) const {
  a->notify_when = ui->CBNotifyWhen->currentIndex();
  // A task that is never notified and had no stored code keeps 0; otherwise index 0 is collected
  // as code 1.
  a->notify_how = a->notify_when == mcservice::kNotifyNever && fStoredHow == 0 ? 0 : ui->CBNotifyHow->currentIndex() + 1;
  for (int i = 0; i < ui->ListNotifyReceivers->count(); ++i) {
    const QListWidgetItem* item = ui->ListNotifyReceivers->item(i);
    // Ids are appended to what a already holds; TFmTaskEdit::Collect passes a freshly made one.
    if (item->checkState() == Qt::Checked) a->receivers.push_back(item->data(Qt::UserRole).toLongLong());
  }
  a->keyword = ui->EDNotifyKeyword->text().toStdString();
}

// Ticks survive only for ids in ticked, so an empty vector unticks the whole list.
void TaskNotificationGroup::FillReceivers(const std::vector<int64_t>& ticked) {
  ui->ListNotifyReceivers->clear();
  for (const auto& r : mcservice::NotifyReceivers(ui->CBNotifyHow->currentIndex() + 1)) {
    auto* item = new QListWidgetItem(QString::fromStdString(r.text), ui->ListNotifyReceivers);
    item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(r.id));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(std::find(ticked.begin(), ticked.end(), r.id) != ticked.end() ? Qt::Checked : Qt::Unchecked);
  }
}

void TaskNotificationGroup::OnCBNotifyChange() {
  const int when = ui->CBNotifyWhen->currentIndex();
  const bool on = when != mcservice::kNotifyNever;
  ui->CBNotifyHow->setEnabled(on);
  ui->EDNotifyKeyword->setEnabled(when == mcservice::kNotifyOnKeyword);
  ui->ListNotifyReceivers->setEnabled(on && ui->CBNotifyHow->currentIndex() + 1 != mcservice::kNotifyWebhook);
}

}  // namespace forms
