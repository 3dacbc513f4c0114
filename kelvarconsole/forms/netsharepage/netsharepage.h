// The settings page "网络共享": the list of network shares with add, change, delete and test.
#pragma once

#include "kelvarconsole/forms/common/destlist.h"

namespace forms {

class TNetSharePage : public DestinationPage {
  Q_OBJECT

 public:
  explicit TNetSharePage(QWidget* parent);
};

}  // namespace forms
