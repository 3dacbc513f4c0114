/*
 * Edits which backups of a task are kept: the global policy, no deletion, or the task's own
 * numbers. Load reads the stored choice into the combo and spin boxes, and a change in one of them
 * runs OnCbKeepChange, which enables the numbers and rewrites the summary from CollectKeep.
 * fKeepRead records whether the read worked; while it is false the summary is left alone and
 * Chosen returns nothing.
 */
#include "kelvarconsole/forms/taskedit/retentiongroup.h"

#include <QComboBox>
#include <QSpinBox>
#include <initializer_list>

#include "internal/operations/mcservice/retention.h"
#include "ui_retentiongroup.h"

namespace forms {

TaskRetentionGroup::TaskRetentionGroup(QWidget* parent) : QGroupBox(parent), ui(new Ui::TaskRetentionGroup) {
  ui->setupUi(this);
  ui->SpKeepLast->setMaximum(mcservice::kMaxKeepLast);
  ui->SpKeepDays->setMaximum(mcservice::kMaxKeepDays);
  for (QSpinBox* sp : {ui->SpKeepDaily, ui->SpKeepWeekly, ui->SpKeepMonthly}) sp->setMaximum(mcservice::kMaxGfs);
  connect(ui->CbKeep, &QComboBox::currentIndexChanged, this, &TaskRetentionGroup::OnCbKeepChange);
  for (QSpinBox* sp : {ui->SpKeepLast, ui->SpKeepDays, ui->SpKeepDaily, ui->SpKeepWeekly, ui->SpKeepMonthly})
    connect(sp, &QSpinBox::valueChanged, this, &TaskRetentionGroup::OnCbKeepChange);
}

TaskRetentionGroup::~TaskRetentionGroup() = default;

void TaskRetentionGroup::Load(int64_t task_id) {
  auto shown = mcservice::ReadTaskKeep(task_id);
  fKeepRead = shown.ok();
  ui->CbKeep->setEnabled(fKeepRead);
  if (!shown.ok()) {
    // With fKeepRead false this only disables the numbers, so the error text set next stays in the
    // summary.
    OnCbKeepChange();
    ui->LBKeepSummary->setText(QString::fromStdString(shown.message()));
    return;
  }
  const mcservice::TaskKeep& k = shown->keep;
  // Only the combo is silenced. The spin boxes still refresh the summary as they are filled, and
  // the call at the end brings it to the final values.
  const QSignalBlocker quiet(ui->CbKeep);
  ui->CbKeep->setItemText(mcservice::kKeepGlobal, QString::fromStdString(shown->global_item));
  // The choice codes double as the combo's indexes.
  ui->CbKeep->setCurrentIndex(k.choice);
  ui->SpKeepLast->setValue(k.own.KeepLast);
  ui->SpKeepDays->setValue(k.own.KeepDays);
  ui->SpKeepDaily->setValue(k.own.Daily);
  ui->SpKeepWeekly->setValue(k.own.Weekly);
  ui->SpKeepMonthly->setValue(k.own.Monthly);
  OnCbKeepChange();
}

void TaskRetentionGroup::OnCbKeepChange() {
  const bool own = fKeepRead && ui->CbKeep->currentIndex() == mcservice::kKeepOwn;
  for (QWidget* w : std::initializer_list<QWidget*>{ui->SpKeepLast, ui->SpKeepDays, ui->SpKeepDaily, ui->SpKeepWeekly,
                                                    ui->SpKeepMonthly, ui->LBKeepLast, ui->LBKeepDays, ui->LBKeepDaily,
                                                    ui->LBKeepWeekly, ui->LBKeepMonthly})
    w->setEnabled(own);
  if (fKeepRead) ui->LBKeepSummary->setText(QString::fromStdString(mcservice::KeepSummary(CollectKeep())));
}

mcservice::TaskKeep TaskRetentionGroup::CollectKeep() const {
  // The initializer is positional: last, days, daily, weekly, monthly, as in Load.
  return {ui->CbKeep->currentIndex(),
          {ui->SpKeepLast->value(), ui->SpKeepDays->value(), ui->SpKeepDaily->value(), ui->SpKeepWeekly->value(),
           ui->SpKeepMonthly->value()}};
}

std::optional<mcservice::TaskKeep> TaskRetentionGroup::Chosen() const {
  if (!fKeepRead) return std::nullopt;
  return CollectKeep();
}

}  // namespace forms
