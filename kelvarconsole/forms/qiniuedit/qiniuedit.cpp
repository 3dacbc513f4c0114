#include "kelvarconsole/forms/qiniuedit/qiniuedit.h"

#include "ui_qiniuedit.h"

namespace forms {

TFmQiNiuEdit::TFmQiNiuEdit(const models::QiNiu& space, QWidget* parent)
    : DestinationDialog(parent), ui(new Ui::TFmQiNiuEdit),
      id_(space.Id) {
  ui->setupUi(this);
  setFixedSize(533, 187);
  SetUpButtons(ui->BTOK, ui->BtnQiNiuTestConnect, ui->BtnCancelTest);
  ui->EDName->setText(QString::fromStdString(space.Name));
  ui->EDSpaceName->setText(QString::fromStdString(space.SpaceName));
}

TFmQiNiuEdit::~TFmQiNiuEdit() = default;

mcservice::PageSaid TFmQiNiuEdit::SaveFields() {
  mcservice::QiNiuForm f;
  f.Id = id_;
  f.Name = ui->EDName->text().toStdString();
  f.SpaceName = ui->EDSpaceName->text().toStdString();
  f.AccessKey = ui->EDAccessKey->text().toStdString();
  f.SecretKey = ui->EDSecretKey->text().toStdString();
  return id_ == 0 ? mcservice::AddQiNiu(f) : mcservice::EditQiNiu(f);
}

DestinationDialog::Test TFmQiNiuEdit::TestFields() const {
  const auto f = mcservice::QiNiuDialogTestForm(ui->EDSpaceName->text().toStdString(),
                                                ui->EDAccessKey->text().toStdString(),
                                                ui->EDSecretKey->text().toStdString());
  return [f] { return mcservice::TestQiNiu(f); };
}

}  // namespace forms
