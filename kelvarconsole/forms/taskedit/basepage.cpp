/*
 * Lets the user say what a task does and moves those fields between the widgets and the task.
 * Start fills the boxes and has to run before Show and ShowRequest, which select among its entries
 * and load a stored task; Collect reads the widgets back into an edit. The chosen kind decides
 * which panels are visible, and the chosen instance sets the database type shown. While the page
 * is filled by code the boxes' signals are blocked and the follow-up work is called directly, so
 * the page's own signals announce later changes only.
 */
#include "kelvarconsole/forms/taskedit/basepage.h"

#include <QComboBox>
#include <QFileDialog>
#include <QListWidget>
#include <QToolButton>
#include <algorithm>
#include <initializer_list>

#include "internal/operations/mcservice/instances.h"
#include "internal/operations/mcservice/nodes.h"
#include "kelvarconsole/forms/common/msgbox.h"
#include "ui_basepage.h"

namespace forms {
namespace {

// The store's strings are taken as UTF-8 in both directions, so Chinese names survive the round
// trip.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

}  // namespace

TaskBasePage::TaskBasePage(QWidget* parent) : QWidget(parent), ui(new Ui::TaskBasePage) {
  ui->setupUi(this);
  // Kept as a replaceable function, so that SetOpenDialogSqlFile can supply a path without a modal
  // file dialog.
  OpenDialogSqlFile = [](QWidget* w) { return QFileDialog::getOpenFileName(w, "打开文件"); };
  connect(ui->CBExEType, &QComboBox::currentIndexChanged, this, [this] {
    // The fields are switched before the signal goes out, so a listener finds the page already in
    // its new state. The instance box below keeps the same order.
    ShowKindFields();
    emit kindChanged();
  });
  connect(ui->CBShiLi, &QComboBox::currentIndexChanged, this, [this] {
    setCBShiLiChange(ui->CBShiLi->currentIndex());
    emit instanceChanged(InstanceId());
  });
  connect(ui->SPBOpenSqlFile, &QToolButton::clicked, this, &TaskBasePage::OnSPBOpenSqlFileClick);
  connect(ui->BTEdit, &QToolButton::clicked, this, &TaskBasePage::OnBTEditClick);
}

// Defined here, where ui_basepage.h makes the Ui class complete; QScopedPointer cannot delete it
// from the header's forward declaration.
TaskBasePage::~TaskBasePage() = default;

void TaskBasePage::Start(TaskEditorContext context) {
  ctx_ = std::move(context);
  {
    // Clearing and refilling a combo box moves its index, and each move would emit kindChanged for
    // a choice nobody made.
    const QSignalBlocker quiet(ui->CBExEType);
    ui->CBExEType->clear();
    // Kind() returns the index as it is, so the order of these entries is part of their meaning
    // and must stay in step with the kind constants.
    ui->CBExEType->addItems({"请选择", "备份数据库", "执行sql", "HTTP请求", "远程命令"});
    ui->CBExEType->setCurrentIndex(0);
  }
  ShowKindFields();
  // Gives each type its own position as data, which setCBShiLiChange searches for the instance's
  // type code. The entries must therefore stand in the order of those codes.
  for (int code = 0; code < ui->CBShiLiType->count(); ++code) ui->CBShiLiType->setItemData(code, code);
  ui->CBShiLiType->setCurrentIndex(0);
  {
    const QSignalBlocker quiet(ui->CBShiLi);
    ui->CBShiLi->clear();
    ui->CBShiLi->addItem("请选择", QVariant::fromValue<qlonglong>(0));
    for (const auto& host : mcservice::AllInstances()) ui->CBShiLi->addItem(Q(host.Name), QVariant::fromValue<qlonglong>(host.Id));
  }
}

void TaskBasePage::Show(const models::Task& task) {
  ui->EDShiLiname->setText(Q(task.Name));
  // findData gives -1 when the task's instance is not in the list, for example after it was
  // deleted; max turns that into 0, the "请选择" entry.
  const int host_index = std::max(0, ui->CBShiLi->findData(QVariant::fromValue<qlonglong>(task.DhostId)));
  {
    const QSignalBlocker quiet(ui->CBShiLi);
    ui->CBShiLi->setCurrentIndex(host_index);
  }
  // Called by hand because the blocked signal did not do it. Loading a task thus updates the type
  // but does not emit instanceChanged.
  setCBShiLiChange(host_index);
  {
    const QSignalBlocker quiet(ui->CBExEType);
    ui->CBExEType->setCurrentIndex(mcservice::EditorKindOf(task));
  }
  ShowKindFields();
  ui->MemoSQL->setPlainText(Q(task.SqlText));
}

int TaskBasePage::Kind() const { return ui->CBExEType->currentIndex(); }

int64_t TaskBasePage::InstanceId() const { return ui->CBShiLi->currentData().toLongLong(); }

void TaskBasePage::ShowKindFields() {
  const int kind = Kind();
  const bool sql = kind == models::TaskExeSql;
  const bool request = kind == mcservice::kEditHttp || kind == mcservice::kEditRemote;
  ui->PanelSqlRight->setVisible(sql);
  ui->CBSQLDBName->setVisible(sql);
  ui->LBSQLDBname->setVisible(sql);
  ui->PanelHttp->setVisible(kind == mcservice::kEditHttp);
  ui->PanelRemote->setVisible(kind == mcservice::kEditRemote);
  // HTTP requests and remote commands run on no database instance, so the instance fields are
  // hidden for them.
  for (QWidget* w : std::initializer_list<QWidget*>{ui->LBShiLi, ui->CBShiLi, ui->CBShiLiType}) w->setVisible(!request);
}

void TaskBasePage::setCBShiLiChange(int index) {
  // Covers the "请选择" entry at 0 as well as the -1 of an empty box.
  if (index <= 0) {
    ui->CBShiLiType->setCurrentIndex(0);
    return;
  }
  auto host = mcservice::LoadInstance(ui->CBShiLi->itemData(index).toLongLong());
  if (!host.ok()) return;
  const int at = ui->CBShiLiType->findData(host->Databasetype);
  if (at >= 0) ui->CBShiLiType->setCurrentIndex(at);
}

void TaskBasePage::ShowRequest(const mcservice::TaskRequest& r) {
  ui->EDHttpUrl->setText(Q(r.url));
  ui->CBHttpMethod->setCurrentIndex(r.http_method == models::TaskHTTPMethodGet ? 0 : 1);
  ui->EDRemoteCommand->setText(Q(r.command));
  // The stored nodes are kept beside the list, since the check boxes alone cannot tell
  // CollectRequest their stored order.
  fLinkedNodes = r.nodes;
  ui->ListRemoteNodes->clear();
  for (const auto& row : mcservice::NodeChoiceRows(mcservice::AllNodes(), r.nodes)) {
    auto* item = new QListWidgetItem(Q(row.text), ui->ListRemoteNodes);
    item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(row.id));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(row.ticked ? Qt::Checked : Qt::Unchecked);
  }
}

