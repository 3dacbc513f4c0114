#include "kelvarconsole/forms/mainform/settingspages.h"

#include <QVBoxLayout>

#include "kelvarconsole/forms/ftppage/ftppage.h"
#include "kelvarconsole/forms/netsharepage/netsharepage.h"
#include "kelvarconsole/forms/qiniupage/qiniupage.h"
#include "kelvarconsole/forms/renamepage/renamepage.h"
#include "kelvarconsole/forms/storepage/storepage.h"
#include "ui_mainform.h"

namespace forms {
namespace {

template <class Page>
Page* PlaceIn(QWidget* tab) {
  auto* layout = new QVBoxLayout(tab);
  layout->setContentsMargins(4, 4, 4, 4);
  auto* page = new Page(tab);
  layout->addWidget(page);
  return page;
}

}  // namespace

SettingsPages::SettingsPages(Ui::TMainForm& ui, QObject* parent)
    : QObject(parent),
      store_(PlaceIn<TStorePage>(ui.TabSetStore)),
      shares_(PlaceIn<TNetSharePage>(ui.TabSetNetTransport)),
      ftp_(PlaceIn<TFtpPage>(ui.TabSetFtp)),
      qiniu_(PlaceIn<TQiNiuPage>(ui.TabSQiNiu)) {
  PlaceIn<TRenamePage>(ui.TabSetRename);
}

void SettingsPages::Show() {
  store_->getStoreInfo();
  shares_->showNetShareall();
  ftp_->showFtpall();
  ftp_->FtpInit();
  qiniu_->showQiNiuall();
}

}  // namespace forms
