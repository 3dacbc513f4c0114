/*
 * Shows a share's name, path and user for editing and hands the typed values back as a form; the
 * buttons are passed to the base dialog.
 */
#include "kelvarconsole/forms/netshareedit/netshareedit.h"

#include "ui_netshareedit.h"

namespace forms {

TFmNetShareEdit::TFmNetShareEdit(const models::NetShare& share, QWidget* parent)
    : KindDialog(mcservice::NetworkShares(), share.Id, parent), ui(new Ui::TFmNetShareEdit) {
  ui->setupUi(this);
  setFixedSize(533, 187);
  SetUpButtons(ui->BTOK, ui->BtnTestConnect, ui->BtnCancelTest);
  ui->EDName->setText(QString::fromStdString(share.Name));
  ui->EDIP->setText(QString::fromStdString(share.Host));
  ui->EDuser->setText(QString::fromStdString(share.User));
}

TFmNetShareEdit::~TFmNetShareEdit() = default;

TFmNetShareEdit::Form TFmNetShareEdit::Fields() const {
  // The constructor leaves EDPass unfilled, so an empty password here means none was typed, not
  // that the share has none.
  return {id_, ui->EDName->text().toStdString(), ui->EDIP->text().toStdString(), ui->EDuser->text().toStdString(),
          ui->EDPass->text().toStdString()};
}

}  // namespace forms
