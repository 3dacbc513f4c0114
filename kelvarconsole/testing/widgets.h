// Test helper: a form's widget by its object name; a missing one ends the test program.
#pragma once

#include <QWidget>

namespace consoletest {

template <class T>
T* Find(QWidget& w, const char* name) {
  T* found = w.findChild<T*>(name);
  if (!found) qFatal("no widget %s", name);
  return found;
}

}  // namespace consoletest
