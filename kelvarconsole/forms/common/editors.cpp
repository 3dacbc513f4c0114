#include "kelvarconsole/forms/common/editors.h"

#include "kelvarconsole/forms/common/msgbox.h"
#include "kelvarconsole/forms/shiliform/shiliform.h"

namespace forms {

void OpenTaskEditor(QWidget* parent, const models::Task&) {
  Boxes().Show(parent, "任务编辑窗口尚未提供；请用 kelvarctl task add / task edit 添加或修改任务。");
}

bool OpenHostEditor(QWidget* parent, const models::DHost& host) { return NewHostForm(parent, host.Id == 0, host); }

}  // namespace forms
