// The task editor's "通知" group on "高级": when a run is reported, how (mail, Slack or webhook),
// to whom, and the keyword the output is searched for.
#pragma once

#include <QGroupBox>
#include <QScopedPointer>
#include <cstdint>
#include <vector>

#include "internal/operations/mcservice/taskedit.h"

namespace Ui {
class TaskNotificationGroup;
}

namespace forms {

class TaskNotificationGroup : public QGroupBox {
  Q_OBJECT

 public:
  explicit TaskNotificationGroup(QWidget* parent = nullptr);
  ~TaskNotificationGroup() override;

  // stored_how: the task's stored notification code; a task that never had one keeps none while
  // it is not notified.
  void Show(const mcservice::TaskAdvanced& a, int stored_how);
  // Sets the notification values of a.
  void Collect(mcservice::TaskAdvanced* a) const;

 private:
  void FillReceivers(const std::vector<int64_t>& ticked);
  void OnCBNotifyChange();

  QScopedPointer<Ui::TaskNotificationGroup> ui;
  int fStoredHow = 0;
};

}  // namespace forms