mcservice::TaskRequest TaskBasePage::CollectRequest() const {
  mcservice::TaskRequest r;
  r.url = S(ui->EDHttpUrl->text());
  r.http_method = ui->CBHttpMethod->currentIndex() == 0 ? models::TaskHTTPMethodGet : models::TaskHttpMethodPost;
  r.command = S(ui->EDRemoteCommand->text());
  std::vector<int64_t> ticked;
  for (int i = 0; i < ui->ListRemoteNodes->count(); ++i) {
    const QListWidgetItem* item = ui->ListRemoteNodes->item(i);
    if (item->checkState() == Qt::Checked) ticked.push_back(item->data(Qt::UserRole).toLongLong());
  }
  // The ticks come in the order of the list, so the stored order is handed over with them.
  r.nodes = mcservice::ChosenNodes(fLinkedNodes, ticked);
  return r;
}

// Copies the fields of every kind, hidden ones included; exe_type tells the receiver which of them
// count.
void TaskBasePage::Collect(mcservice::TaskEdit* edit) const {
  edit->name = S(ui->EDShiLiname->text());
  edit->exe_type = Kind();
  edit->instance_index = ui->CBShiLi->currentIndex();
  edit->instance_id = InstanceId();
  edit->sql = S(ui->MemoSQL->toPlainText());
  edit->request = CollectRequest();
}

void TaskBasePage::OnSPBOpenSqlFileClick() {
  const QString path = OpenDialogSqlFile(this);
  // An empty path means the dialog was cancelled. Here and after a failed read the script already
  // on the page stays untouched.
  if (path.isEmpty()) return;
  auto text = mcservice::LoadScriptFile(S(path));
  if (!text.ok()) {
    Boxes().Warn(this, Q(text.message()));
    return;
  }
  ui->EDSQLFilePath->setText(path);
  ui->MemoSQL->setPlainText(Q(*text));
  // A script loaded from a file is locked against stray typing until the edit button unlocks it.
  ui->MemoSQL->setReadOnly(true);
}

void TaskBasePage::OnBTEditClick() {
  ui->MemoSQL->setReadOnly(false);
  ui->MemoSQL->setFocus();
}

}  // namespace forms
