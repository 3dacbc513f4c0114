// The settings page "Ftp": the list of FTP servers, the detail panel of the selected one, and
// add, change, delete and test.
#pragma once

#include <QScopedPointer>

#include "kelvarconsole/forms/common/destlist.h"

namespace Ui {
class TFtpPage;
}

namespace forms {

class TFmFtpEdit;

class TFtpPage : public DestinationPage {
  Q_OBJECT

 public:
  explicit TFtpPage(QWidget* parent);
  ~TFtpPage() override;

  // Fills the detail panel's connection types and clears the panel.
  void FtpInit();

 private:
  void OnListViewFtpSelectItem();

  QScopedPointer<Ui::TFtpPage> ui;
  DestinationList<mcservice::FtpKind, TFmFtpEdit>* servers_;
};

}  // namespace forms
