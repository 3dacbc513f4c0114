/*
 * Shows one instance as a row and runs its deletion or editing. SetRow() copies the record into
 * fHost, and both buttons work from that copy, so it has to be called before they are used. A
 * deleted row removes itself, while a saved edit is only announced through hostSaved().
 */
#include "kelvarconsole/forms/shilipanel/shilipanel.h"

#include <QPushButton>

#include "kelvarconsole/forms/common/editors.h"
#include "kelvarconsole/forms/common/msgbox.h"
#include "kelvarconsole/forms/common/rowline.h"
#include "ui_shilipanel.h"

namespace forms {

TFmShilipanel::TFmShilipanel(QWidget* parent)
    : QWidget(parent), ui(new Ui::TFmShilipanel) {
  ui->setupUi(this);
  setObjectName(QString::fromStdString(mcservice::PanelName()));
  connect(ui->DelBT, &QPushButton::clicked, this, &TFmShilipanel::OnDelBTClick);
  connect(ui->EditBT, &QPushButton::clicked, this, &TFmShilipanel::OnEditBTClick);
}

TFmShilipanel::~TFmShilipanel() = default;

void TFmShilipanel::SetRow(const mcservice::HostRow& row) {
  fHost = row.host;
  for (QLabel* l : {ui->Label1, ui->Label2, ui->Label3, ui->Label4}) l->clear();
  ui->Label1->setText(QString::fromStdString(row.type_name));
  ui->Label3->setText(QString::fromStdString(row.host.Name));
}

void TFmShilipanel::OnDelBTClick() {
  if (!Boxes().Confirm(this, QString::fromStdString(mcservice::DeleteHostQuestion(fHost.Name)))) return;
  const auto done = mcservice::DeleteHost(fHost.Id);
  Boxes().Tell(this, QString::fromStdString(done.message), done.deleted);
  if (!done.deleted) return;
  hide();
  // This runs inside the button's clicked signal, so deleting the panel directly would destroy the
  // sender during its own call.
  deleteLater();
}

void TFmShilipanel::OnEditBTClick() {
  if (OpenHostEditor(window(), fHost)) emit hostSaved();
}

void TFmShilipanel::paintEvent(QPaintEvent*) { PaintRowLine(this); }

}  // namespace forms
