/*
 * Lets the user pick one stored destination of the given kind. The list is read afresh on showing,
 * OK closes the dialog with or without a pick, and SelectedId then gives the result.
 */
#include "kelvarconsole/forms/controlcenteredit/controlcenteredit.h"

#include <QPushButton>
#include <QShowEvent>

#include "internal/operations/mcservice/taskedit.h"
#include "ui_controlcenteredit.h"

namespace forms {

TFmControlCenterEdit::TFmControlCenterEdit(int kind, QWidget* parent)
    : QDialog(parent), ui(new Ui::TFmControlCenterEdit), ControlType_(kind) {
  ui->setupUi(this);
  setFixedSize(356, 166);
  connect(ui->BTOK, &QPushButton::clicked, this, &TFmControlCenterEdit::OnBTOKClick);
}

TFmControlCenterEdit::~TFmControlCenterEdit() = default;

void TFmControlCenterEdit::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A spontaneous event comes from the window system, such as a restore after minimising;
  // refilling then would lose the pick.
  if (!event->spontaneous()) OnFormShow();
}

void TFmControlCenterEdit::OnFormShow() {
  ui->CBServer->clear();
  // Each item carries its entry's id, as the holder objects of the list did.
  for (const auto& choice : mcservice::DestinationChoices(ControlType_))
    ui->CBServer->addItem(QString::fromStdString(choice.text), QVariant::fromValue<qlonglong>(choice.id));
  // A combo box selects the first item added to it; -1 undoes that, so SelectedId gives 0 until
  // the user picks.
  ui->CBServer->setCurrentIndex(-1);
}

int64_t TFmControlCenterEdit::SelectedId() const {
  const int i = ui->CBServer->currentIndex();
  return i < 0 ? 0 : ui->CBServer->itemData(i).toLongLong();
}

void TFmControlCenterEdit::OnBTOKClick() { accept(); }

}  // namespace forms
