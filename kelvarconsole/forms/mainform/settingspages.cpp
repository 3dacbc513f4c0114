/*
 * Puts the settings pages into their tabs and later has them load their data. The constructor runs
 * PlaceIn for each tab and keeps pointers to the pages that Show calls; the rename page needs no
 * such call, so its pointer is dropped. Qt parenting gives the pages to their tabs, which must
 * therefore still exist when Show runs.
 */
#include "kelvarconsole/forms/mainform/settingspages.h"

#include <QVBoxLayout>
#include <utility>

#include "kelvarconsole/forms/ftppage/ftppage.h"
#include "kelvarconsole/forms/netsharepage/netsharepage.h"
#include "kelvarconsole/forms/nodepage/nodepage.h"
#include "kelvarconsole/forms/qiniupage/qiniupage.h"
#include "kelvarconsole/forms/renamepage/renamepage.h"
#include "kelvarconsole/forms/storepage/storepage.h"

namespace forms {
namespace {

template <class Page, class... Args>
Page* PlaceIn(QWidget* tab, Args&&... args) {
  auto* layout = new QVBoxLayout(tab);
  layout->setContentsMargins(4, 4, 4, 4);
  auto* page = new Page(tab, std::forward<Args>(args)...);
  // The layout makes the page a child of the tab, which deletes it; callers must not delete the
  // returned pointer.
  layout->addWidget(page);
  return page;
}

}  // namespace

SettingsPages::SettingsPages(const SettingsTabs& tabs, const std::string& engine, QObject* parent)
    : QObject(parent),
      store_(PlaceIn<TStorePage>(tabs.store, engine)),
      shares_(PlaceIn<TNetSharePage>(tabs.shares)),
      ftp_(PlaceIn<TFtpPage>(tabs.ftp)),
      qiniu_(PlaceIn<TQiNiuPage>(tabs.buckets)),
      nodes_(PlaceIn<TNodePage>(tabs.nodes, engine)) {
  PlaceIn<TRenamePage>(tabs.rename);
}

void SettingsPages::Show() {
  store_->getStoreInfo();
  shares_->Reload();
  ftp_->Reload();
  ftp_->FtpInit();
  qiniu_->Reload();
  nodes_->showNodeall();
}

}  // namespace forms
