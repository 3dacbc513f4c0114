// The task editor's "备份数据库" page: which databases of the chosen instance a backup takes, all,
// all but the system ones, or those ticked in the server's list.
#pragma once

#include <QScopedPointer>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/operations/mcservice/taskedit.h"
#include "internal/store/task.h"
#include "kelvarconsole/forms/taskedit/editorcontext.h"

namespace Ui {
class TaskDatabasesPage;
}

namespace forms {

class TaskDatabasesPage : public QWidget {
  Q_OBJECT

 public:
  explicit TaskDatabasesPage(QWidget* parent = nullptr);
  ~TaskDatabasesPage() override;

  // Fills the choices, none chosen, and remembers the task's stored databases.
  void Start(TaskEditorContext context, const models::Task& task);
  // The stored choice, listed from the instance.
  void ShowStored(int64_t instance_id);
  // Another instance: its own databases, keeping the ticks the list has.
  void SetInstance(int64_t instance_id);
  // Adds the choice and, for a list, the ticked names to the edit.
  void Collect(mcservice::TaskEdit* edit) const;

 private:
  // Lists the databases of the instance for the mode, ticking those of `ticked` it lists.
  void SetLIistView(int mode, const std::vector<std::string>& ticked);
  // The ticked names of the list, or the stored ones when the list could not be read.
  std::vector<std::string> TickedNames() const;

  QScopedPointer<Ui::TaskDatabasesPage> ui;
  TaskEditorContext ctx_;
  int64_t fInstance = 0;
  std::vector<std::string> fStoredNames;
  int fStoredSelection = 0;
  // The catalogue could not be read: the list is empty, not unticked.
  bool fListFailed = false;
};

}  // namespace forms
