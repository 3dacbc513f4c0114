/*
 * Translates a task's stored schedule expression into radio buttons, check boxes and date fields,
 * and back into a ScheduleChoice. Start sets the defaults and must run before Show, because its
 * click on RBDay drops a kept expression. Show reads the expression with mcservice::ReadSchedule;
 * one that cannot be read goes into fKeptSpec and the fields are disabled. Clicking a kind runs
 * ScheduleKindPicked, which forgets fKeptSpec, so Collect hands over either the kept expression or
 * the choice built from the widgets.
 */
#include "kelvarconsole/forms/taskedit/schedulepage.h"

#include <QCheckBox>
#include <QDateTime>
#include <QRadioButton>
#include <chrono>

#include "ui_schedulepage.h"

namespace forms {

TaskSchedulePage::TaskSchedulePage(QWidget* parent) : QWidget(parent), ui(new Ui::TaskSchedulePage) {
  ui->setupUi(this);
  // The boxes are found by object name and stored from index 0, so fWeeks[6] is CheckWeek7. A
  // renamed box in the form would leave a null pointer here.
  for (int i = 1; i <= 7; ++i) fWeeks.push_back(findChild<QCheckBox*>(QString("CheckWeek%1").arg(i)));
  for (int i = 1; i <= 12; ++i) fMonths.push_back(findChild<QCheckBox*>(QString("CheckMon%1").arg(i)));
  for (int i = 1; i <= 32; ++i) fDays.push_back(findChild<QCheckBox*>(QString("CheckDay%1").arg(i)));
  const auto pick = [this](QRadioButton* rb, QWidget* page, const QString& unit) {
    // clicked, not toggled: setChecked in Show then selects a radio button without dropping the
    // kept expression.
    connect(rb, &QRadioButton::clicked, this, [this, page, unit] {
      ScheduleKindPicked();
      ShowSchedulePage(page, unit);
    });
  };
  pick(ui->RBMinute, ui->TabInterPd, "分钟");
  pick(ui->RBHour, ui->TabInterPd, "小时");
  pick(ui->RBDay, ui->TabInterPd, "天");
  pick(ui->RBWeek, ui->TabWeek, QString());
  pick(ui->RBMonth, ui->TabMonth, QString());
  pick(ui->RBONCE, ui->TabOnce, QString());
}

TaskSchedulePage::~TaskSchedulePage() = default;

void TaskSchedulePage::Start(bool new_task) {
  if (new_task) ui->DTPK1->setTime(QTime::currentTime());
  // No next run (a new or disabled task, one that has run its course) shows an empty field.
  ui->DTPKNextEXE->setMinimumDateTime(QDateTime::fromSecsSinceEpoch(0));
  // Qt shows this text in place of the minimum value, so setting the field to its minimum makes it
  // look empty.
  ui->DTPKNextEXE->setSpecialValueText(" ");
  ui->DTPKNextEXE->setDateTime(ui->DTPKNextEXE->minimumDateTime());
  ui->DTPKOnceDate->setDate(QDate::currentDate());
  ui->RBDay->click();
}

void TaskSchedulePage::Show(const models::Task& task) {
  // For an expression that cannot be read this is the only hint of the stored kind; a readable one
  // is selected again in ShowSchedule.
  if (QRadioButton* rb = RadioOf(task.DateType)) rb->setChecked(true);
  // A zero time means no next run, and the field stays as Start left it.
  if (task.NextRunTime.time_since_epoch().count() != 0) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(task.NextRunTime.time_since_epoch()).count();
    const QDateTime next = QDateTime::fromSecsSinceEpoch(secs);
    ui->DTPKNextEXE->setDateTime(next);
    // A first value for the time of day; ShowSchedule replaces it with the expression's own,
    // except for minutes and hours.
    ui->DTPK1->setTime(next.time());
  }
  if (auto read = mcservice::ReadSchedule(task.Spec)) {
    ShowSchedule(*read);
  } else {
    // Shown as it is and kept, until the user picks a kind.
    fKeptSpec = task.Spec;
    fKeptDateType = task.DateType;
    ui->LBUnreadSpec->setText("计划：" + QString::fromStdString(task.Spec));
    ui->PGTime->setEnabled(false);
    ui->DTPK1->setEnabled(false);
  }
}

