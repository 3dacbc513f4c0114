// The task editor's "执行" group on "高级": the time-out, the retries and whether a run may start
// while the last one is still going.
#pragma once

#include <QGroupBox>
#include <QScopedPointer>

#include "internal/operations/mcservice/taskedit.h"

namespace Ui {
class TaskRunGroup;
}

namespace forms {

class TaskRunGroup : public QGroupBox {
  Q_OBJECT

 public:
  explicit TaskRunGroup(QWidget* parent = nullptr);
  ~TaskRunGroup() override;

  void Show(const mcservice::TaskAdvanced& a);
  // Sets the run values of a.
  void Collect(mcservice::TaskAdvanced* a) const;

 private:
  QScopedPointer<Ui::TaskRunGroup> ui;
};

}  // namespace forms
