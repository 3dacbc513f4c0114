// What an operation tells the user: its message, and whether it went through (a window shows a
// failure with the warning icon and reloads its list only after a success).
#pragma once

#include <string>

namespace mcservice {

struct PageSaid {
  bool ok = false;
  std::string message;
};

}  // namespace mcservice
