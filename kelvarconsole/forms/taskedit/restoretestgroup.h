// The task editor's "还原校验" group on "高级", shown for backup tasks: when the latest backup is
// restored into a scratch database and checked (never, after every backup, weekly, monthly), into
// which instance, and the scratch database's name.
#pragma once

#include <QGroupBox>
#include <QScopedPointer>
#include <cstdint>
#include <optional>

#include "internal/store/restore_tests.h"

namespace Ui {
class TaskRestoreTestGroup;
}

namespace forms {

class TaskRestoreTestGroup : public QGroupBox {
  Q_OBJECT

 public:
  explicit TaskRestoreTestGroup(QWidget* parent = nullptr);
  ~TaskRestoreTestGroup() override;

  // Reads the task's setting (0: a new task) and the instances to offer; a setting that cannot
  // be read is shown disabled with the error.
  void Load(int64_t task_id);
  // The setting to save; none when it could not be read, so that saving leaves it alone.
  std::optional<models::RestoreTestPlan> Chosen() const;

 private:
  void OnKindChange();

  QScopedPointer<Ui::TaskRestoreTestGroup> ui;
  bool fRead = false;
};

}  // namespace forms
