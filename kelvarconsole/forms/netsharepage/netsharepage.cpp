#include "kelvarconsole/forms/netsharepage/netsharepage.h"

#include <QPushButton>

#include "kelvarconsole/forms/common/conntest.h"
#include "kelvarconsole/forms/common/msgbox.h"
#include "kelvarconsole/forms/netshareedit/netshareedit.h"
#include "kelvarconsole/mcservice/destpages.h"
#include "ui_netsharepage.h"

namespace forms {

TNetSharePage::TNetSharePage(QWidget* parent)
    : QWidget(parent), ui(new Ui::TNetSharePage), client_(mcservice::DialHelloService("tcp", "")) {
  ui->setupUi(this);
  ui->ListViewNetShare->setColumnWidth(0, 80);
  ui->ListViewNetShare->setColumnWidth(1, 260);  // share paths are long
  ui->ListViewNetShare->setColumnWidth(2, 180);
  tester_ = new ConnectionTest(this, ui->BtnNetShareTestConnect, ui->BtnNetShareCancelTest);
  connect(ui->BtnNetShareAppend, &QPushButton::clicked, this, &TNetSharePage::OnBtnNetShareAppendClick);
  connect(ui->BtnNetShareSave, &QPushButton::clicked, this, &TNetSharePage::OnBtnNetShareSaveClick);
  connect(ui->BtnNetShareDel, &QPushButton::clicked, this, &TNetSharePage::OnBtnNetShareDelClick);
  connect(ui->BtnNetShareTestConnect, &QPushButton::clicked, this, &TNetSharePage::OnBtnNetShareTestConnectClick);
}

TNetSharePage::~TNetSharePage() = default;

void TNetSharePage::showNetShareall() {
  std::vector<models::NetShare> shares;
  for (const auto& s : client_.GetNetShareAll()) {
    // A row keeps what it shows; the password stays in the store.
    models::NetShare row;
    row.Id = s.Id;
    row.Name = s.Name;
    row.Host = s.Host;
    row.User = s.User;
    shares.push_back(std::move(row));
  }
  rows_.Show(ui->ListViewNetShare, std::move(shares),
             [](const models::NetShare& s) { return QStringList{Q(s.Name), Q(s.Host), Q(s.User)}; });
}

void TNetSharePage::OnBtnNetShareAppendClick() {
  TFmNetShareEdit dialog(models::NetShare{}, window());
  if (dialog.exec() == QDialog::Accepted) showNetShareall();
}

void TNetSharePage::OnBtnNetShareSaveClick() {
  const auto row = rows_.Selected(ui->ListViewNetShare);
  if (!row) {
    Boxes().Show(this, "先选中一条共享信息");
    return;
  }
  TFmNetShareEdit dialog(*row, window());
  if (dialog.exec() == QDialog::Accepted) showNetShareall();
}

void TNetSharePage::OnBtnNetShareDelClick() {
  const auto row = rows_.Selected(ui->ListViewNetShare);
  if (!row) {
    Boxes().Show(this, "请先选中一条网络共享信息");
    return;
  }
  if (row->Id == 0) return;
  if (!Boxes().Confirm(this, "确定删除选中的共享网络信息吗?")) return;
  delNetShareChild(row->Id);
}

void TNetSharePage::delNetShareChild(int64_t id) {
  const auto said = mcservice::DeletedDestination(client_.DeNetShare(id));
  Boxes().Tell(this, Q(said.message), said.ok);
  if (said.ok) showNetShareall();
}

void TNetSharePage::OnBtnNetShareTestConnectClick() {
  const auto row = rows_.Selected(ui->ListViewNetShare);
  if (!row) {
    Boxes().Show(this, "请先选中一条网络共享信息!");
    return;
  }
  mcservice::NetShareForm f;
  f.Id = row->Id;
  f.Name = row->Name;
  f.Host = row->Host;
  f.User = row->User;
  tester_->Start([f](const utils::Context&) {
    auto client = mcservice::DialHelloService("tcp", "");
    return mcservice::TestNetShare(client, f);
  });
}

}  // namespace forms
