/*
 * Fills the Qiniu dialog from a space's record and gives the KindDialog base its fields in two
 * forms: Fields with the record's id, and TestedFields for the connection test.
 */
#include "kelvarconsole/forms/qiniuedit/qiniuedit.h"

#include "ui_qiniuedit.h"

namespace forms {

TFmQiNiuEdit::TFmQiNiuEdit(const models::QiNiu& space, QWidget* parent)
    : KindDialog(mcservice::QiniuBuckets(), space.Id, parent), ui(new Ui::TFmQiNiuEdit) {
  // Creates the widgets, so it must come before SetUpButtons and the setText calls.
  ui->setupUi(this);
  setFixedSize(533, 187);
  SetUpButtons(ui->BTOK, ui->BtnQiNiuTestConnect, ui->BtnCancelTest);
  ui->EDName->setText(QString::fromStdString(space.Name));
  ui->EDSpaceName->setText(QString::fromStdString(space.SpaceName));
}

TFmQiNiuEdit::~TFmQiNiuEdit() = default;

TFmQiNiuEdit::Form TFmQiNiuEdit::Fields() const {
  // The values are positional and must follow the order of Form's members.
  return {id_, ui->EDName->text().toStdString(), ui->EDSpaceName->text().toStdString(),
          ui->EDAccessKey->text().toStdString(), ui->EDSecretKey->text().toStdString()};
}

TFmQiNiuEdit::Form TFmQiNiuEdit::TestedFields() const {
  return mcservice::QiNiuDialogTestForm(ui->EDSpaceName->text().toStdString(), ui->EDAccessKey->text().toStdString(),
                                        ui->EDSecretKey->text().toStdString());
}

}  // namespace forms
