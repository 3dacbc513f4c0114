/*
 * Runs the task editor dialog from filling its pages to saving the task. Init starts each page,
 * then shows the task's contents unless it is an empty new one. OK gathers the pages into one
 * TaskEdit with Collect, checks it, saves it and reports what went wrong. A stored task leads to
 * the list rebuild and the saved signal; the dialog then closes, except after the first save of a
 * backup or when the retention choice was not stored. fNew and fTask.Id decide whether a save
 * creates a task or updates one.
 */
#include "kelvarconsole/forms/taskedit/taskedit.h"

#include <QThreadPool>
#include <QToolButton>

#include "internal/base/utils/utils.h"
#include "internal/operations/mcservice/engine.h"
#include "internal/operations/mcservice/taskchecks.h"
#include "kelvarconsole/forms/common/msgbox.h"
#include "ui_taskedit.h"

namespace forms {
namespace {

constexpr int kWidth = 860;
constexpr int kHeight = 560;

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TFmTaskEdit::TFmTaskEdit(TaskEditorContext context, bool new_task, const models::Task& task, QWidget* parent)
    : QDialog(parent), ui(new Ui::TFmTaskEdit), ctx_(std::move(context)), fNew(new_task), fTask(task) {
  ui->setupUi(this);
  resize(kWidth, kHeight);
  connect(ui->SBTaskOK, &QToolButton::clicked, this, &TFmTaskEdit::OnSBTaskOKClick);
  connect(ui->SBTaskCancle, &QToolButton::clicked, this, &TFmTaskEdit::OnSBTaskCancleClick);
  connect(ui->TabBaseInfo, &TaskBasePage::kindChanged, this, &TFmTaskEdit::OnCBExETypeChange);
  // The databases listed are the chosen instance's.
  connect(ui->TabBaseInfo, &TaskBasePage::instanceChanged, ui->TabBakDatabase, &TaskDatabasesPage::SetInstance);
}

TFmTaskEdit::~TFmTaskEdit() = default;

void TFmTaskEdit::SetOpenDialogSqlFile(std::function<QString(QWidget*)> chooser) {
  ui->TabBaseInfo->SetOpenDialogSqlFile(std::move(chooser));
}

void TFmTaskEdit::Init() {
  // Started before the base page, whose instanceChanged signal is already connected to this one.
  ui->TabBakDatabase->Start(ctx_, fTask);
  ui->PageControlSelectDB->setCurrentWidget(ui->TabBaseInfo);
  ui->TabBaseInfo->Start(ctx_);
  OnCBExETypeChange();
  ui->TabSheetControlCenter->Start(ctx_);
  ui->TabTimePriod->Start(fNew);
  SetPageVisible(ui->TabSheetControlCenter, false);
  ui->TabBaseInfo->ShowRequest(mcservice::RequestOf(fTask));
  // A copy is also new but carries a name, which is how the two are told apart.
  const bool empty = fNew && fTask.Name.empty();
  const mcservice::TaskAdvanced advanced = empty ? mcservice::TaskAdvanced{} : mcservice::AdvancedOf(fTask);
  ui->GBRun->Show(advanced);
  ui->GBNotify->Show(advanced, fTask.NotifyType);
  // A copy loads as id 0 too, so it starts from a new task's settings rather than those of its
  // source.
  ui->GBKeep->Load(fNew ? 0 : fTask.Id);
  ui->GBRestoreTest->Load(fNew ? 0 : fTask.Id);
  // A copy of a task starts from its contents; an empty new task stops here.
  if (empty) return;

  ui->TabBaseInfo->Show(fTask);
  // Run again because Show may have changed the kind since the call above.
  OnCBExETypeChange();
  ui->TabBakDatabase->ShowStored(ui->TabBaseInfo->InstanceId());
  ui->TabTimePriod->Show(fTask);
  if (!fNew && fTask.TaskType == models::TaskExeBackup) SetPageVisible(ui->TabSheetControlCenter, true);
  ui->PageControlSelectDB->setCurrentWidget(ui->TabBaseInfo);
  ui->TabSheetControlCenter->ShowTask(fTask.Id);
}

void TFmTaskEdit::SetPageVisible(QWidget* page, bool visible) {
  ui->PageControlSelectDB->setTabVisible(ui->PageControlSelectDB->indexOf(page), visible);
}

void TFmTaskEdit::OnCBExETypeChange() {
  const int kind = ui->TabBaseInfo->Kind();
  const bool sql = kind == models::TaskExeSql;
  const bool request = kind == mcservice::kEditHttp || kind == mcservice::kEditRemote;
  // Destinations are linked to a task id, so the page stays hidden while the task is new.
  SetPageVisible(ui->TabSheetControlCenter, !sql && !request && !fNew);
  SetPageVisible(ui->TabBakDatabase, !sql && !request);
  ui->GBKeep->setVisible(kind == models::TaskExeBackup);
  ui->GBRestoreTest->setVisible(kind == models::TaskExeBackup);
}

mcservice::TaskEdit TFmTaskEdit::Collect() const {
  mcservice::TaskEdit e;
  e.id = fTask.Id;
  ui->TabBaseInfo->Collect(&e);
  ui->TabBakDatabase->Collect(&e);
  ui->TabTimePriod->Collect(&e);
  ui->GBRun->Collect(&e.advanced);
  ui->GBNotify->Collect(&e.advanced);
  // For other kinds both stay unset, so what is stored for the task is not overwritten by hidden
  // widgets.
  if (e.exe_type == models::TaskExeBackup) {
    e.keep = ui->GBKeep->Chosen();
    e.restore_test = ui->GBRestoreTest->Chosen();
  }
  return e;
}

void TFmTaskEdit::OnSBTaskOKClick() {
  const mcservice::TaskEdit edit = Collect();
  // Nothing has been stored at this point, so a refusal leaves the editor open with its input
  // intact.
  if (auto refused = mcservice::CheckTaskEdit(edit)) {
    Boxes().Warn(this, Q(*refused));
    return;
  }
  // Beside the GUI thread; the engine that cannot be told learns of the task at its next start.
  const auto tell_engine = [engine = ctx_.engine](mcservice::TaskChange change, int64_t task_id) {
    QThreadPool::globalInstance()->start([engine, change, task_id] { (void)mcservice::TellEngine(engine, change, task_id); });
  };
  const mcservice::TaskSaveOutcome outcome = mcservice::SaveTask(mcservice::MakeTaskSave(edit), tell_engine);
  if (!outcome.stored()) {
    Boxes().Warn(this, Q(mcservice::TaskNotSavedText(outcome)));
    return;
  }
  const int64_t id = outcome.id;
  // The task and its retention choice can fail separately: the task may be stored while this holds
  // an error.
  const utils::Status kept = mcservice::KeepNotSaved(outcome.retention);
  if (id > 0) {
    Boxes().Show(this, "保存任务成功");
    if (!kept.ok()) Boxes().Warn(this, Q(kept.message()));
    if (!outcome.restore_test.ok()) Boxes().Warn(this, "保存还原校验设置失败：" + Q(outcome.restore_test.message()));
    // Saved as chosen, but a database the server does not list would fail the first backup.
    if (outcome.unlisted_databases) Boxes().Warn(this, Q(*outcome.unlisted_databases));
  }
  // Done even when retention failed, since the task itself is stored.
  if (ctx_.task_list_changed) ctx_.task_list_changed();
  emit saved(id);
  if (fNew && edit.exe_type == models::TaskExeBackup && id > 0) {
    // Destinations need the task's id: the editor stays open on the saved task to add them.
    fNew = false;
    fTask.Id = id;
    fTask.Name = std::string(utils::TrimSpace(edit.name));
    fTask.TaskType = edit.exe_type;
    SetPageVisible(ui->TabSheetControlCenter, true);
    ui->PageControlSelectDB->setCurrentWidget(ui->TabSheetControlCenter);
    ui->TabSheetControlCenter->ShowTask(fTask.Id);
    return;
  }
  // Open on the stored task, the choice can be saved again.
  if (!kept.ok()) return;
  accept();
}

void TFmTaskEdit::OnSBTaskCancleClick() { reject(); }

TFmTaskEdit* NewTaskForm(QWidget* owner, bool new_task, const models::Task& task, TaskEditorContext context) {
  // The owner's window, not a task panel: a rebuilt task list takes its panels away.
  auto* editor = new TFmTaskEdit(std::move(context), new_task, task, owner ? owner->window() : nullptr);
  // reject and accept only hide a dialog, but Qt applies this attribute there as well, so both
  // buttons free the editor.
  editor->setAttribute(Qt::WA_DeleteOnClose);
  editor->Init();
  // open returns at once, so the caller gets the editor while it is still on screen.
  editor->open();
  return editor;
}

}  // namespace forms
