// What the task editor and its pages need from the console around them: the engine's control
// channel and who rebuilds the task list after a save.
#pragma once

#include <functional>
#include <string>

namespace forms {

struct TaskEditorContext {
  std::string engine;                       // "ip:port" of the control channel
  std::function<void()> task_list_changed;  // rebuilds the task list after a save
};

}  // namespace forms
