// The settings page "网络共享": the list of network shares with add, change, delete and test.
#pragma once

#include <QScopedPointer>
#include <QWidget>

#include "kelvarconsole/forms/common/destlist.h"
#include "kelvarconsole/mcservice/hello.h"

namespace Ui {
class TNetSharePage;
}

namespace forms {

class ConnectionTest;

class TNetSharePage : public QWidget {
  Q_OBJECT

 public:
  explicit TNetSharePage(QWidget* parent);
  ~TNetSharePage() override;

  void showNetShareall();
  ConnectionTest* Tester() const { return tester_; }

 private:
  void OnBtnNetShareAppendClick();
  void OnBtnNetShareSaveClick();
  void OnBtnNetShareDelClick();
  void OnBtnNetShareTestConnectClick();
  void delNetShareChild(int64_t id);

  QScopedPointer<Ui::TNetSharePage> ui;
  mcservice::HelloServiceClient client_;
  RowRecords<models::NetShare> rows_;
  ConnectionTest* tester_;
};

}  // namespace forms
