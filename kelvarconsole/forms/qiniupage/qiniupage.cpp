#include "kelvarconsole/forms/qiniupage/qiniupage.h"

#include <QPushButton>

#include "kelvarconsole/forms/qiniuedit/qiniuedit.h"
#include "ui_qiniupage.h"

namespace forms {

struct QiniuBuckets {
  using Record = models::QiNiu;
  using Dialog = TFmQiNiuEdit;
  using Form = mcservice::QiNiuForm;
  static constexpr const char* kChooseToEdit = "请先选中一条七牛云信息";
  static constexpr const char* kChooseToDelete = "请先选中一条七牛云信息";
  static constexpr const char* kConfirmDelete = "确定删除选中的七牛云信息吗?";
  static constexpr const char* kChooseToTest = "请先选中一条七牛云信息!";

  static constexpr auto All = mcservice::AllBuckets;
  static QStringList Cells(const Record& q) {
    return QStringList{Q(q.Name), Q(q.SpaceName), mcservice::kKeyHidden, mcservice::kKeyHidden};
  }
  static constexpr auto Delete = mcservice::DeleteBucket;
  // The keys stay empty: the operation set tests with the stored ones of this id.
  static Form TestForm(const Record& row) {
    Form f;
    f.Id = row.Id;
    f.Name = row.Name;
    f.SpaceName = row.SpaceName;
    return f;
  }
  static constexpr auto Test = mcservice::TestQiNiu;
};

TQiNiuPage::TQiNiuPage(QWidget* parent) : QWidget(parent), ui(new Ui::TQiNiuPage) {
  ui->setupUi(this);
  ui->ListViewQiniu->setColumnWidth(0, 80);
  ui->ListViewQiniu->setColumnWidth(1, 100);
  ui->ListViewQiniu->setColumnWidth(2, 180);
  ui->ListViewQiniu->setColumnWidth(3, 180);
  buckets_ = new DestinationList<QiniuBuckets>(this, {ui->ListViewQiniu, ui->BtnQiNiuAppend, ui->BtnQiNiuSave,
                                                      ui->BtnQiNiuDel, ui->BtnQiNiuTestConnect, ui->BtnQiNiuCancelTest});
}

TQiNiuPage::~TQiNiuPage() = default;

ConnectionTest* TQiNiuPage::Tester() const { return buckets_->Tester(); }

void TQiNiuPage::showQiNiuall() { buckets_->Reload(); }

}  // namespace forms
