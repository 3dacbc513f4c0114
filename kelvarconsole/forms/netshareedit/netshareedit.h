// The network-share dialog: name, path, user and password of a share, saved and tested.
#pragma once

#include <QScopedPointer>

#include "kelvarconsole/forms/common/destdialog.h"

namespace Ui {
class TFmNetShareEdit;
}

namespace forms {

class TFmNetShareEdit : public KindDialog<mcservice::ShareKind> {
  Q_OBJECT

 public:
  // share: the row's record (id 0 for a new share); its password is never shown.
  TFmNetShareEdit(const models::NetShare& share, QWidget* parent);
  ~TFmNetShareEdit() override;

 private:
  Form Fields() const override;

  QScopedPointer<Ui::TFmNetShareEdit> ui;
};

}  // namespace forms
