// What the instance and task lists share: the scroll box's content is a column of panels that
// is built whole before it is shown (one layout pass, not one per panel) and taken out whole.
#pragma once

#include <QString>

class QScrollArea;
class QVBoxLayout;

namespace forms {

// Takes the box's content out of view, printing each panel's name (last to first) after the
// label; the panels are released once the event loop comes round, after any event of theirs.
void TakeOutPanels(QScrollArea* box, const char* label);
// An empty column for panels, not yet in any box.
QVBoxLayout* NewPanelColumn(const QString& name);
// Ends the column and shows it in the box.
void ShowPanelColumn(QScrollArea* box, QVBoxLayout* column);

}  // namespace forms
