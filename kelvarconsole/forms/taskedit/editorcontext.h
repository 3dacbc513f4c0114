// What the task editor and its pages need from the console around them: the service layer, the
// engine's control channel and who rebuilds the task list after a save.
#pragma once

#include <functional>
#include <string>

#include "kelvarconsole/mcservice/hello.h"

namespace forms {

struct TaskEditorContext {
  mcservice::HelloServiceClient* client = nullptr;
  std::string engine;                       // "ip:port" of the control channel
  std::function<void()> task_list_changed;  // rebuilds the task list after a save
};

}  // namespace forms
