/*
 * Drives the log page's widgets, which belong to the main window's form and are reached through a
 * reference, so the form must outlive this object. A navigation click gets a view from the pager,
 * showTasklogPage displays it, and rows_ keeps the records behind the tree's rows for the
 * double-click. The client made in the constructor goes along when the task choices are read and
 * when old runs are purged.
 */
#include "kelvarconsole/forms/mainform/logpage.h"

#include <QComboBox>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>

#include "kelvarconsole/forms/common/msgbox.h"
#include "kelvarconsole/forms/tasklogoutput/tasklogoutput.h"
#include "ui_mainform.h"

namespace forms {
namespace {

// Column numbers double as the positions of the strings in each tree item, so both change
// together.
enum Column { kName, kStart, kEnd, kStatus, kDuration };
const QColor kFailedColor(0xc0, 0, 0);

}  // namespace

LogPage::LogPage(Ui::TMainForm& ui, QWidget* window)
    : ui_(ui), window_(window), client_(mcservice::DialHelloService("tcp", "")) {
  ui_.ListViewTaskLog->setColumnWidth(kName, 100);
  ui_.ListViewTaskLog->setColumnWidth(kStart, 180);
  ui_.ListViewTaskLog->setColumnWidth(kEnd, 180);
  ui_.ListViewTaskLog->setColumnWidth(kStatus, 100);
  ui_.ListViewTaskLog->setToolTip("双击查看本次执行的输出");
  for (const auto& choice : mcservice::LogStatusChoices())
    ui_.CBLogStatus->addItem(QString::fromStdString(choice.text), QVariant::fromValue<qlonglong>(choice.value));
  // activated fires on the user's choice and not when the code sets an index, so refilling the
  // task box does not load a page by itself.
  connect(ui_.CBLogTask, &QComboBox::activated, this, &LogPage::OnFilterChange);
  connect(ui_.CBLogStatus, &QComboBox::activated, this, &LogPage::OnFilterChange);
  connect(ui_.BtlogFirstPage, &QPushButton::clicked, this, &LogPage::OnBtlogFirstPageClick);
  connect(ui_.BtlogPrevPage, &QPushButton::clicked, this, &LogPage::OnBtlogPrevPageClick);
  connect(ui_.BtlogNextPage, &QPushButton::clicked, this, &LogPage::OnBtlogNextPageClick);
  connect(ui_.BtlogDelLog, &QPushButton::clicked, this, &LogPage::OnBtlogDelLogClick);
  connect(ui_.ListViewTaskLog, &QTreeWidget::itemDoubleClicked, this, &LogPage::OnListViewTaskLogDblClick);
}

void LogPage::showTaskLog() {
  FillTaskChoices();
  showTasklogPage(pager_.First(ui_.SpinEditLogPageSize->value()));
}

// Page number and size come from the pager, so a spin box changed meanwhile has no effect until
// the first page is asked for.
void LogPage::Reload() {
  FillTaskChoices();
  showTasklogPage(pager_.Show(pager_.TaskLogPage, pager_.TaskLogPageSize));
}

void LogPage::FillTaskChoices() {
  const QVariant picked = ui_.CBLogTask->currentData();
  const QSignalBlocker quiet(ui_.CBLogTask);
  ui_.CBLogTask->clear();
  for (const auto& choice : mcservice::LogTaskChoices(client_))
    ui_.CBLogTask->addItem(QString::fromStdString(choice.text), QVariant::fromValue<qlonglong>(choice.value));
  // A task deleted meanwhile leaves the filter on every task.
  ui_.CBLogTask->setCurrentIndex(std::max(0, ui_.CBLogTask->findData(picked)));
  // Set by hand, since no signal reports the new index; an empty box would give 0.
  pager_.filter.task_id = ui_.CBLogTask->currentData().toLongLong();
}

// Both boxes are read whichever changed, so the filter holds the pair on show.
void LogPage::OnFilterChange() {
  pager_.filter = {ui_.CBLogTask->currentData().toLongLong(), static_cast<int>(ui_.CBLogStatus->currentData().toLongLong())};
  showTasklogPage(pager_.Show(1, pager_.TaskLogPageSize));
}

void LogPage::showTasklogPage(mcservice::LogPageView view) {
  ui_.ListViewTaskLog->clear();
  ui_.StaticTTasklogPage->setText(QString::fromStdString(view.page_text));
  rows_ = std::move(view.rows);
  // rows_ was replaced even for a view that is not listed, so old records are not left behind the
  // cleared tree.
  if (!view.listed) return;
  ui_.StaticTTasklogTotalPage->setText(QString::fromStdString(view.total_text));
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(rows_.size()));
  for (const auto& row : rows_) {
    auto* item = new QTreeWidgetItem({QString::fromStdString(row.name), QString::fromStdString(row.start),
                                      QString::fromStdString(row.end), QString::fromStdString(row.outcome.text),
                                      QString::fromStdString(row.duration)});
    // Only the status cell is marked; the rest of a failed row looks like the others.
    if (row.outcome.failed) {
      item->setForeground(kStatus, kFailedColor);
      QFont bold = item->font(kStatus);
      bold.setBold(true);
      item->setFont(kStatus, bold);
    }
    items << item;
  }
  ui_.ListViewTaskLog->addTopLevelItems(items);
}

void LogPage::OnBtlogFirstPageClick() { showTaskLog(); }
void LogPage::OnBtlogPrevPageClick() { showTasklogPage(pager_.Prev()); }
void LogPage::OnBtlogNextPageClick() { showTasklogPage(pager_.Next()); }

void LogPage::OnBtlogDelLogClick() {
  const int months = ui_.SpinEditTaskLogMonth->value();
  if (!Boxes().Confirm(window_, QString::fromStdString(mcservice::PurgeQuestion(months)))) return;
  const auto outcome = mcservice::PurgeTaskLogs(client_, months);
  Boxes().Tell(window_, QString::fromStdString(outcome.message), outcome.done);
  if (outcome.done) showTasklogPage(pager_.Show(1, pager_.TaskLogPageSize));
}

void LogPage::OnListViewTaskLogDblClick(QTreeWidgetItem* item) {
  // The position in the tree is the index into rows_, which holds as long as the items stay in the
  // order they were added.
  const int index = ui_.ListViewTaskLog->indexOfTopLevelItem(item);
  if (index < 0 || static_cast<size_t>(index) >= rows_.size()) return;
  auto* dialog = new TFmTaskLogOutput(rows_[static_cast<size_t>(index)], window_);
  // Closed by its button, the window's close or Escape: each ends the dialog, none deletes it.
  connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
  // open() returns at once, so the dialog has to live on the heap past this method.
  dialog->open();
}

}  // namespace forms
