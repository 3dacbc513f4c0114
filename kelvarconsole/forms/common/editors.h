// Where the task editor and the instance editor open from the pages and panels.
// Until the task editor exists, opening it says so in a message and changes nothing.
#pragma once

#include "internal/models/dhost.h"
#include "internal/models/task.h"

class QWidget;

namespace forms {

// The task editor on the task (a copy of a stored one, or a new one with id 0).
void OpenTaskEditor(QWidget* parent, const models::Task& task);
// The instance editor on the instance (a copy of a stored one, or a new one with id 0); true when
// it saved, so that the instance list is rebuilt.
bool OpenHostEditor(QWidget* parent, const models::DHost& host);

}  // namespace forms
