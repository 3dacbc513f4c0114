// The task editor's "计划周期" page: the kind of schedule, its interval, weekdays, months, days or
// date, the time of day and the next run; an expression it cannot read is shown and kept.
#pragma once

#include <QScopedPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "internal/operations/mcservice/schedule.h"
#include "internal/operations/mcservice/taskedit.h"
#include "internal/store/task.h"

class QCheckBox;
class QRadioButton;

namespace Ui {
class TaskSchedulePage;
}

namespace forms {

class TaskSchedulePage : public QWidget {
  Q_OBJECT

 public:
  explicit TaskSchedulePage(QWidget* parent = nullptr);
  ~TaskSchedulePage() override;

  // Every day, at the time of now for a new task; no next run.
  void Start(bool new_task);
  // The task's schedule and next run.
  void Show(const models::Task& task);
  // Adds the schedule chosen, or the expression kept, to the edit.
  void Collect(mcservice::TaskEdit* edit) const;

 private:
  void ShowSchedulePage(QWidget* page, const QString& unit);
  void ScheduleKindPicked();
  void ShowSchedule(const mcservice::ScheduleChoice& c);
  mcservice::ScheduleChoice CollectSchedule() const;
  QRadioButton* RadioOf(int kind) const;

  QScopedPointer<Ui::TaskSchedulePage> ui;
  // The stored expression when the editor cannot read it and no kind was picked since.
  std::optional<std::string> fKeptSpec;
  int fKeptDateType = 0;
  std::vector<QCheckBox*> fWeeks, fMonths, fDays;
};

}  // namespace forms
