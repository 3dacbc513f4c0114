/*
 * Shows the static page laid out in its form, without any logic.
 */
#include "kelvarconsole/forms/renamepage/renamepage.h"

#include "ui_renamepage.h"

namespace forms {

TRenamePage::TRenamePage(QWidget* parent) : QWidget(parent), ui(new Ui::TRenamePage) { ui->setupUi(this); }

TRenamePage::~TRenamePage() = default;

}  // namespace forms
