// Test helper: message boxes that answer from a script and remember what they showed.
#pragma once

#include <QStringList>
#include <deque>
#include <vector>

#include "kelvarconsole/forms/common/msgbox.h"

namespace testsupport {

class ScriptedBoxes : public forms::MessageBoxes {
 public:
  ScriptedBoxes() { forms::SetBoxes(this); }
  ~ScriptedBoxes() override { forms::SetBoxes(nullptr); }

  using forms::MessageBoxes::Show;
  void Show(QWidget*, const QString& text, Icon icon) override {
    shown << text;
    icons.push_back(icon);
  }
  // Whether the last box shown was a warning.
  bool LastWarned() const { return !icons.empty() && icons.back() == Icon::kWarning; }
  bool Confirm(QWidget*, const QString& text) override {
    asked << text;
    if (answers.empty()) return false;
    const bool ok = answers.front();
    answers.pop_front();
    return ok;
  }

  QStringList shown;         // message boxes, in order
  std::vector<Icon> icons;   // the icon of each of them
  QStringList asked;         // confirmations, in order
  std::deque<bool> answers;  // OK (true) or Cancel for the next confirmations; Cancel when empty
};

}  // namespace testsupport
