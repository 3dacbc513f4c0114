// The task editor's "基本设置" page: what the task does, on which instance, its name, and the
// script, HTTP request or remote command it runs.
#pragma once

#include <QScopedPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "internal/operations/mcservice/taskedit.h"
#include "internal/store/task.h"
#include "kelvarconsole/forms/taskedit/editorcontext.h"

namespace Ui {
class TaskBasePage;
}

namespace forms {

class TaskBasePage : public QWidget {
  Q_OBJECT

 public:
  explicit TaskBasePage(QWidget* parent = nullptr);
  ~TaskBasePage() override;

  // Fills the kinds and the instances, none chosen.
  void Start(TaskEditorContext context);
  // The task's name, instance, kind and script.
  void Show(const models::Task& task);
  void ShowRequest(const mcservice::TaskRequest& r);
  // Adds the page's fields to the edit.
  void Collect(mcservice::TaskEdit* edit) const;

  // The CBExEType index.
  int Kind() const;
  int64_t InstanceId() const;
  void SetOpenDialogSqlFile(std::function<QString(QWidget*)> chooser) { OpenDialogSqlFile = std::move(chooser); }

 signals:
  void kindChanged();
  void instanceChanged(qint64 instance_id);

 private:
  void ShowKindFields();
  void setCBShiLiChange(int index);
  void OnSPBOpenSqlFileClick();
  void OnBTEditClick();
  mcservice::TaskRequest CollectRequest() const;

  QScopedPointer<Ui::TaskBasePage> ui;
  TaskEditorContext ctx_;
  // A remote task's nodes as stored, in the order they run.
  std::vector<int64_t> fLinkedNodes;
  std::function<QString(QWidget*)> OpenDialogSqlFile;
};

}  // namespace forms
