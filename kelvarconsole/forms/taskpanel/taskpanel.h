// One task in the task page's list: the enable switch, the task's cells, its buttons (run now,
// stop the run under way, edit) and its pop-up menu (run now, stop, copy, edit, delete). What the switch and the menu items do is decided in the
// console's service layer; this form asks, calls and shows.
#pragma once

#include <QScopedPointer>
#include <QWidget>
#include <string>

#include "internal/operations/mcservice/panels.h"

namespace Ui {
class TFmTaskPanel;
}

namespace forms {

// What every task panel of one list shares.
struct TaskPanelContext {
  std::string engine;  // "ip:port" of the control channel
};

class TFmTaskPanel : public QWidget {
  Q_OBJECT

 public:
  TFmTaskPanel(const TaskPanelContext* context, QWidget* parent);
  ~TFmTaskPanel() override;

  // Fills the cells from the row and keeps its task; the switch follows the task's status
  // without being handled.
  void SetRow(const mcservice::TaskRow& row);
  void SetNextRunTime(const ctlchan::TimeInfo& next);
  const models::Task& Task() const { return fTask; }

 signals:
  // The task was deleted from the store; the list drops this panel, which then releases itself.
  void deleted(TFmTaskPanel* panel);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void OnCBactivetaskClick();
  void OnSpeedButtonEditClick();
  void OnMnbakClick();
  void OnMnStopClick();
  void OnMnCopyTaskClick();
  void OnMnEditClick();
  void OnMnDeleteClick();
  void OnPopup(const QPoint& at);
  void SetChecked(bool on);

  QScopedPointer<Ui::TFmTaskPanel> ui;
  const TaskPanelContext* ctx_;
  models::Task fTask;
  // While set, changes of the switch are the program's own and are not handled.
  bool fCBactiveNil = false;
};

}  // namespace forms
