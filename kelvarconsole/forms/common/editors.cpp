#include "kelvarconsole/forms/common/editors.h"

#include "kelvarconsole/forms/common/msgbox.h"

namespace forms {

void OpenTaskEditor(QWidget* parent, const models::Task&) {
  Boxes().Show(parent, "任务编辑窗口尚未提供；请用 kelvarctl task add / task edit 添加或修改任务。");
}

void OpenHostEditor(QWidget* parent, const models::DHost&) {
  Boxes().Show(parent, "实例编辑窗口尚未提供；请用 kelvarctl instance add / instance edit 添加或修改实例。");
}

}  // namespace forms
