// The FTP dialog: connection type, address, port, folder, login, time-out, transfer mode and
// anonymous access of an FTP server, checked, saved and (for a new entry) tested.
#pragma once

#include <QScopedPointer>

#include "kelvarconsole/forms/common/destdialog.h"

namespace Ui {
class TFmFtpEdit;
}

namespace forms {

class TFmFtpEdit : public KindDialog<mcservice::FtpKind> {
  Q_OBJECT

 public:
  // ftp: the row's record (id 0 for a new entry); its password is never shown.
  TFmFtpEdit(const models::Ftp& ftp, QWidget* parent);
  ~TFmFtpEdit() override;

  Form Fields() const override;

 private:
  void OnFormCreate();
  void OnFormShow(const models::Ftp& ftp);
  void OnCheckBAnonymousClick();

  QScopedPointer<Ui::TFmFtpEdit> ui;
};

}  // namespace forms
