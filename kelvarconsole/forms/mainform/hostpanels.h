// The instance page's list: one instance panel per database instance in the scroll box, built
// in one pass.
#pragma once

#include <QObject>

#include "kelvarconsole/forms/shilipanel/shilipanel.h"

class QScrollArea;
class QToolButton;

namespace forms {

class HostPanels : public QObject {
  Q_OBJECT

 public:
  struct Widgets {
    QScrollArea* box;      // ScrollBoxHost
    QToolButton* refresh;  // SPBHostRefresh
    QToolButton* add;      // SButtonNew
  };
  HostPanels(Widgets w, QObject* parent);

  // Takes every panel out of view (released once the event loop comes round).
  void clearHost();
  void showHost();

 private:
  void OnSButtonNewClick();

  Widgets w_;
};

}  // namespace forms
