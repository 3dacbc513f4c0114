// The task editor: what a task does (a backup, a script, an HTTP request or a remote command), its name, schedule, databases, destinations, run and
// notification settings and a backup task's retention choice, each on its own page. It collects the pages into one edit, checks and saves it through
// the service layer, tells the engine beside the GUI thread and has the task list rebuilt.
#pragma once

#include <QDialog>
#include <QScopedPointer>
#include <QString>
#include <functional>

#include "internal/operations/mcservice/taskedit.h"
#include "internal/store/task.h"
#include "kelvarconsole/forms/taskedit/editorcontext.h"

namespace Ui {
class TFmTaskEdit;
}

namespace forms {

class TFmTaskEdit : public QDialog {
  Q_OBJECT

 public:
  // new_task: the task (empty, or a copy to start from) has no id yet.
  TFmTaskEdit(TaskEditorContext context, bool new_task, const models::Task& task, QWidget* parent);
  ~TFmTaskEdit() override;

  // Fills the lists and, for a task with contents, the fields.
  void Init();
  // Where "打开文件" asks for the script file; an empty answer changes nothing.
  void SetOpenDialogSqlFile(std::function<QString(QWidget*)> chooser);
  const models::Task& EditedTask() const { return fTask; }

 signals:
  // The task was stored under this id.
  void saved(qint64 task_id);

 private:
  void OnSBTaskOKClick();
  void OnSBTaskCancleClick();
  // The kind of task decides which pages and groups apply.
  void OnCBExETypeChange();
  mcservice::TaskEdit Collect() const;
  void SetPageVisible(QWidget* page, bool visible);

  QScopedPointer<Ui::TFmTaskEdit> ui;
  TaskEditorContext ctx_;
  bool fNew;
  models::Task fTask;
};

// Creates the editor on the task with the owner's window as parent, runs Init and shows it
// modally; "确定" saves. The returned editor deletes itself when closed.
TFmTaskEdit* NewTaskForm(QWidget* owner, bool new_task, const models::Task& task, TaskEditorContext context);

}  // namespace forms
