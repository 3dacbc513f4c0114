/*
 * Both buttons run Check() first and stop at its warning; saving then happens on the GUI thread,
 * testing through the ConnectionTest.
 */
#include "kelvarconsole/forms/common/destdialog.h"

#include <QAbstractButton>

#include "kelvarconsole/forms/common/conntest.h"
#include "kelvarconsole/forms/common/msgbox.h"

namespace forms {

void DestinationDialog::SetUpButtons(QAbstractButton* ok, QAbstractButton* test, QAbstractButton* cancel) {
  tester_ = new ConnectionTest(this, test, cancel);
  connect(ok, &QAbstractButton::clicked, this, &DestinationDialog::OnBTOKClick);
  connect(test, &QAbstractButton::clicked, this, &DestinationDialog::OnBtnTestConnectClick);
}

void DestinationDialog::OnBTOKClick() {
  if (const std::string problem = Check(); !problem.empty()) {
    Boxes().Warn(this, QString::fromStdString(problem));
    return;
  }
  const auto said = SaveFields();
  Boxes().Tell(this, QString::fromStdString(said.message), said.ok);
  // A refused save skips accept(), so callers reload only after a successful one.
  if (said.ok) accept();
}

void DestinationDialog::OnBtnTestConnectClick() {
  if (const std::string problem = Check(); !problem.empty()) {
    Boxes().Warn(this, QString::fromStdString(problem));
    return;
  }
  // TestFields() is evaluated here, on the GUI thread; the worker gets a ready callable and never
  // reads widgets.
  tester_->Start([test = TestFields()](const utils::Context&) { return test(); });
}

}  // namespace forms
