/*
 * Lists the remote task nodes and edits one at a time in the fields beside the list. Selecting a
 * row copies its record into the fields and its id into editing_, which decides whether the next
 * save changes that node or adds one. A successful save or delete hands the affected task ids to
 * the engine in the background and then reloads the list, which also empties the fields.
 */
#include "kelvarconsole/forms/nodepage/nodepage.h"

#include <QPushButton>
#include <QThreadPool>

#include "internal/operations/mcservice/engine.h"
#include "kelvarconsole/forms/common/msgbox.h"
#include "ui_nodepage.h"

namespace forms {

TNodePage::TNodePage(QWidget* parent, std::string engine)
    : QWidget(parent), ui(new Ui::TNodePage), engine_(std::move(engine)) {
  ui->setupUi(this);
  ui->ListViewNode->setColumnWidth(0, 160);
  ui->ListViewNode->setColumnWidth(1, 70);
  ui->ListViewNode->setColumnWidth(2, 140);
  ui->ListViewNode->setColumnWidth(3, 160);
  connect(ui->ListViewNode, &QTreeWidget::itemSelectionChanged, this, &TNodePage::OnListViewNodeSelectItem);
  connect(ui->BtnNodeAppend, &QPushButton::clicked, this, &TNodePage::OnBtnNodeAppendClick);
  connect(ui->BtnNodeSave, &QPushButton::clicked, this, &TNodePage::OnBtnNodeSaveClick);
  connect(ui->BtnNodeDel, &QPushButton::clicked, this, &TNodePage::OnBtnNodeDelClick);
}

TNodePage::~TNodePage() = default;

void TNodePage::showNodeall() {
  rows_.Show(ui->ListViewNode, mcservice::NodeRows(), [](const mcservice::NodeRow& r) {
    return QStringList{Q(r.node.Name), QString::number(r.node.Port), Q(r.node.Alias), Q(r.node.Remark), Q(r.tasks)};
  });
  ClearFields();
}

void TNodePage::ClearFields() {
  // With editing_ at 0 the next save adds a node, so the id has to be reset together with the
  // fields.
  editing_ = 0;
  for (QLineEdit* e : {ui->EDNodeHost, ui->EDNodeAlias, ui->EDNodeRemark}) e->clear();
  ui->SPEDNodePort->setValue(0);
}

void TNodePage::OnListViewNodeSelectItem() {
  const auto row = rows_.Selected(ui->ListViewNode);
  // Losing the selection leaves the fields and editing_ alone; a caller that wants them empty
  // calls ClearFields itself.
  if (!row) return;
  editing_ = row->node.Id;
  ui->EDNodeHost->setText(Q(row->node.Name));
  ui->SPEDNodePort->setValue(static_cast<int>(row->node.Port));
  ui->EDNodeAlias->setText(Q(row->node.Alias));
  ui->EDNodeRemark->setText(Q(row->node.Remark));
}

void TNodePage::OnBtnNodeAppendClick() {
  ui->ListViewNode->clearSelection();
  ClearFields();
  ui->EDNodeHost->setFocus();
}

void TNodePage::OnBtnNodeSaveClick() {
  models::Node form;
  form.Id = editing_;
  form.Name = ui->EDNodeHost->text().toStdString();
  form.Port = ui->SPEDNodePort->value();
  form.Alias = ui->EDNodeAlias->text().toStdString();
  form.Remark = ui->EDNodeRemark->text().toStdString();
  const mcservice::NodeChange saved = mcservice::SaveNode(form);
  if (!saved.ok) {
    // A refused save returns before the reload, so the typed values and editing_ stay for another
    // try.
    Boxes().Warn(this, Q(saved.message));
    return;
  }
  Boxes().Show(this, Q(saved.message));
  TellEngine(saved.tasks);
  showNodeall();
}

void TNodePage::OnBtnNodeDelClick() {
  const auto row = rows_.Selected(ui->ListViewNode);
  if (!row) {
    Boxes().Show(this, "请先选中一个节点");
    return;
  }
  if (!Boxes().Confirm(this, "确定删除选中的节点吗？使用它的任务将只在其余节点上执行")) return;
  const mcservice::NodeChange gone = mcservice::DeleteNode(row->node.Id);
  if (!gone.ok) {
    Boxes().Warn(this, Q(gone.message));
    return;
  }
  Boxes().Show(this, Q(gone.message));
  // The ids come from the delete's result: once the node is gone, its links can no longer tell
  // which tasks used it.
  TellEngine(gone.tasks);
  showNodeall();
}

void TNodePage::TellEngine(const std::vector<int64_t>& tasks) const {
  if (tasks.empty()) return;
  // Beside the GUI thread; an engine that cannot be told reads the tasks at its next start.
  QThreadPool::globalInstance()->start([engine = engine_, tasks] {
    // The job holds copies of the address and the ids, so it doesn't need the page to live on. A
    // deleted node's tasks are reported as stored too, because the tasks themselves remain.
    // Results are dropped.
    for (int64_t task : tasks) (void)mcservice::TellEngine(engine, mcservice::TaskChange::kStored, task);
  });
}

}  // namespace forms
