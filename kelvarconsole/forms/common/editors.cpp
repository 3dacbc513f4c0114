/*
 * Opens the task and instance editors from anywhere, with the engine address and list callback
 * kept in one process-wide host.
 */
#include "kelvarconsole/forms/common/editors.h"

#include "kelvarconsole/forms/common/msgbox.h"
#include "kelvarconsole/forms/shiliform/shiliform.h"
#include "kelvarconsole/forms/taskedit/taskedit.h"

namespace forms {
namespace {

struct TaskEditorHost {
  std::string engine;
  std::function<void()> task_list_changed;
};

// Built on first use; until SetTaskEditorHost runs, address and callback are empty.
TaskEditorHost& Host() {
  static TaskEditorHost host;
  return host;
}

}  // namespace

void SetTaskEditorHost(std::string engine, std::function<void()> task_list_changed) {
  Host().engine = std::move(engine);
  Host().task_list_changed = std::move(task_list_changed);
}

void OpenTaskEditor(QWidget* parent, const models::Task& task) {
  // Id 0 marks a record not stored yet, so the form opens for a new task.
  NewTaskForm(parent, task.Id == 0, task, {Host().engine, Host().task_list_changed});
}

bool OpenHostEditor(QWidget* parent, const models::DHost& host) { return NewHostForm(parent, host.Id == 0, host); }

}  // namespace forms
