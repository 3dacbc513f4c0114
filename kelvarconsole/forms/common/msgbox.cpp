/*
 * Shows the console's message boxes through Qt's static modal dialogs and keeps a pointer to the
 * set in use, which starts at the real ones and which SetBoxes can swap.
 */
#include "kelvarconsole/forms/common/msgbox.h"

#include <QMessageBox>

namespace forms {
namespace {

class RealBoxes : public MessageBoxes {
 public:
  void Show(QWidget* parent, const QString& text, Icon icon) override {
    if (icon == Icon::kWarning) {
      QMessageBox::warning(parent, QString(), text);
    } else {
      QMessageBox::information(parent, QString(), text);
    }
  }
  // Cancel is the default button, so a bare Enter or Escape answers no.
  bool Confirm(QWidget* parent, const QString& text) override {
    return QMessageBox::question(parent, QString(), text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) ==
           QMessageBox::Ok;
  }
};

RealBoxes g_real;
MessageBoxes* g_boxes = &g_real;

}  // namespace

MessageBoxes& Boxes() { return *g_boxes; }
void SetBoxes(MessageBoxes* boxes) { g_boxes = boxes ? boxes : &g_real; }

}  // namespace forms
