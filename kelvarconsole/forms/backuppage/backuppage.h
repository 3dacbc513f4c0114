// The main window's "备份文件" page: the catalogue of backups by task and database, newest first,
// with each backup's time, size, the places of its copies and its latest restore test (the report
// on a double-click); "还原…" opens the restore dialog.
#pragma once

#include <QScopedPointer>
#include <QWidget>
#include <string>
#include <vector>

#include "internal/operations/mcservice/restoreform.h"

class QTreeWidgetItem;

namespace Ui {
class TBackupPage;
}

namespace forms {

class TBackupPage : public QWidget {
  Q_OBJECT

 public:
  // engine: "ip:port" of the control channel, where restores are started.
  TBackupPage(std::string engine, QWidget* parent);
  ~TBackupPage() override;

  // The filters' lists and the backups read again, keeping the filter where it still applies.
  void showBackups();

 private:
  void FillTaskChoices();
  void FillDatabaseChoices();
  void ShowRows();
  void OnTaskChange();
  void OnRestoreClick();
  // A double-click on a backup shows its latest restore test's report.
  void OnRestoreTestClick(QTreeWidgetItem* item);

  QScopedPointer<Ui::TBackupPage> ui;
  std::string engine_;
  std::vector<mcservice::BackupRow> rows_;  // the rows shown, in list order
};

}  // namespace forms
