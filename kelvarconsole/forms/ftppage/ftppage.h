// The settings page "Ftp": the list of FTP servers, the detail panel of the selected one, and
// add, change, delete and test.
#pragma once

#include <QScopedPointer>
#include <QWidget>

#include "kelvarconsole/forms/common/destlist.h"

namespace Ui {
class TFtpPage;
}

namespace forms {

struct FtpServers;

class TFtpPage : public QWidget {
  Q_OBJECT

 public:
  explicit TFtpPage(QWidget* parent);
  ~TFtpPage() override;

  void showFtpall();
  // Fills the detail panel's connection types and clears the panel.
  void FtpInit();
  ConnectionTest* Tester() const;

 private:
  void OnListViewFtpSelectItem();

  QScopedPointer<Ui::TFtpPage> ui;
  DestinationList<FtpServers>* servers_;
};

}  // namespace forms
