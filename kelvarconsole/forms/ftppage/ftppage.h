// The settings page "Ftp": the list of FTP servers, the detail panel of the selected one, and
// add, change, delete and test.
#pragma once

#include <QScopedPointer>
#include <QWidget>

#include "kelvarconsole/forms/common/destlist.h"
#include "kelvarconsole/mcservice/hello.h"

namespace Ui {
class TFtpPage;
}

namespace forms {

class ConnectionTest;

class TFtpPage : public QWidget {
  Q_OBJECT

 public:
  explicit TFtpPage(QWidget* parent);
  ~TFtpPage() override;

  void showFtpall();
  // Fills the detail panel's connection types and clears the panel.
  void FtpInit();
  ConnectionTest* Tester() const { return tester_; }

 private:
  void OnListViewFtpSelectItem();
  void OnBtnFtpAppendClick();
  void OnBtnFtpSaveClick();
  void OnBtnFtpDelClick();
  void OnBtnFtpTestConnect1Click();
  void delFtpChild(int64_t id);
  void Reload();

  QScopedPointer<Ui::TFtpPage> ui;
  mcservice::HelloServiceClient client_;
  RowRecords<models::Ftp> rows_;
  ConnectionTest* tester_;
};

}  // namespace forms
