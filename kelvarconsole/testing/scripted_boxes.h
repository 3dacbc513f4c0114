// Test helper: message boxes that answer from a script and remember what they showed.
#pragma once

#include <QStringList>
#include <deque>

#include "kelvarconsole/forms/common/msgbox.h"

namespace consoletest {

class ScriptedBoxes : public forms::MessageBoxes {
 public:
  ScriptedBoxes() { forms::SetBoxes(this); }
  ~ScriptedBoxes() override { forms::SetBoxes(nullptr); }

  void Show(QWidget*, const QString& text) override { shown << text; }
  bool Confirm(QWidget*, const QString& text) override {
    asked << text;
    if (answers.empty()) return false;
    const bool ok = answers.front();
    answers.pop_front();
    return ok;
  }

  QStringList shown;         // information boxes, in order
  QStringList asked;         // confirmations, in order
  std::deque<bool> answers;  // OK (true) or Cancel for the next confirmations; Cancel when empty
};

}  // namespace consoletest
