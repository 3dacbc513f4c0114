// The task editor's "自动删除" group on "高级", shown for backup tasks: the global policy, none, or
// the task's own numbers, with a summary of what they keep.
#pragma once

#include <QGroupBox>
#include <QScopedPointer>
#include <cstdint>
#include <optional>

#include "internal/operations/mcservice/taskedit.h"

namespace Ui {
class TaskRetentionGroup;
}

namespace forms {

class TaskRetentionGroup : public QGroupBox {
  Q_OBJECT

 public:
  explicit TaskRetentionGroup(QWidget* parent = nullptr);
  ~TaskRetentionGroup() override;

  // Reads the task's choice (0: a new task); one that cannot be read is shown disabled with the
  // error in the summary.
  void Load(int64_t task_id);
  // The choice to save; none when it could not be read, so that saving leaves it alone.
  std::optional<mcservice::TaskKeep> Chosen() const;

 private:
  void OnCbKeepChange();
  mcservice::TaskKeep CollectKeep() const;

  QScopedPointer<Ui::TaskRetentionGroup> ui;
  bool fKeepRead = false;
};

}  // namespace forms
