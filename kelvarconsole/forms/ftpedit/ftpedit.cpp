/*
 * Edits one FTP server's settings in a fixed-size dialog on top of KindDialog, which is given the
 * three buttons and gets the form through the Fields override. The constructor first puts in the
 * defaults for a new entry, then OnFormShow overwrites them from a stored record. An id of 0 marks
 * a new entry and keeps the defaults.
 */
#include "kelvarconsole/forms/ftpedit/ftpedit.h"

#include <QCheckBox>
#include <algorithm>
#include <QComboBox>

#include "ui_ftpedit.h"

namespace forms {
namespace {

// Clearing first lets the same box be filled twice, with the defaults and then with the record. A
// code not in the list gives -1 from findData, which becomes index 0, the first item.
void Fill(QComboBox* box, const std::vector<mcservice::CodeItem>& items, int code) {
  box->clear();
  for (const auto& item : items) box->addItem(QString::fromUtf8(item.text), item.code);
  box->setCurrentIndex(std::max(0, box->findData(code)));
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TFmFtpEdit::TFmFtpEdit(const models::Ftp& ftp, QWidget* parent)
    : KindDialog(mcservice::FtpServers(), ftp.Id, parent), ui(new Ui::TFmFtpEdit) {
  ui->setupUi(this);
  setFixedSize(633, 277);
  SetUpButtons(ui->BTOK, ui->BtnTestConnect, ui->BtnCancelTest);
  // Connected before OnFormShow, so that ticking the box for a stored anonymous server also greys
  // out the login fields.
  connect(ui->CheckBAnonymous, &QCheckBox::toggled, this, &TFmFtpEdit::OnCheckBAnonymousClick);
  OnFormCreate();
  OnFormShow(ftp);
}

TFmFtpEdit::~TFmFtpEdit() = default;

void TFmFtpEdit::OnFormCreate() {
  // The range comes first, as a spin box clamps values to it: a port such as 2121 would be cut at
  // a lower maximum.
  ui->SPEDFtpPort->setRange(0, 65535);
  ui->SPEDFtpPort->setValue(21);
  Fill(ui->CBFtpConnectType, mcservice::FtpConnectTypeItems(), models::FtpPlain);
  Fill(ui->CBFtpTransferMode, mcservice::FtpTransferModeItems(), models::FtpPassive);
}

void TFmFtpEdit::OnFormShow(const models::Ftp& ftp) {
  if (id_ == 0) return;
  setWindowTitle("修改Ftp信息");
  Fill(ui->CBFtpConnectType, mcservice::FtpConnectTypeItems(), ftp.ConnectType);
  Fill(ui->CBFtpTransferMode, mcservice::FtpTransferModeItems(), ftp.TransferMode);
  ui->EDFtpIP->setText(Q(ftp.IpAddress));
  ui->SPEDFtpPort->setValue(ftp.Port);
  ui->EDFtpPath->setText(Q(ftp.Path));
  ui->EdFtpUser->setText(Q(ftp.FtpUser));
  ui->EdFtpName->setText(Q(ftp.Name));
  ui->SPEDFtpTimeout->setValue(ftp.Timeout);
  ui->CheckBAnonymous->setChecked(ftp.Anonymous != 0);
  ui->EdFtpPassw->setPlaceholderText("除非要修改密码，否则为空即可!");
  // A stored entry is tested from the page, with what is stored.
  ui->BtnTestConnect->hide();
}

// Disabled fields keep their text, so unticking brings the typed login back.
void TFmFtpEdit::OnCheckBAnonymousClick() {
  const bool anonymous = ui->CheckBAnonymous->isChecked();
  ui->EdFtpUser->setEnabled(!anonymous);
  ui->EdFtpPassw->setEnabled(!anonymous);
}

TFmFtpEdit::Form TFmFtpEdit::Fields() const {
  Form f;
  f.Id = id_;
  f.Name = ui->EdFtpName->text().toStdString();
  f.IpAddress = ui->EDFtpIP->text().toStdString();
  f.Port = ui->SPEDFtpPort->value();
  f.Path = ui->EDFtpPath->text().toStdString();
  f.ConnectType = ui->CBFtpConnectType->currentData().toInt();
  f.FtpUser = ui->EdFtpUser->text().toStdString();
  f.FtpPass = ui->EdFtpPassw->text().toStdString();
  f.Anonymous = ui->CheckBAnonymous->isChecked() ? 1 : 0;
  f.Timeout = ui->SPEDFtpTimeout->value();
  f.TransferMode = ui->CBFtpTransferMode->currentData().toInt();
  return f;
}

}  // namespace forms
