#include "kelvarconsole/forms/ftppage/ftppage.h"

#include <QComboBox>
#include <QPushButton>

#include "kelvarconsole/forms/ftpedit/ftpedit.h"
#include "ui_ftppage.h"

namespace forms {

struct FtpServers {
  using Record = models::Ftp;
  using Dialog = TFmFtpEdit;
  using Form = mcservice::FtpForm;
  static constexpr const char* kChooseToEdit = "先选中一条Ftp信息";
  static constexpr const char* kChooseToDelete = "请先选中一条Ftp信息";
  static constexpr const char* kConfirmDelete = "确定删除选中的Ftp信息吗?";
  static constexpr const char* kChooseToTest = "请先选中一条Ftp信息!";

  static constexpr auto All = mcservice::AllFtpServers;
  static QString TypeText(int code) {
    for (const auto& item : mcservice::FtpConnectTypeItems())
      if (item.code == code) return QString::fromUtf8(item.text);
    return QString::number(code);
  }
  static QStringList Cells(const Record& f) {
    return QStringList{Q(f.Name), Q(f.IpAddress), QString::number(f.Port), Q(f.Path), TypeText(f.ConnectType),
                       Q(f.FtpUser)};
  }
  static constexpr auto Delete = mcservice::DeleteFtpServer;
  // The password stays empty: the operation set tests with the stored one of this id.
  static Form TestForm(const Record& row) {
    Form f;
    f.Id = row.Id;
    f.Name = row.Name;
    f.IpAddress = row.IpAddress;
    f.Port = row.Port;
    f.Path = row.Path;
    f.ConnectType = row.ConnectType;
    f.FtpUser = row.FtpUser;
    return f;
  }
  static constexpr auto Test = mcservice::TestFtp;
};

TFtpPage::TFtpPage(QWidget* parent) : QWidget(parent), ui(new Ui::TFtpPage) {
  ui->setupUi(this);
  ui->ListViewFtp->setColumnWidth(0, 100);
  ui->ListViewFtp->setColumnWidth(1, 110);
  ui->ListViewFtp->setColumnWidth(2, 60);
  for (int c = 3; c < 6; ++c) ui->ListViewFtp->setColumnHidden(c, true);
  servers_ = new DestinationList<FtpServers>(
      this, {ui->ListViewFtp, ui->BtnFtpAppend, ui->BtnFtpSave, ui->BtnFtpDel, ui->BtnFtpTestConnect1, ui->BtnFtpCancelTest});
  servers_->reloaded = [this] { FtpInit(); };
  connect(ui->ListViewFtp, &QTreeWidget::itemSelectionChanged, this, &TFtpPage::OnListViewFtpSelectItem);
  FtpInit();
}

TFtpPage::~TFtpPage() = default;

ConnectionTest* TFtpPage::Tester() const { return servers_->Tester(); }

void TFtpPage::showFtpall() { servers_->Reload(); }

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
  if (!row) return;
  ui->EdFtpName->setText(Q(row->Name));
  ui->EDFtpIP->setText(Q(row->IpAddress));
  ui->SPEDFtpPort->setValue(row->Port);
  ui->EDFtpPath->setText(Q(row->Path));
  ui->EdFtpUser->setText(Q(row->Anonymous ? "anonymous" : row->FtpUser));
  ui->SPEDFtpTimeout->setValue(row->Timeout);
  ui->CBFtpConnectType->setCurrentIndex(ui->CBFtpConnectType->findData(row->ConnectType));
}

}  // namespace forms