QRadioButton* TaskSchedulePage::RadioOf(int kind) const {
  switch (kind) {
    case mcservice::kEveryMinutes: return ui->RBMinute;
    case mcservice::kEveryHours: return ui->RBHour;
    case mcservice::kEveryDays: return ui->RBDay;
    case mcservice::kWeekly: return ui->RBWeek;
    case mcservice::kMonthly: return ui->RBMonth;
    case mcservice::kOnce: return ui->RBONCE;
    default: return nullptr;
  }
}

void TaskSchedulePage::ShowSchedulePage(QWidget* page, const QString& unit) {
  ui->PGTime->setCurrentWidget(page);
  ui->LBInterPdUnit->setText(unit);
  // Minutes and hours run on the hour's and day's grid: the time of day does not apply.
  ui->DTPK1->setEnabled(!fKeptSpec && !(ui->RBMinute->isChecked() || ui->RBHour->isChecked()));
}

void TaskSchedulePage::ScheduleKindPicked() {
  fKeptSpec.reset();
  ui->LBUnreadSpec->clear();
  ui->PGTime->setEnabled(true);
  ui->DTPK1->setEnabled(true);
}

void TaskSchedulePage::ShowSchedule(const mcservice::ScheduleChoice& c) {
  // click rather than setChecked, because the click handler also switches to the kind's page and
  // sets the unit.
  if (QRadioButton* rb = RadioOf(c.kind)) rb->click();
  ui->SEDInterPd->setValue(c.interval);
  for (size_t i = 0; i < fWeeks.size(); ++i) fWeeks[i]->setChecked(c.weekdays[i]);
  for (size_t i = 0; i < fMonths.size(); ++i) fMonths[i]->setChecked(c.months[i]);
  for (size_t i = 0; i < fDays.size(); ++i) fDays[i]->setChecked(c.days[i]);
  if (c.kind != mcservice::kEveryMinutes && c.kind != mcservice::kEveryHours) ui->DTPK1->setTime(QTime(c.hour, c.minute));
  if (c.kind == mcservice::kOnce) ui->DTPKOnceDate->setDate(QDate(c.year, c.month, c.day));
}

mcservice::ScheduleChoice TaskSchedulePage::CollectSchedule() const {
  mcservice::ScheduleChoice c;
  // 0 remains when no radio button is checked.
  c.kind = 0;
  // This relies on the kinds being consecutive numbers that RadioOf all knows; a gap would
  // dereference its null result.
  for (int kind = mcservice::kEveryMinutes; kind <= mcservice::kOnce; ++kind)
    if (RadioOf(kind)->isChecked()) c.kind = kind;
  c.interval = ui->SEDInterPd->value();
  for (size_t i = 0; i < fWeeks.size(); ++i) c.weekdays[i] = fWeeks[i]->isChecked();
  for (size_t i = 0; i < fMonths.size(); ++i) c.months[i] = fMonths[i]->isChecked();
  for (size_t i = 0; i < fDays.size(); ++i) c.days[i] = fDays[i]->isChecked();
  // The choice holds only what its kind uses, so that it compares equal to the one read back.
  if (c.kind != mcservice::kEveryMinutes && c.kind != mcservice::kEveryHours) {
    c.hour = ui->DTPK1->time().hour();
    c.minute = ui->DTPK1->time().minute();
  }
  if (c.kind == mcservice::kOnce) {
    const QDate d = ui->DTPKOnceDate->date();
    c.year = d.year();
    c.month = d.month();
    c.day = d.day();
  }
  return c;
}

void TaskSchedulePage::Collect(mcservice::TaskEdit* edit) const {
  if (fKeptSpec) {
    edit->kept_spec = *fKeptSpec;
    edit->kept_date_type = fKeptDateType;
  } else {
    edit->schedule = CollectSchedule();
  }
}

}  // namespace forms

