#include "kelvarconsole/forms/netsharepage/netsharepage.h"

#include <QPushButton>

#include "kelvarconsole/forms/netshareedit/netshareedit.h"
#include "ui_netsharepage.h"

namespace forms {

struct NetworkShares {
  using Record = models::NetShare;
  using Dialog = TFmNetShareEdit;
  using Form = mcservice::NetShareForm;
  static constexpr const char* kChooseToEdit = "先选中一条共享信息";
  static constexpr const char* kChooseToDelete = "请先选中一条网络共享信息";
  static constexpr const char* kConfirmDelete = "确定删除选中的共享网络信息吗?";
  static constexpr const char* kChooseToTest = "请先选中一条网络共享信息!";

  static std::vector<Record> All() {
    std::vector<Record> shares;
    for (const auto& s : mcservice::AllShares()) {
      // A row keeps what it shows; the password stays in the store.
      Record row;
      row.Id = s.Id;
      row.Name = s.Name;
      row.Host = s.Host;
      row.User = s.User;
      shares.push_back(std::move(row));
    }
    return shares;
  }
  static QStringList Cells(const Record& s) { return QStringList{Q(s.Name), Q(s.Host), Q(s.User)}; }
  static constexpr auto Delete = mcservice::DeleteShare;
  static Form TestForm(const Record& row) {
    Form f;
    f.Id = row.Id;
    f.Name = row.Name;
    f.Host = row.Host;
    f.User = row.User;
    return f;
  }
  static constexpr auto Test = mcservice::TestNetShare;
};

TNetSharePage::TNetSharePage(QWidget* parent) : QWidget(parent), ui(new Ui::TNetSharePage) {
  ui->setupUi(this);
  ui->ListViewNetShare->setColumnWidth(0, 80);
  ui->ListViewNetShare->setColumnWidth(1, 260);  // share paths are long
  ui->ListViewNetShare->setColumnWidth(2, 180);
  shares_ = new DestinationList<NetworkShares>(this, {ui->ListViewNetShare, ui->BtnNetShareAppend, ui->BtnNetShareSave,
                                                      ui->BtnNetShareDel, ui->BtnNetShareTestConnect,
                                                      ui->BtnNetShareCancelTest});
}

TNetSharePage::~TNetSharePage() = default;

ConnectionTest* TNetSharePage::Tester() const { return shares_->Tester(); }

void TNetSharePage::showNetShareall() { shares_->Reload(); }

}  // namespace forms
