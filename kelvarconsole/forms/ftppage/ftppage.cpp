#include "kelvarconsole/forms/ftppage/ftppage.h"

#include <QComboBox>
#include <QPushButton>

#include "kelvarconsole/forms/common/conntest.h"
#include "kelvarconsole/forms/common/msgbox.h"
#include "kelvarconsole/forms/ftpedit/ftpedit.h"
#include "kelvarconsole/mcservice/destpages.h"
#include "ui_ftppage.h"

namespace forms {
namespace {

QString TypeText(int code) {
  for (const auto& item : mcservice::FtpConnectTypeItems())
    if (item.code == code) return QString::fromUtf8(item.text);
  return QString::number(code);
}

}  // namespace

TFtpPage::TFtpPage(QWidget* parent) : QWidget(parent), ui(new Ui::TFtpPage), client_(mcservice::DialHelloService("tcp", "")) {
  ui->setupUi(this);
  ui->ListViewFtp->setColumnWidth(0, 100);
  ui->ListViewFtp->setColumnWidth(1, 110);
  ui->ListViewFtp->setColumnWidth(2, 60);
  for (int c = 3; c < 6; ++c) ui->ListViewFtp->setColumnHidden(c, true);
  tester_ = new ConnectionTest(this, ui->BtnFtpTestConnect1, ui->BtnFtpCancelTest);
  connect(ui->ListViewFtp, &QTreeWidget::itemSelectionChanged, this, &TFtpPage::OnListViewFtpSelectItem);
  connect(ui->BtnFtpAppend, &QPushButton::clicked, this, &TFtpPage::OnBtnFtpAppendClick);
  connect(ui->BtnFtpSave, &QPushButton::clicked, this, &TFtpPage::OnBtnFtpSaveClick);
  connect(ui->BtnFtpDel, &QPushButton::clicked, this, &TFtpPage::OnBtnFtpDelClick);
  connect(ui->BtnFtpTestConnect1, &QPushButton::clicked, this, &TFtpPage::OnBtnFtpTestConnect1Click);
  FtpInit();
}

TFtpPage::~TFtpPage() = default;

void TFtpPage::showFtpall() {
  rows_.Show(ui->ListViewFtp, client_.GetFtpAll(), [](const models::Ftp& f) {
    return QStringList{Q(f.Name), Q(f.IpAddress), QString::number(f.Port), Q(f.Path), TypeText(f.ConnectType),
                       Q(f.FtpUser)};
  });
}

void TFtpPage::FtpInit() {
  ui->CBFtpConnectType->clear();
  for (const auto& item : mcservice::FtpConnectTypeItems()) ui->CBFtpConnectType->addItem(QString::fromUtf8(item.text), item.code);
  ui->CBFtpConnectType->setCurrentIndex(0);
  ui->SPEDFtpPort->setValue(0);
  ui->SPEDFtpTimeout->setValue(0);
  for (QLineEdit* e : {ui->EDFtpIP, ui->EDFtpPath, ui->EdFtpUser, ui->EdFtpName}) e->clear();
}

void TFtpPage::OnListViewFtpSelectItem() {
  const auto row = rows_.Selected(ui->ListViewFtp);
  if (!row) return;
  ui->EdFtpName->setText(Q(row->Name));
  ui->EDFtpIP->setText(Q(row->IpAddress));
  ui->SPEDFtpPort->setValue(row->Port);
  ui->EDFtpPath->setText(Q(row->Path));
  ui->EdFtpUser->setText(Q(row->Anonymous ? "anonymous" : row->FtpUser));
  ui->SPEDFtpTimeout->setValue(row->Timeout);
  ui->CBFtpConnectType->setCurrentIndex(ui->CBFtpConnectType->findData(row->ConnectType));
}

void TFtpPage::Reload() {
  showFtpall();
  FtpInit();
}

void TFtpPage::OnBtnFtpAppendClick() {
  TFmFtpEdit dialog(models::Ftp{}, window());
  if (dialog.exec() == QDialog::Accepted) Reload();
}

void TFtpPage::OnBtnFtpSaveClick() {
  const auto row = rows_.Selected(ui->ListViewFtp);
  if (!row) {
    Boxes().Show(this, "先选中一条Ftp信息");
    return;
  }
  TFmFtpEdit dialog(*row, window());
  if (dialog.exec() == QDialog::Accepted) Reload();
}

void TFtpPage::OnBtnFtpDelClick() {
  const auto row = rows_.Selected(ui->ListViewFtp);
  if (!row) {
    Boxes().Show(this, "请先选中一条Ftp信息");
    return;
  }
  if (!Boxes().Confirm(this, "确定删除选中的Ftp信息吗?")) return;
  delFtpChild(row->Id);
}

void TFtpPage::delFtpChild(int64_t id) {
  const auto said = mcservice::DeletedDestination(client_.DeFtp(id));
  Boxes().Tell(this, Q(said.message), said.ok);
  if (said.ok) Reload();
}

void TFtpPage::OnBtnFtpTestConnect1Click() {
  const auto row = rows_.Selected(ui->ListViewFtp);
  if (!row) {
    Boxes().Show(this, "请先选中一条Ftp信息!");
    return;
  }
  mcservice::FtpForm f;
  f.Id = row->Id;
  f.Name = row->Name;
  f.IpAddress = row->IpAddress;
  f.Port = row->Port;
  f.Path = row->Path;
  f.ConnectType = row->ConnectType;
  f.FtpUser = row->FtpUser;
  tester_->Start([f](const utils::Context&) {
    auto client = mcservice::DialHelloService("tcp", "");
    return mcservice::TestFtp(client, f);
  });
}

}  // namespace forms
