// The task editor: what a task does (a backup, a script, an HTTP request or a remote command), its name, schedule, databases, destinations, run and
// notification settings and a backup task's retention choice. It checks and saves through the service layer, tells the engine beside
// the GUI thread and has the task list rebuilt.
#pragma once

#include <QDialog>
#include <QScopedPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/models/task.h"
#include "kelvarconsole/mcservice/schedule.h"
#include "kelvarconsole/mcservice/taskedit.h"

class QRadioButton;
class QCheckBox;

namespace Ui {
class TFmTaskEdit;
}

namespace forms {

struct TaskEditorContext {
  std::string engine;                       // "ip:port" of the control channel
  std::function<void()> task_list_changed;  // rebuilds the task list after a save
};

class TFmTaskEdit : public QDialog {
  Q_OBJECT

 public:
  // new_task: the task (empty, or a copy to start from) has no id yet.
  TFmTaskEdit(TaskEditorContext context, bool new_task, const models::Task& task, QWidget* parent);
  ~TFmTaskEdit() override;

  // Fills the lists and, for a task with contents, the fields.
  void Init();
  // Where "打开文件" asks for the script file; an empty answer changes nothing.
  void SetOpenDialogSqlFile(std::function<QString(QWidget*)> chooser) { OpenDialogSqlFile = std::move(chooser); }
  const models::Task& EditedTask() const { return fTask; }

 signals:
  // The task was stored under this id.
  void saved(qint64 task_id);

 private:
  void OnSBTaskOKClick();
  void OnSBTaskCancleClick();
  void OnCBExETypeChange();
  void OnCBShiLiChange();
  void setCBShiLiChange(int index);
  void OnCBbakdatabaseChange();
  // Lists the databases of the chosen instance for the mode, ticking those of `ticked` it lists.
  void SetLIistView(int mode, const std::vector<std::string>& ticked);
  // The ticked names of the list, or the stored ones when the list could not be read.
  std::vector<std::string> TickedNames() const;
  void OnRBMinuteClick();
  void OnRBHourClick();
  void OnRBDayClick();
  void OnRBWeekClick();
  void OnRBMonthClick();
  void OnRBONCEClick();
  void OnSPBOpenSqlFileClick();
  void OnBTEditClick();
  void OnSPBBakNetsahreClick();
  void OnSPBBakFtpClick();
  void OnSPBBakQiNiuClick();
  void OnSPBTaskControlDelClick();
  void delTaskControlChild(int64_t link_id);
  void showControlCenterall();
  void OnCBNotifyChange();

  void AddDestination(int kind);
  void ShowSchedulePage(QWidget* page, const QString& unit);
  void ScheduleKindPicked();
  void ShowSchedule(const mcservice::ScheduleChoice& c);
  mcservice::ScheduleChoice CollectSchedule() const;
  void ShowRequest(const mcservice::TaskRequest& r);
  mcservice::TaskRequest CollectRequest() const;
  void ShowAdvanced(const mcservice::TaskAdvanced& a);
  mcservice::TaskAdvanced CollectAdvanced() const;
  void FillReceivers(const std::vector<int64_t>& ticked);
  void LoadKeep();
  void OnCbKeepChange();
  mcservice::TaskKeep CollectKeep() const;
  mcservice::TaskEdit Collect() const;
  void SetPageVisible(QWidget* page, bool visible);
  QRadioButton* RadioOf(int kind) const;

  QScopedPointer<Ui::TFmTaskEdit> ui;
  TaskEditorContext ctx_;
  bool fNew;
  models::Task fTask;
  // The stored expression when the editor cannot read it and no kind was picked since.
  std::optional<std::string> fKeptSpec;
  // The catalogue could not be read: the list is empty, not unticked.
  bool fListFailed = false;
  // The retention choice could not be read: it is shown disabled and saving leaves it alone.
  bool fKeepRead = false;
  // A remote task's nodes as stored, in the order they run.
  std::vector<int64_t> fLinkedNodes;
  std::vector<QCheckBox*> fWeeks, fMonths, fDays;
  std::function<QString(QWidget*)> OpenDialogSqlFile;
};

// Creates the editor on the task with the owner's window as parent, runs Init and shows it
// modally; "确定" saves. The returned editor deletes itself when closed.
TFmTaskEdit* NewTaskForm(QWidget* owner, bool new_task, const models::Task& task, TaskEditorContext context);

}  // namespace forms
