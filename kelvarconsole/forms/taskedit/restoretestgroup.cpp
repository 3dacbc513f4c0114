/*
 * Shows a backup task's restore test plan and builds the plan to save from the widgets. Load fills
 * the instance list first, then reads the plan and selects its values in the widgets. OnKindChange
 * enables the fields that the chosen kind uses, and Chosen copies only those into a new plan.
 * fRead links the two ends: after a failed read the group is disabled and Chosen returns nothing.
 */
#include "kelvarconsole/forms/taskedit/restoretestgroup.h"

#include <QComboBox>
#include <QTime>

#include "internal/operations/mcservice/instances.h"
#include "internal/operations/mcservice/restoretests.h"
#include "ui_restoretestgroup.h"

namespace forms {

TaskRestoreTestGroup::TaskRestoreTestGroup(QWidget* parent) : QGroupBox(parent), ui(new Ui::TaskRestoreTestGroup) {
  ui->setupUi(this);
  connect(ui->CbRestoreTest, &QComboBox::currentIndexChanged, this, &TaskRestoreTestGroup::OnKindChange);
}

TaskRestoreTestGroup::~TaskRestoreTestGroup() = default;

void TaskRestoreTestGroup::Load(int64_t task_id) {
  ui->CbRestoreTestInstance->clear();
  ui->CbRestoreTestInstance->addItem("任务自己的实例", QVariant::fromValue<qlonglong>(0));
  for (const auto& host : mcservice::AllInstances())
    ui->CbRestoreTestInstance->addItem(QString::fromStdString(host.Name), QVariant::fromValue<qlonglong>(host.Id));
  // A new task has no row to look up and starts from a default plan.
  auto plan = task_id > 0 ? mcservice::TaskRestoreTest(task_id) : utils::Result<models::RestoreTestPlan>(models::RestoreTestPlan{});
  fRead = plan.ok();
  setEnabled(fRead);
  if (!plan.ok()) {
    setToolTip(QString::fromStdString(plan.message()));
    return;
  }
  // OnKindChange is called once at the end instead, which also covers an index that did not change
  // and so sends no signal.
  const QSignalBlocker quiet(ui->CbRestoreTest);
  ui->CbRestoreTest->setCurrentIndex(static_cast<int>(plan->Kind));
  // Day depends on Kind: for a weekly plan it is the weekday combo's index, for a monthly one the
  // day of the month.
  if (plan->Kind == models::RestoreTestWeekly) ui->CbRestoreTestWeekday->setCurrentIndex(static_cast<int>(plan->Day));
  if (plan->Kind == models::RestoreTestMonthly) ui->SpRestoreTestDay->setValue(static_cast<int>(plan->Day));
  const QTime time = QTime::fromString(QString::fromStdString(plan->Time), "HH:mm");
  // An empty or malformed time falls back to 04:00.
  ui->TERestoreTestTime->setTime(time.isValid() ? time : QTime(4, 0));
  // findData gives -1 for an instance that is no longer listed; max turns that into entry 0, the
  // task's own instance.
  ui->CbRestoreTestInstance->setCurrentIndex(std::max(0, ui->CbRestoreTestInstance->findData(QVariant::fromValue<qlonglong>(plan->InstanceId))));
  ui->LERestoreTestScratch->setText(QString::fromStdString(plan->ScratchPattern));
  OnKindChange();
}

void TaskRestoreTestGroup::OnKindChange() {
  const int kind = ui->CbRestoreTest->currentIndex();
  ui->CbRestoreTestWeekday->setEnabled(kind == models::RestoreTestWeekly);
  ui->SpRestoreTestDay->setEnabled(kind == models::RestoreTestMonthly);
  ui->TERestoreTestTime->setEnabled(kind == models::RestoreTestWeekly || kind == models::RestoreTestMonthly);
  for (QWidget* w : {static_cast<QWidget*>(ui->CbRestoreTestInstance), static_cast<QWidget*>(ui->LERestoreTestScratch)})
    w->setEnabled(kind != models::RestoreTestOff);
}

std::optional<models::RestoreTestPlan> TaskRestoreTestGroup::Chosen() const {
  if (!fRead) return std::nullopt;
  models::RestoreTestPlan plan;
  plan.Kind = ui->CbRestoreTest->currentIndex();
  if (plan.Kind == models::RestoreTestWeekly) plan.Day = ui->CbRestoreTestWeekday->currentIndex();
  if (plan.Kind == models::RestoreTestMonthly) plan.Day = ui->SpRestoreTestDay->value();
  // For the other kinds Day and Time keep the plan's defaults, whatever the disabled widgets show.
  if (plan.Kind == models::RestoreTestWeekly || plan.Kind == models::RestoreTestMonthly)
    plan.Time = ui->TERestoreTestTime->time().toString("HH:mm").toStdString();
  plan.InstanceId = ui->CbRestoreTestInstance->currentData().toLongLong();
  plan.ScratchPattern = ui->LERestoreTestScratch->text().trimmed().toStdString();
  return plan;
}

}  // namespace forms
