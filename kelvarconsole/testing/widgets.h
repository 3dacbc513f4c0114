// Test helper: a form's widget by its object name; a missing one ends the test program.
#pragma once

#include <QWidget>

namespace testsupport {

template <class T>
T* Find(QWidget& w, const char* name) {
  T* found = w.findChild<T*>(name);
  if (!found) qFatal("no widget %s", name);
  return found;
}

}  // namespace testsupport

#include <QComboBox>
#include <QLineEdit>

namespace testsupport {

// Picks the item as a user does: selected, then the combo's activated signal.
inline void Choose(QWidget& w, const char* combo, const QString& text) {
  auto* box = Find<QComboBox>(w, combo);
  const int i = box->findText(text);
  if (i < 0) qFatal("no item %s in %s", qPrintable(text), combo);
  box->setCurrentIndex(i);
  emit box->activated(i);
}

inline void Type(QWidget& w, const char* edit, const QString& text) { Find<QLineEdit>(w, edit)->setText(text); }

}  // namespace testsupport
