// The console's modal message and confirmation boxes behind one hook, so that tests answer them
// without a dialog and read what the user would have seen.
#pragma once

#include <QString>

class QWidget;

namespace forms {

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // An information box with an OK button.
  virtual void Show(QWidget* parent, const QString& text) = 0;
  // A confirmation with OK and Cancel; true for OK.
  virtual bool Confirm(QWidget* parent, const QString& text) = 0;
};

// The boxes in use: the real ones unless a test installed its own.
MessageBoxes& Boxes();
// Installs boxes (not owned); nullptr brings back the real ones.
void SetBoxes(MessageBoxes* boxes);

}  // namespace forms
