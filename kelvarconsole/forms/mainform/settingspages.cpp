#include "kelvarconsole/forms/mainform/settingspages.h"

#include <QVBoxLayout>
#include <utility>

#include "kelvarconsole/forms/ftppage/ftppage.h"
#include "kelvarconsole/forms/netsharepage/netsharepage.h"
#include "kelvarconsole/forms/nodepage/nodepage.h"
#include "kelvarconsole/forms/qiniupage/qiniupage.h"
#include "kelvarconsole/forms/renamepage/renamepage.h"
#include "kelvarconsole/forms/storepage/storepage.h"
#include "ui_mainform.h"

namespace forms {
namespace {

template <class Page, class... Args>
Page* PlaceIn(QWidget* tab, Args&&... args) {
  auto* layout = new QVBoxLayout(tab);
  layout->setContentsMargins(4, 4, 4, 4);
  auto* page = new Page(tab, std::forward<Args>(args)...);
  layout->addWidget(page);
  return page;
}

}  // namespace

SettingsPages::SettingsPages(Ui::TMainForm& ui, const std::string& engine, QObject* parent)
    : QObject(parent),
      store_(PlaceIn<TStorePage>(ui.TabSetStore, engine)),
      shares_(PlaceIn<TNetSharePage>(ui.TabSetNetTransport)),
      ftp_(PlaceIn<TFtpPage>(ui.TabSetFtp)),
      qiniu_(PlaceIn<TQiNiuPage>(ui.TabSQiNiu)),
      nodes_(PlaceIn<TNodePage>(ui.TabSetNode, engine)) {
  PlaceIn<TRenamePage>(ui.TabSetRename);
}

void SettingsPages::Show() {
  store_->getStoreInfo();
  shares_->showNetShareall();
  ftp_->showFtpall();
  ftp_->FtpInit();
  qiniu_->showQiNiuall();
  nodes_->showNodeall();
}

}  // namespace forms
