// The console's modal message and confirmation boxes behind one hook, so that tests answer them
// without a dialog and read what the user would have seen.
#pragma once

#include <QString>

class QWidget;

namespace forms {

class MessageBoxes {
 public:
  // A failure is told with the warning icon, anything else with the information icon.
  enum class Icon { kInformation, kWarning };

  virtual ~MessageBoxes() = default;
  // A box with an OK button.
  virtual void Show(QWidget* parent, const QString& text, Icon icon) = 0;
  void Show(QWidget* parent, const QString& text) { Show(parent, text, Icon::kInformation); }
  void Warn(QWidget* parent, const QString& text) { Show(parent, text, Icon::kWarning); }
  // The outcome of an operation: information when it went through, a warning when it failed.
  void Tell(QWidget* parent, const QString& text, bool ok) { Show(parent, text, ok ? Icon::kInformation : Icon::kWarning); }
  // A confirmation with OK and Cancel; true for OK.
  virtual bool Confirm(QWidget* parent, const QString& text) = 0;
};

// The boxes in use: the real ones unless a test installed its own.
MessageBoxes& Boxes();
// Installs boxes (not owned); nullptr brings back the real ones.
void SetBoxes(MessageBoxes* boxes);

}  // namespace forms
