// Where the task editor and the instance editor open from the pages and panels.
#pragma once

#include <functional>
#include <string>

#include "internal/store/dhost.h"
#include "internal/store/task.h"

class QWidget;

namespace forms {

// The task editor on the task (a copy of a stored one, or a new one with id 0), shown modally
// over the parent's window; it saves on "确定", tells the engine at the host's address and calls
// the host's task_list_changed.
void OpenTaskEditor(QWidget* parent, const models::Task& task);
// Set by the task list that hosts the editors; an empty engine address until then.
void SetTaskEditorHost(std::string engine, std::function<void()> task_list_changed);
// The instance editor on the instance (a copy of a stored one, or a new one with id 0); true when
// it saved, so that the instance list is rebuilt.
bool OpenHostEditor(QWidget* parent, const models::DHost& host);

}  // namespace forms
