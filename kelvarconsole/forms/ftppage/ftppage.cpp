/*
 * Lists the FTP servers and mirrors the selected one in a detail panel. Attach ties the tree and
 * its buttons to the list object, whose reloaded callback clears the panel again through FtpInit;
 * a selection then fills it from the row.
 */
#include "kelvarconsole/forms/ftppage/ftppage.h"

#include <QComboBox>
#include <QPushButton>

#include "kelvarconsole/forms/ftpedit/ftpedit.h"
#include "ui_ftppage.h"

namespace forms {

TFtpPage::TFtpPage(QWidget* parent) : DestinationPage(parent), ui(new Ui::TFtpPage) {
  ui->setupUi(this);
  for (int c = 3; c < 6; ++c) ui->ListViewFtp->setColumnHidden(c, true);
  servers_ = Attach<TFmFtpEdit>(mcservice::FtpServers(),
                                {ui->ListViewFtp, ui->BtnFtpAppend, ui->BtnFtpSave, ui->BtnFtpDel, ui->BtnFtpTestConnect1,
                                 ui->BtnFtpCancelTest},
                                {100, 110, 60});
  servers_->reloaded = [this] { FtpInit(); };
  connect(ui->ListViewFtp, &QTreeWidget::itemSelectionChanged, this, &TFtpPage::OnListViewFtpSelectItem);
  // The callback was set only after Attach returned, so the first filling is done here.
  FtpInit();
}

TFtpPage::~TFtpPage() = default;

void TFtpPage::FtpInit() {
  ui->CBFtpConnectType->clear();
  for (const auto& item : mcservice::FtpConnectTypeItems()) ui->CBFtpConnectType->addItem(QString::fromUtf8(item.text), item.code);
  ui->CBFtpConnectType->setCurrentIndex(0);
  ui->SPEDFtpPort->setValue(0);
  ui->SPEDFtpTimeout->setValue(0);
  for (QLineEdit* e : {ui->EDFtpIP, ui->EDFtpPath, ui->EdFtpUser, ui->EdFtpName}) e->clear();
}

void TFtpPage::OnListViewFtpSelectItem() {
  const auto row = servers_->Selected();
  // With no row selected the panel keeps what it shows.
  if (!row) return;
  ui->EdFtpName->setText(Q(row->Name));
  ui->EDFtpIP->setText(Q(row->IpAddress));
  ui->SPEDFtpPort->setValue(row->Port);
  ui->EDFtpPath->setText(Q(row->Path));
  // An anonymous server shows the login name anonymous, whatever user is stored.
  ui->EdFtpUser->setText(Q(row->Anonymous ? "anonymous" : row->FtpUser));
  ui->SPEDFtpTimeout->setValue(row->Timeout);
  ui->CBFtpConnectType->setCurrentIndex(ui->CBFtpConnectType->findData(row->ConnectType));
}

}  // namespace forms
