#include "kelvarconsole/forms/netshareedit/netshareedit.h"

#include "ui_netshareedit.h"

namespace forms {

TFmNetShareEdit::TFmNetShareEdit(const models::NetShare& share, QWidget* parent)
    : DestinationDialog(parent), ui(new Ui::TFmNetShareEdit),
      id_(share.Id) {
  ui->setupUi(this);
  setFixedSize(533, 187);
  SetUpButtons(ui->BTOK, ui->BtnTestConnect, ui->BtnCancelTest);
  ui->EDName->setText(QString::fromStdString(share.Name));
  ui->EDIP->setText(QString::fromStdString(share.Host));
  ui->EDuser->setText(QString::fromStdString(share.User));
}

TFmNetShareEdit::~TFmNetShareEdit() = default;

mcservice::NetShareForm TFmNetShareEdit::Fields() const {
  mcservice::NetShareForm f;
  f.Id = id_;
  f.Name = ui->EDName->text().toStdString();
  f.Host = ui->EDIP->text().toStdString();
  f.User = ui->EDuser->text().toStdString();
  f.Pass = ui->EDPass->text().toStdString();
  return f;
}

mcservice::PageSaid TFmNetShareEdit::SaveFields() {
  return id_ == 0 ? mcservice::AddNetShare(Fields()) : mcservice::EditNetShare(Fields());
}

DestinationDialog::Test TFmNetShareEdit::TestFields() const {
  const mcservice::NetShareForm f = Fields();
  return [f] { return mcservice::TestNetShare(f); };
}

}  // namespace forms
