/*
 * Swaps the whole content of a scroll box: the old content widget is detached, its panels' names
 * are printed and its deletion queued, while new content is filled through its layout and then
 * handed to the box.
 */
#include "kelvarconsole/forms/mainform/panelbox.h"

#include <QScrollArea>
#include <QVBoxLayout>
#include <iostream>

namespace forms {

void TakeOutPanels(QScrollArea* box, const char* label) {
  QWidget* old = box->takeWidget();
  if (!old) return;
  const auto panels = old->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (auto it = panels.rbegin(); it != panels.rend(); ++it)
    if ((*it)->objectName().startsWith("FmTaskPanel")) std::cout << label << (*it)->objectName().toStdString() << "\n";
  std::cout.flush();
  // takeWidget() ended the box's ownership, so the content must be released here.
  old->deleteLater();
}

QVBoxLayout* NewPanelColumn(const QString& name) {
  auto* content = new QWidget;
  content->setObjectName(name);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  return column;
}

void ShowPanelColumn(QScrollArea* box, QVBoxLayout* column) {
  column->addStretch(1);
  box->setWidget(column->parentWidget());
}

}  // namespace forms
