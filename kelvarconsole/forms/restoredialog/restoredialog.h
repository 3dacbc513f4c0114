// The restore of a catalogued backup from the console: the copy, the target instance and database,
// "覆盖已有数据库" and the archive password; then the engine's progress (step, percentage, rate) until
// the restore ends, with a cancel button. The engine is asked beside the GUI thread.
#pragma once

#include <QDialog>
#include <QScopedPointer>
#include <QThreadPool>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "internal/operations/mcservice/restoreform.h"

namespace Ui {
class TFmRestore;
}

namespace forms {

class TFmRestore : public QDialog {
  Q_OBJECT

 public:
  // backups: the one to restore, or the several a run made to choose from (not empty); engine:
  // "ip:port" of the control channel.
  TFmRestore(std::vector<models::Backup> backups, std::string engine, QWidget* parent);
  // Waits for an engine call under way; a restore started goes on in the engine.
  ~TFmRestore() override;

  // The engine's run of the restore started here; 0 before.
  int64_t RunId() const { return run_id_; }

 signals:
  // The engine took the restore.
  void restoreStarted(qint64 run_id);
  // A state read from the engine is shown.
  void progressShown();
  // The end was shown in a box.
  void restoreEnded(bool ok, const QString& message);

 private:
  void ShowBackup(int index);
  void OnStartClick();
  void Start(const ctlchan::RestoreOrder& order);
  void OnCancelClick();
  void Poll();
  void ShowState(const ctlchan::RestoreState& state);
  void SetFormEnabled(bool on);
  // Runs `work` on the dialog's call thread; the closure it returns runs on the GUI thread,
  // unless the dialog is gone by then. `work` must not touch widgets.
  void Beside(std::function<std::function<void()>()> work);

  QScopedPointer<Ui::TFmRestore> ui;
  std::vector<models::Backup> backups_;
  std::string engine_;
  int64_t run_id_ = 0;
  std::string target_;     // the database being restored into
  bool reading_ = false;   // a read of the state is under way
  bool cancelling_ = false;  // the engine took the cancel of the run under way
  QTimer poll_;
  QThreadPool calls_;      // one engine call at a time
};

// Opens the dialog over `parent`'s window; it is deleted once closed.
TFmRestore* OpenRestoreDialog(QWidget* parent, std::vector<models::Backup> backups, const std::string& engine);

}  // namespace forms
