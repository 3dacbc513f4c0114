// The sub-page "七牛云" of "自有云": the list of Qiniu spaces (keys never shown) with add,
// change, delete and test.
#pragma once

#include <QScopedPointer>
#include <QWidget>

#include "kelvarconsole/forms/common/destlist.h"

namespace Ui {
class TQiNiuPage;
}

namespace forms {

struct QiniuBuckets;

class TQiNiuPage : public QWidget {
  Q_OBJECT

 public:
  explicit TQiNiuPage(QWidget* parent);
  ~TQiNiuPage() override;

  void showQiNiuall();
  ConnectionTest* Tester() const;

 private:
  QScopedPointer<Ui::TQiNiuPage> ui;
  DestinationList<QiniuBuckets>* buckets_;
};

}  // namespace forms
