// The Qiniu dialog: name, space and keys of a Qiniu space, saved and tested.
#pragma once

#include <QScopedPointer>

#include "kelvarconsole/forms/common/destdialog.h"

namespace Ui {
class TFmQiNiuEdit;
}

namespace forms {

class TFmQiNiuEdit : public DestinationDialog {
  Q_OBJECT

 public:
  // space: the row's record (id 0 for a new space); its keys are never shown.
  TFmQiNiuEdit(const models::QiNiu& space, QWidget* parent);
  ~TFmQiNiuEdit() override;

 private:
  mcservice::PageSaid SaveFields() override;
  Test TestFields() const override;

  QScopedPointer<Ui::TFmQiNiuEdit> ui;
  int64_t id_;
};

}  // namespace forms
