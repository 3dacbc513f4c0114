/*
 * Shows task runs one page at a time, filtered by task and status, and opens a run's output or the
 * restore dialog. The pager holds the page number, page size and filter; each navigation asks it
 * for a view, and showTasklogPage turns that view into rows. rows_ stays parallel to the tree, so
 * a clicked item's position finds its record. Opening the first page or reloading refreshes the
 * task box before the page is read, because the pager's filter takes its task from that box.
 */
#include "kelvarconsole/forms/logpage/logpage.h"

#include <QComboBox>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>

#include "internal/operations/mcservice/restoreform.h"
#include "kelvarconsole/forms/common/msgbox.h"
#include "kelvarconsole/forms/restoredialog/restoredialog.h"
#include "kelvarconsole/forms/tasklogoutput/tasklogoutput.h"
#include "ui_logpage.h"

namespace forms {
namespace {

// The order matches the strings given to each tree item in showTasklogPage.
enum Column { kName, kStart, kEnd, kStatus, kDuration };
const QColor kFailedColor(0xc0, 0, 0);

}  // namespace

TLogPage::TLogPage(std::string engine, QWidget* parent)
    : QWidget(parent), ui(new Ui::TLogPage), engine_(std::move(engine)) {
  ui->setupUi(this);
  ui->ListViewTaskLog->setColumnWidth(kName, 100);
  ui->ListViewTaskLog->setColumnWidth(kStart, 180);
  ui->ListViewTaskLog->setColumnWidth(kEnd, 180);
  ui->ListViewTaskLog->setColumnWidth(kStatus, 100);
  ui->ListViewTaskLog->setToolTip("双击查看本次执行的输出");
  // Filled once here, unlike the task box, which FillTaskChoices rebuilds whenever showTaskLog or
  // Reload runs.
  for (const auto& choice : mcservice::LogStatusChoices())
    ui->CBLogStatus->addItem(QString::fromStdString(choice.text), QVariant::fromValue<qlonglong>(choice.value));
  connect(ui->CBLogTask, &QComboBox::activated, this, &TLogPage::OnFilterChange);
  connect(ui->CBLogStatus, &QComboBox::activated, this, &TLogPage::OnFilterChange);
  connect(ui->BtlogFirstPage, &QPushButton::clicked, this, &TLogPage::OnBtlogFirstPageClick);
  connect(ui->BtlogPrevPage, &QPushButton::clicked, this, &TLogPage::OnBtlogPrevPageClick);
  connect(ui->BtlogNextPage, &QPushButton::clicked, this, &TLogPage::OnBtlogNextPageClick);
  connect(ui->BtlogDelLog, &QPushButton::clicked, this, &TLogPage::OnBtlogDelLogClick);
  connect(ui->ListViewTaskLog, &QTreeWidget::itemDoubleClicked, this, &TLogPage::OnListViewTaskLogDblClick);
  connect(ui->BtlogRestore, &QPushButton::clicked, this, &TLogPage::OnBtlogRestoreClick);
  // Restore acts on a row, so the button follows the selection.
  connect(ui->ListViewTaskLog, &QTreeWidget::itemSelectionChanged, this,
          [this] { ui->BtlogRestore->setEnabled(!ui->ListViewTaskLog->selectedItems().isEmpty()); });
}

TLogPage::~TLogPage() = default;

// The spin box's size is taken up here; a filter change, a reload or a purge goes on with the size
// the pager holds.
void TLogPage::showTaskLog() {
  FillTaskChoices();
  showTasklogPage(pager_.First(ui->SpinEditLogPageSize->value()));
}

void TLogPage::Reload() {
  FillTaskChoices();
  showTasklogPage(pager_.Show(pager_.TaskLogPage, pager_.TaskLogPageSize));
}

void TLogPage::FillTaskChoices() {
  // Taken before clear() empties the box. On the first call nothing was picked, and the box falls
  // on index 0.
  const QVariant picked = ui->CBLogTask->currentData();
  // Refilling moves the current index several times; the blocker keeps that from reaching
  // listeners.
  const QSignalBlocker quiet(ui->CBLogTask);
  ui->CBLogTask->clear();
  for (const auto& choice : mcservice::LogTaskChoices())
    ui->CBLogTask->addItem(QString::fromStdString(choice.text), QVariant::fromValue<qlonglong>(choice.value));
  // A task deleted meanwhile leaves the filter on every task.
  ui->CBLogTask->setCurrentIndex(std::max(0, ui->CBLogTask->findData(picked)));
  pager_.filter.task_id = ui->CBLogTask->currentData().toLongLong();
}

void TLogPage::OnFilterChange() {
  pager_.filter = {ui->CBLogTask->currentData().toLongLong(), static_cast<int>(ui->CBLogStatus->currentData().toLongLong())};
  // Back to page 1, as the page number belongs to the old filter's list: page 5 of all tasks may
  // not exist for one task.
  showTasklogPage(pager_.Show(1, pager_.TaskLogPageSize));
}

void TLogPage::showTasklogPage(mcservice::LogPageView view) {
  ui->ListViewTaskLog->clear();
  ui->BtlogRestore->setEnabled(false);  // no row is selected any more
  ui->StaticTTasklogPage->setText(QString::fromStdString(view.page_text));
  rows_ = std::move(view.rows);
  // When the view was not listed the tree stays empty and the total keeps its last text.
  if (!view.listed) return;
  ui->StaticTTasklogTotalPage->setText(QString::fromStdString(view.total_text));
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(rows_.size()));
  for (const auto& row : rows_) {
    auto* item = new QTreeWidgetItem({QString::fromStdString(row.name), QString::fromStdString(row.start),
                                      QString::fromStdString(row.end), QString::fromStdString(row.outcome.text),
                                      QString::fromStdString(row.duration)});
    if (row.outcome.failed) {
      item->setForeground(kStatus, kFailedColor);
      QFont bold = item->font(kStatus);
      bold.setBold(true);
      item->setFont(kStatus, bold);
    }
    items << item;
  }
  ui->ListViewTaskLog->addTopLevelItems(items);
}

