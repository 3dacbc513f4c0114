/*
 * Shows the global retention policy in five spin boxes and saves it on request. Load reads the
 * stored policy and Show puts it into the fields; Entered turns the fields back into a policy for
 * the summary and for OnSaveClick.
 */
#include "kelvarconsole/forms/retentionpage/retentionpage.h"

#include "internal/operations/mcservice/retention.h"
#include "kelvarconsole/forms/common/msgbox.h"
#include "ui_retentionpage.h"

namespace forms {

TRetentionPage::TRetentionPage(QWidget* parent) : QWidget(parent), ui(new Ui::TRetentionPage) {
  ui->setupUi(this);
  // The limits are set before Load, because a spin box cuts a value down to its current maximum.
  ui->SpinKeepLast->setMaximum(mcservice::kMaxKeepLast);
  ui->SpinKeepDays->setMaximum(mcservice::kMaxKeepDays);
  for (QSpinBox* s : {ui->SpinDaily, ui->SpinWeekly, ui->SpinMonthly}) s->setMaximum(mcservice::kMaxGfs);
  connect(ui->BtnSaveRetention, &QPushButton::clicked, this, &TRetentionPage::OnSaveClick);
  for (QSpinBox* s : {ui->SpinKeepLast, ui->SpinKeepDays, ui->SpinDaily, ui->SpinWeekly, ui->SpinMonthly}) {
    // The summary describes the numbers as entered, before they are saved.
    connect(s, &QSpinBox::valueChanged, this,
            [this] { ui->STRetentionSummary->setText(QString::fromStdString(mcservice::RetentionSummary(Entered()))); });
  }
  Load();
}

TRetentionPage::~TRetentionPage() = default;

void TRetentionPage::Load() {
  auto p = mcservice::GetGlobalRetention();
  if (!p.ok()) {
    ui->STRetentionSummary->setText(QString::fromStdString("读取自动删除设置失败：" + p.message()));
    return;
  }
  Show(*p);
}

models::RetentionPolicy TRetentionPage::Entered() const {
  // Positional: the order must match the members of RetentionPolicy.
  return models::RetentionPolicy{ui->SpinKeepLast->value(), ui->SpinKeepDays->value(), ui->SpinDaily->value(),
                                 ui->SpinWeekly->value(), ui->SpinMonthly->value()};
}

void TRetentionPage::Show(const models::RetentionPolicy& p) {
  ui->SpinKeepLast->setValue(p.KeepLast);
  ui->SpinKeepDays->setValue(p.KeepDays);
  ui->SpinDaily->setValue(p.Daily);
  ui->SpinWeekly->setValue(p.Weekly);
  ui->SpinMonthly->setValue(p.Monthly);
  // Set directly as well, because a spin box emits nothing when its value stays the same, as with
  // an all-zero policy over zero fields.
  ui->STRetentionSummary->setText(QString::fromStdString(mcservice::RetentionSummary(p)));
}

void TRetentionPage::OnSaveClick() {
  if (auto st = mcservice::SaveGlobalRetention(Entered()); !st.ok()) {
    Boxes().Warn(this, QString::fromStdString("保存失败：" + st.message()));
    return;
  }
  Boxes().Show(this, "保存成功！");
}

}  // namespace forms
