// The settings page "网络共享": the list of network shares with add, change, delete and test.
#pragma once

#include <QScopedPointer>
#include <QWidget>

#include "kelvarconsole/forms/common/destlist.h"

namespace Ui {
class TNetSharePage;
}

namespace forms {

struct NetworkShares;

class TNetSharePage : public QWidget {
  Q_OBJECT

 public:
  explicit TNetSharePage(QWidget* parent);
  ~TNetSharePage() override;

  void showNetShareall();
  ConnectionTest* Tester() const;

 private:
  QScopedPointer<Ui::TNetSharePage> ui;
  DestinationList<NetworkShares>* shares_;
};

}  // namespace forms
