/*
 * Shows the catalogue of backups behind two filters and starts restores from it. A refresh runs
 * from task filter to database filter to rows, since each step reads what the one before left
 * selected. The rows are kept in rows_ in the same order as the tree's items, and the click
 * handlers go from an item to its backup by position.
 */
#include "kelvarconsole/forms/backuppage/backuppage.h"

#include <QComboBox>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>

#include "internal/operations/mcservice/backups.h"
#include "kelvarconsole/forms/common/msgbox.h"
#include "kelvarconsole/forms/restoredialog/restoredialog.h"
#include "ui_backuppage.h"

namespace forms {
namespace {

enum Column { kTime, kTask, kDatabase, kSize, kPlaces, kRestoreTest, kFile };

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Refills a filter's combo, keeping the entry picked when it is still offered (else the first: all).
void Refill(QComboBox* box, const std::vector<mcservice::BackupChoice>& choices, bool by_task) {
  // Has to be read before clear(), which drops the current entry.
  const QVariant picked = box->currentData();
  // Keeps listeners from reacting to the half-filled box while entries are removed and added.
  const QSignalBlocker quiet(box);
  box->clear();
  for (const auto& c : choices)
    box->addItem(Q(c.text), by_task ? QVariant::fromValue<qlonglong>(c.task_id) : QVariant(Q(c.database)));
  // findData gives -1 for an entry no longer offered, which max turns into 0, the first entry.
  box->setCurrentIndex(std::max(0, box->findData(picked)));
}

}  // namespace

TBackupPage::TBackupPage(std::string engine, QWidget* parent)
    : QWidget(parent), ui(new Ui::TBackupPage), engine_(std::move(engine)) {
  ui->setupUi(this);
  // The file's name, the widest cell, takes what the others leave.
  ui->ListViewBackup->setColumnWidth(kTime, 140);
  ui->ListViewBackup->setColumnWidth(kTask, 130);
  ui->ListViewBackup->setColumnWidth(kDatabase, 100);
  ui->ListViewBackup->setColumnWidth(kSize, 70);
  ui->ListViewBackup->setColumnWidth(kPlaces, 140);
  ui->ListViewBackup->setColumnWidth(kRestoreTest, 70);
  // activated fires only when the user picks an entry, so refilling the boxes from code doesn't
  // start another refresh.
  connect(ui->CBBackupTask, &QComboBox::activated, this, &TBackupPage::OnTaskChange);
  connect(ui->CBBackupDatabase, &QComboBox::activated, this, &TBackupPage::ShowRows);
  connect(ui->BtBackupRefresh, &QPushButton::clicked, this, &TBackupPage::showBackups);
  connect(ui->BtBackupRestore, &QPushButton::clicked, this, &TBackupPage::OnRestoreClick);
  connect(ui->ListViewBackup, &QTreeWidget::itemDoubleClicked, this, &TBackupPage::OnRestoreTestClick);
  connect(ui->ListViewBackup, &QTreeWidget::itemSelectionChanged, this,
          [this] { ui->BtBackupRestore->setEnabled(!ui->ListViewBackup->selectedItems().isEmpty()); });
}

// Defined here because QScopedPointer needs the complete Ui class to delete it, and the header
// only declares that class.
TBackupPage::~TBackupPage() = default;

void TBackupPage::showBackups() {
  // The task comes first, because the databases offered depend on the task selected.
  FillTaskChoices();
  FillDatabaseChoices();
  ShowRows();
}

void TBackupPage::FillTaskChoices() { Refill(ui->CBBackupTask, mcservice::BackupTaskChoices(), true); }

void TBackupPage::FillDatabaseChoices() {
  Refill(ui->CBBackupDatabase, mcservice::BackupDatabaseChoices(ui->CBBackupTask->currentData().toLongLong()), false);
}

void TBackupPage::OnTaskChange() {
  FillDatabaseChoices();
  ShowRows();
}

void TBackupPage::ShowRows() {
  ui->ListViewBackup->clear();
  ui->BtBackupRestore->setEnabled(false);  // no row is selected any more
  // Emptied before the read, so that after a failure no old backup can be reached by position; the
  // message then takes the place of the total.
  rows_.clear();
  auto rows = mcservice::BackupRows(
      {ui->CBBackupTask->currentData().toLongLong(), ui->CBBackupDatabase->currentData().toString().toStdString()});
  if (!rows.ok()) {
    ui->StaticTBackupTotal->setText(Q(rows.message()));
    return;
  }
  rows_ = std::move(*rows);
  ui->StaticTBackupTotal->setText(QString("共%1个备份").arg(rows_.size()));
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(rows_.size()));
  for (const auto& r : rows_) {
    auto* item = new QTreeWidgetItem(
        {Q(r.time), Q(r.task), Q(r.database), Q(r.size), Q(r.places), Q(r.restore_test), Q(r.file)});
    item->setTextAlignment(kSize, Qt::AlignRight | Qt::AlignVCenter);
    item->setToolTip(kPlaces, Q(r.places));
    item->setToolTip(kFile, Q(r.file));
    items << item;
  }
  ui->ListViewBackup->addTopLevelItems(items);
}

void TBackupPage::OnRestoreTestClick(QTreeWidgetItem* item) {
  const int index = ui->ListViewBackup->indexOfTopLevelItem(item);
  // The index is -1 for an item that isn't at the top level. Sorting the tree without rows_ would
  // break this lookup.
  if (index < 0 || static_cast<size_t>(index) >= rows_.size()) return;
  const mcservice::BackupRow& row = rows_[static_cast<size_t>(index)];
  // An empty cell means there is no restore test to report on.
  if (row.restore_test.empty()) return;
  Boxes().Tell(this, Q(row.restore_test_report), row.restore_test != "失败");
}

void TBackupPage::OnRestoreClick() {
  const int index = ui->ListViewBackup->indexOfTopLevelItem(ui->ListViewBackup->currentItem());
  // With no current item the index is -1, so the click does nothing.
  if (index < 0 || static_cast<size_t>(index) >= rows_.size()) return;
  // Read again: copies may have gone since the list was shown.
  auto backup = mcservice::FindBackup(rows_[static_cast<size_t>(index)].id);
  if (!backup.ok()) {
    Boxes().Warn(this, "无法还原：" + Q(backup.message()));
    // The list on screen is out of date once the backup can't be found, so it is read again after
    // the warning.
    showBackups();
    return;
  }
  OpenRestoreDialog(this, {*backup}, engine_);
}

}  // namespace forms
