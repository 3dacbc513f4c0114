/*
 * Copies the time-out, retry and overlap settings from mcservice::TaskAdvanced into the widgets
 * and back; a number outside a spin box's range is clamped by the box, so Collect then returns the
 * clamped value.
 */
#include "kelvarconsole/forms/taskedit/rungroup.h"

#include "ui_rungroup.h"

namespace forms {

TaskRunGroup::TaskRunGroup(QWidget* parent) : QGroupBox(parent), ui(new Ui::TaskRunGroup) { ui->setupUi(this); }

TaskRunGroup::~TaskRunGroup() = default;

void TaskRunGroup::Show(const mcservice::TaskAdvanced& a) {
  ui->SEDTimeout->setValue(a.timeout);
  ui->SEDRetryTimes->setValue(a.retry_times);
  ui->SEDRetryInterval->setValue(a.retry_interval);
  ui->CheckMulti->setChecked(a.multi);
}

void TaskRunGroup::Collect(mcservice::TaskAdvanced* a) const {
  a->timeout = ui->SEDTimeout->value();
  a->retry_times = ui->SEDRetryTimes->value();
  a->retry_interval = ui->SEDRetryInterval->value();
  a->multi = ui->CheckMulti->isChecked();
}

}  // namespace forms
