/*
 * Shows where a stored backup task sends its copies and lets the user add or remove such
 * destinations. ShowTask sets the task id that adding and listing work with. Adding and deleting
 * act on the store at once, not through a collected edit, and the list is read anew afterwards, so
 * it shows what is stored. Each row carries the id of its link, which is what a deletion needs.
 */
#include "kelvarconsole/forms/taskedit/destinationspage.h"

#include <QToolButton>
#include <QTreeWidget>

#include "internal/operations/mcservice/links.h"
#include "internal/operations/mcservice/taskedit.h"
#include "internal/store/destinations.h"
#include "kelvarconsole/forms/common/msgbox.h"
#include "kelvarconsole/forms/controlcenteredit/controlcenteredit.h"
#include "ui_destinationspage.h"

namespace forms {
namespace {

// Data role in column 0 that holds the link id of a row; showControlCenterall writes it and the
// delete button reads it.
constexpr int kLinkRole = Qt::UserRole;

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TaskDestinationsPage::TaskDestinationsPage(QWidget* parent) : QWidget(parent), ui(new Ui::TaskDestinationsPage) {
  ui->setupUi(this);
  // The three buttons differ only in the kind they pass, which selects what the picker offers and
  // how the link is stored.
  connect(ui->SPBBakNetsahre, &QToolButton::clicked, this, [this] { AddDestination(models::DestNetShare); });
  connect(ui->SPBBakFtp, &QToolButton::clicked, this, [this] { AddDestination(models::DestFtp); });
  connect(ui->SPBBakQiNiu, &QToolButton::clicked, this, [this] { AddDestination(models::DestQiNiu); });
  connect(ui->SPBTaskControlDel, &QToolButton::clicked, this, &TaskDestinationsPage::OnSPBTaskControlDelClick);
}

TaskDestinationsPage::~TaskDestinationsPage() = default;

void TaskDestinationsPage::Start(TaskEditorContext context) {
  ctx_ = std::move(context);
  ui->ListViewControlCenter->setColumnWidth(0, 100);
  ui->ListViewControlCenter->setColumnWidth(1, 180);
  ui->ListViewControlCenter->setColumnWidth(2, 80);
}

void TaskDestinationsPage::ShowTask(int64_t task_id) {
  fTaskId = task_id;
  showControlCenterall();
}

void TaskDestinationsPage::AddDestination(int kind) {
  TFmControlCenterEdit picker(kind, this);
  // Closing the picker, or accepting it without a stored entry chosen, changes nothing.
  if (picker.exec() != QDialog::Accepted || picker.SelectedId() <= 0) return;
  auto id = mcservice::AddDestination(fTaskId, kind, picker.SelectedId());
  if (!id.ok()) {
    Boxes().Warn(this, Q(id.message()));
    return;
  }
  // The success box needs a positive id; for 0 the list is still reloaded, but no new destination
  // is announced.
  if (*id > 0) Boxes().Show(this, "实例保存成功");
  showControlCenterall();
}

void TaskDestinationsPage::showControlCenterall() {
  ui->ListViewControlCenter->clear();
  // Comes after the clear, so a task that is not stored yet shows an empty list and not the rows
  // of the task before it.
  if (fTaskId <= 0) return;
  for (const auto& row : mcservice::DestinationRows(fTaskId)) {
    auto* item = new QTreeWidgetItem(ui->ListViewControlCenter, {Q(row.kind), Q(row.name), Q(row.detail)});
    item->setData(0, kLinkRole, QVariant::fromValue<qlonglong>(row.link_id));
  }
}

void TaskDestinationsPage::OnSPBTaskControlDelClick() {
  const QTreeWidgetItem* item = ui->ListViewControlCenter->currentItem();
  // Qt can keep a current item after its selection is gone, so both are checked; otherwise a row
  // that is not highlighted could be deleted.
  if (item == nullptr || !item->isSelected()) {
    Boxes().Show(this, "请先选中一条备份目标");
    return;
  }
  const int64_t link = item->data(0, kLinkRole).toLongLong();
  // toLongLong gives 0 for a row without a link id, and there is nothing to delete for it.
  if (link == 0) return;
  if (!Boxes().Confirm(this, "确定删除选中的备份目标吗?")) return;
  delTaskControlChild(link);
}

// The list is reloaded only after a successful deletion; on failure the row and its selection stay
// for another try.
void TaskDestinationsPage::delTaskControlChild(int64_t link_id) {
  if (!mcservice::DeleteLink(link_id).ok()) {
    Boxes().Warn(this, "删除失败！");
    return;
  }
  Boxes().Show(this, "删除成功！");
  showControlCenterall();
}

}  // namespace forms
