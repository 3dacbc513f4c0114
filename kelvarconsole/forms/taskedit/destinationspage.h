// The task editor's "备份目标" page: a stored backup task's destinations, added from the stored
// shares, FTP servers and buckets, and removed.
#pragma once

#include <QScopedPointer>
#include <QWidget>
#include <cstdint>

#include "kelvarconsole/forms/taskedit/editorcontext.h"

namespace Ui {
class TaskDestinationsPage;
}

namespace forms {

class TaskDestinationsPage : public QWidget {
  Q_OBJECT

 public:
  explicit TaskDestinationsPage(QWidget* parent = nullptr);
  ~TaskDestinationsPage() override;

  void Start(TaskEditorContext context);
  // Lists the destinations of the stored task; none for a task without an id.
  void ShowTask(int64_t task_id);

 private:
  void AddDestination(int kind);
  void OnSPBTaskControlDelClick();
  void delTaskControlChild(int64_t link_id);
  void showControlCenterall();

  QScopedPointer<Ui::TaskDestinationsPage> ui;
  TaskEditorContext ctx_;
  int64_t fTaskId = 0;
};

}  // namespace forms
