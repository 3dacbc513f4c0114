// The sub-page "七牛云" of "自有云": the list of Qiniu spaces (keys never shown) with add,
// change, delete and test.
#pragma once

#include <QScopedPointer>
#include <QWidget>

#include "kelvarconsole/forms/common/destlist.h"
#include "kelvarconsole/mcservice/hello.h"

namespace Ui {
class TQiNiuPage;
}

namespace forms {

class ConnectionTest;

class TQiNiuPage : public QWidget {
  Q_OBJECT

 public:
  explicit TQiNiuPage(QWidget* parent);
  ~TQiNiuPage() override;

  void showQiNiuall();
  ConnectionTest* Tester() const { return tester_; }

 private:
  void OnBtnQiNiuAppendClick();
  void OnBtnQiNiuSaveClick();
  void OnBtnQiNiuDelClick();
  void OnBtnQiNiuTestConnectClick();
  void delqiniuChild(int64_t id);

  QScopedPointer<Ui::TQiNiuPage> ui;
  mcservice::HelloServiceClient client_;
  RowRecords<models::QiNiu> rows_;
  ConnectionTest* tester_;
};

}  // namespace forms
