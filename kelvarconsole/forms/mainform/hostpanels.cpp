/*
 * Rebuilds the scroll box of instance panels from the stored rows, on refresh, after a new
 * instance and after a panel reports a save.
 */
#include "kelvarconsole/forms/mainform/hostpanels.h"

#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "kelvarconsole/forms/common/editors.h"
#include "kelvarconsole/forms/mainform/panelbox.h"

namespace forms {

HostPanels::HostPanels(Widgets w, QObject* parent)
    : QObject(parent), w_(w) {
  connect(w_.refresh, &QToolButton::clicked, this, &HostPanels::showHost);
  connect(w_.add, &QToolButton::clicked, this, &HostPanels::OnSButtonNewClick);
}

void HostPanels::clearHost() { TakeOutPanels(w_.box, "hostpanelName="); }

void HostPanels::showHost() {
  clearHost();
  QVBoxLayout* column = NewPanelColumn("ScrollBoxHostContents");
  for (const auto& row : mcservice::HostRows()) {
    auto* panel = new TFmShilipanel(column->parentWidget());
    panel->SetRow(row);
    // Queued, because showHost takes out the very panel that is sending the signal; it runs once
    // that panel's code has returned.
    connect(panel, &TFmShilipanel::hostSaved, this, &HostPanels::showHost, Qt::QueuedConnection);
    column->addWidget(panel, 0, Qt::AlignLeft);
  }
  ShowPanelColumn(w_.box, column);
}

void HostPanels::OnSButtonNewClick() {
  // A cancelled editor returns false and the panels stay.
  if (OpenHostEditor(w_.box->window(), models::DHost{})) showHost();
}

}  // namespace forms
