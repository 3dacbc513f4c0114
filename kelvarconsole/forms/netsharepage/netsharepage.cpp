/*
 * Sets up the share page by giving its list, buttons and column widths to the base page, with
 * TFmNetShareEdit as the dialog.
 */
#include "kelvarconsole/forms/netsharepage/netsharepage.h"

#include <QPushButton>

#include "kelvarconsole/forms/netshareedit/netshareedit.h"
#include "ui_netsharepage.h"

namespace forms {

TNetSharePage::TNetSharePage(QWidget* parent) : DestinationPage(parent) {
  // A local is enough: setupUi makes the widgets children of the page, which then owns them.
  Ui::TNetSharePage ui;
  ui.setupUi(this);
  // Share paths are long.
  Attach<TFmNetShareEdit>(mcservice::NetworkShares(),
                          {ui.ListViewNetShare, ui.BtnNetShareAppend, ui.BtnNetShareSave, ui.BtnNetShareDel,
                           ui.BtnNetShareTestConnect, ui.BtnNetShareCancelTest},
                          {80, 260, 180});
}

}  // namespace forms
