/*
 * Builds the list page of Qiniu spaces and leaves its behaviour to DestinationPage.
 */
#include "kelvarconsole/forms/qiniupage/qiniupage.h"

#include <QPushButton>

#include "kelvarconsole/forms/qiniuedit/qiniuedit.h"
#include "ui_qiniupage.h"

namespace forms {

TQiNiuPage::TQiNiuPage(QWidget* parent) : DestinationPage(parent) {
  // Can be local: it only holds pointers, while the widgets belong to the page.
  Ui::TQiNiuPage ui;
  ui.setupUi(this);
  Attach<TFmQiNiuEdit>(mcservice::QiniuBuckets(),
                       {ui.ListViewQiniu, ui.BtnQiNiuAppend, ui.BtnQiNiuSave, ui.BtnQiNiuDel, ui.BtnQiNiuTestConnect,
                        ui.BtnQiNiuCancelTest},
                       {80, 100, 180, 180});
}

}  // namespace forms