void TLogPage::OnBtlogFirstPageClick() { showTaskLog(); }
void TLogPage::OnBtlogPrevPageClick() { showTasklogPage(pager_.Prev()); }
void TLogPage::OnBtlogNextPageClick() { showTasklogPage(pager_.Next()); }

void TLogPage::OnBtlogDelLogClick() {
  const int months = ui->SpinEditTaskLogMonth->value();
  if (!Boxes().Confirm(window(), QString::fromStdString(mcservice::PurgeQuestion(months)))) return;
  const auto outcome = mcservice::PurgeTaskLogs(months);
  Boxes().Tell(window(), QString::fromStdString(outcome.message), outcome.done);
  // The page in view may have gone with the deleted runs, so a purge that went through shows page
  // 1; a refused one leaves the list as it is.
  if (outcome.done) showTasklogPage(pager_.Show(1, pager_.TaskLogPageSize));
}

void TLogPage::OnListViewTaskLogDblClick(QTreeWidgetItem* item) {
  const int index = ui->ListViewTaskLog->indexOfTopLevelItem(item);
  // An item outside the top level gives -1, and the size check keeps the lookup inside rows_.
  if (index < 0 || static_cast<size_t>(index) >= rows_.size()) return;
  auto* dialog = new TFmTaskLogOutput(rows_[static_cast<size_t>(index)], window());
  // Closed by its button, the window's close or Escape: each ends the dialog, none deletes it.
  connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
  dialog->open();
}

void TLogPage::OnBtlogRestoreClick() {
  // No current item also gives -1, which ends the call.
  const int index = ui->ListViewTaskLog->indexOfTopLevelItem(ui->ListViewTaskLog->currentItem());
  if (index < 0 || static_cast<size_t>(index) >= rows_.size()) return;
  auto backups = mcservice::RunBackups(rows_[static_cast<size_t>(index)].id);
  // A failed lookup is told with its own message, and no dialog opens.
  if (!backups.ok()) {
    Boxes().Warn(window(), QString::fromStdString(backups.message()));
    return;
  }
  OpenRestoreDialog(this, std::move(*backups), engine_);
}

}  // namespace forms
