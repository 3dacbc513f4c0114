// The main window's log page: one page of task runs with paging, page size, total, a filter by
// task and status, and purge of old runs; each run's outcome (a failure stands out) and duration,
// and its output on a double-click; "还原…" on a backup run opens the restore dialog on its backups.
#pragma once

#include <QScopedPointer>
#include <QWidget>
#include <string>
#include <vector>

#include "internal/operations/mcservice/tasklogs.h"

class QTreeWidgetItem;

namespace Ui {
class TLogPage;
}

namespace forms {

class TLogPage : public QWidget {
  Q_OBJECT

 public:
  // engine: "ip:port" of the control channel, where restores are started.
  TLogPage(std::string engine, QWidget* parent);
  ~TLogPage() override;

  // Page 1 with the size in the spin box (the window is shown, "首页/刷新"), the filter's task
  // list read again.
  void showTaskLog();
  // The page shown again with fresh rows, the filter's task list read again.
  void Reload();

 private:
  void showTasklogPage(mcservice::LogPageView view);
  void FillTaskChoices();
  void OnFilterChange();
  void OnBtlogFirstPageClick();
  void OnBtlogPrevPageClick();
  void OnBtlogNextPageClick();
  void OnBtlogDelLogClick();
  void OnListViewTaskLogDblClick(QTreeWidgetItem* item);
  void OnBtlogRestoreClick();

  QScopedPointer<Ui::TLogPage> ui;
  std::string engine_;
  mcservice::TaskLogPager pager_;
  std::vector<mcservice::LogRow> rows_;  // the rows shown, in list order, with their output
};

}  // namespace forms
