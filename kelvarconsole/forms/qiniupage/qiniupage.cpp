#include "kelvarconsole/forms/qiniupage/qiniupage.h"

#include <QPushButton>

#include "kelvarconsole/forms/common/conntest.h"
#include "kelvarconsole/forms/common/msgbox.h"
#include "kelvarconsole/forms/qiniuedit/qiniuedit.h"
#include "kelvarconsole/mcservice/destpages.h"
#include "ui_qiniupage.h"

namespace forms {

TQiNiuPage::TQiNiuPage(QWidget* parent)
    : QWidget(parent), ui(new Ui::TQiNiuPage), client_(mcservice::DialHelloService("tcp", "")) {
  ui->setupUi(this);
  ui->ListViewQiniu->setColumnWidth(0, 80);
  ui->ListViewQiniu->setColumnWidth(1, 100);
  ui->ListViewQiniu->setColumnWidth(2, 180);
  ui->ListViewQiniu->setColumnWidth(3, 180);
  tester_ = new ConnectionTest(this, ui->BtnQiNiuTestConnect, ui->BtnQiNiuCancelTest);
  connect(ui->BtnQiNiuAppend, &QPushButton::clicked, this, &TQiNiuPage::OnBtnQiNiuAppendClick);
  connect(ui->BtnQiNiuSave, &QPushButton::clicked, this, &TQiNiuPage::OnBtnQiNiuSaveClick);
  connect(ui->BtnQiNiuDel, &QPushButton::clicked, this, &TQiNiuPage::OnBtnQiNiuDelClick);
  connect(ui->BtnQiNiuTestConnect, &QPushButton::clicked, this, &TQiNiuPage::OnBtnQiNiuTestConnectClick);
}

TQiNiuPage::~TQiNiuPage() = default;

void TQiNiuPage::showQiNiuall() {
  rows_.Show(ui->ListViewQiniu, client_.GetQiNiuAll(), [](const models::QiNiu& q) {
    return QStringList{Q(q.Name), Q(q.SpaceName), mcservice::kKeyHidden, mcservice::kKeyHidden};
  });
}

void TQiNiuPage::OnBtnQiNiuAppendClick() {
  TFmQiNiuEdit dialog(models::QiNiu{}, window());
  if (dialog.exec() == QDialog::Accepted) showQiNiuall();
}

void TQiNiuPage::OnBtnQiNiuSaveClick() {
  const auto row = rows_.Selected(ui->ListViewQiniu);
  if (!row) {
    Boxes().Show(this, "请先选中一条七牛云信息");
    return;
  }
  TFmQiNiuEdit dialog(*row, window());
  if (dialog.exec() == QDialog::Accepted) showQiNiuall();
}

void TQiNiuPage::OnBtnQiNiuDelClick() {
  const auto row = rows_.Selected(ui->ListViewQiniu);
  if (!row) {
    Boxes().Show(this, "请先选中一条七牛云信息");
    return;
  }
  if (!Boxes().Confirm(this, "确定删除选中的七牛云信息吗?")) return;
  delqiniuChild(row->Id);
}

void TQiNiuPage::delqiniuChild(int64_t id) {
  const auto said = mcservice::DeletedDestination(client_.DeQiNiu(id));
  Boxes().Tell(this, Q(said.message), said.ok);
  if (said.ok) showQiNiuall();
}

void TQiNiuPage::OnBtnQiNiuTestConnectClick() {
  const auto row = rows_.Selected(ui->ListViewQiniu);
  if (!row) {
    Boxes().Show(this, "请先选中一条七牛云信息!");
    return;
  }
  // The keys stay empty: the operation set tests with the stored ones of this id.
  mcservice::QiNiuForm f;
  f.Id = row->Id;
  f.Name = row->Name;
  f.SpaceName = row->SpaceName;
  tester_->Start([f](const utils::Context&) {
    auto client = mcservice::DialHelloService("tcp", "");
    return mcservice::TestQiNiu(client, f);
  });
}

}  // namespace forms
