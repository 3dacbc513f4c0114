// The sub-page "七牛云" of "自有云": the list of Qiniu spaces (keys never shown) with add,
// change, delete and test.
#pragma once

#include "kelvarconsole/forms/common/destlist.h"

namespace forms {

class TQiNiuPage : public DestinationPage {
  Q_OBJECT

 public:
  explicit TQiNiuPage(QWidget* parent);
};

}  // namespace forms
