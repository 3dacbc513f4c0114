// The Qiniu dialog: name, space and keys of a Qiniu space, saved and tested.
#pragma once

#include <QScopedPointer>

#include "kelvarconsole/forms/common/destdialog.h"

namespace Ui {
class TFmQiNiuEdit;
}

namespace forms {

class TFmQiNiuEdit : public KindDialog<mcservice::BucketKind> {
  Q_OBJECT

 public:
  // space: the row's record (id 0 for a new space); its keys are never shown.
  TFmQiNiuEdit(const models::QiNiu& space, QWidget* parent);
  ~TFmQiNiuEdit() override;

 private:
  Form Fields() const override;
  // The space and keys alone, without surrounding blanks.
  Form TestedFields() const override;

  QScopedPointer<Ui::TFmQiNiuEdit> ui;
};

}  // namespace forms
