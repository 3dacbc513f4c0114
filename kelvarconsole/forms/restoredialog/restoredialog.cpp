/*
 * Collects a restore order in a form, has the engine start it and follows the engine's state until
 * the restore ends. Control runs from OnStartClick through Start to a timer that calls Poll, which
 * hands each state it reads to ShowState. Starting, reading and cancelling go through Beside,
 * which runs them one by one on a worker thread and posts the answers back, so widgets and members
 * change on the GUI thread. The running timer also marks a restore under way: answers to a read or
 * a cancel are dropped once it has stopped.
 */
#include "kelvarconsole/forms/restoredialog/restoredialog.h"

#include <string.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "internal/operations/mcservice/engine.h"
#include "internal/operations/mcservice/restores.h"
#include "kelvarconsole/forms/common/msgbox.h"
#include "ui_restoredialog.h"

namespace forms {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

constexpr int kProgressSteps = 1000;  // the bar's range, for a tenth of a percent
constexpr const char* kCancelling = "正在取消…";

}  // namespace

TFmRestore::TFmRestore(std::vector<models::Backup> backups, std::string engine, QWidget* parent)
    : QDialog(parent), ui(new Ui::TFmRestore), backups_(std::move(backups)), engine_(std::move(engine)) {
  ui->setupUi(this);
  // A single thread keeps the engine calls in order: a cancel asked for during a read runs after
  // it.
  calls_.setMaxThreadCount(1);
  poll_.setInterval(mcservice::kRestorePollInterval);
  connect(&poll_, &QTimer::timeout, this, &TFmRestore::Poll);
  ui->GBRestoreProgress->hide();
  ui->BtRestoreCancel->hide();
  for (const auto& b : backups_) ui->CBRestoreBackup->addItem(Q(mcservice::DefaultsFor(b).summary));
  // A run that made several backups: the user picks one; a single backup only says which it is.
  ui->CBRestoreBackup->setEnabled(backups_.size() > 1);
  // Connected only after the list is filled, since adding the first item already changes the
  // index. ShowBackup(0) below then fills the form once.
  connect(ui->CBRestoreBackup, &QComboBox::currentIndexChanged, this, &TFmRestore::ShowBackup);
  connect(ui->BtRestoreStart, &QPushButton::clicked, this, &TFmRestore::OnStartClick);
  connect(ui->BtRestoreCancel, &QPushButton::clicked, this, &TFmRestore::OnCancelClick);
  connect(ui->BtRestoreClose, &QPushButton::clicked, this, &QDialog::reject);
  ShowBackup(0);
}

// Work on the pool uses this to post its answer, so it has to end while the dialog is still whole.
TFmRestore::~TFmRestore() {
  poll_.stop();
  calls_.waitForDone();
}

// Refills the form for the chosen backup. The replace tick and the password are reset, so neither
// carries over from one backup to another.
void TFmRestore::ShowBackup(int index) {
  if (index < 0 || static_cast<size_t>(index) >= backups_.size()) return;
  const mcservice::RestoreDefaults d = mcservice::DefaultsFor(backups_[static_cast<size_t>(index)]);
  ui->CBRestoreCopy->clear();
  // The place travels as item data and OnStartClick reads it from there; the text is for display
  // only.
  for (const auto& c : d.copies) ui->CBRestoreCopy->addItem(Q(c.text), Q(c.place));
  ui->CBRestoreCopy->setCurrentIndex(static_cast<int>(d.copy));
  ui->CBRestoreInstance->clear();
  for (const auto& i : d.instances) ui->CBRestoreInstance->addItem(Q(i.text), QVariant::fromValue<qlonglong>(i.instance_id));
  // With no instance nothing is selected, and OnStartClick then reads instance id 0.
  ui->CBRestoreInstance->setCurrentIndex(d.instances.empty() ? -1 : static_cast<int>(d.instance));
  ui->EdRestoreDatabase->setText(Q(d.database));
  ui->CBRestoreReplace->setChecked(false);
  ui->EdRestorePassword->clear();
  ui->EdRestorePassword->setEnabled(d.encrypted);
  // Three cases: not encrypted, encrypted with a stored password, and encrypted without one, which
  // leaves the hint empty.
  ui->EdRestorePassword->setPlaceholderText(!d.encrypted ? "此备份未加密" : d.stored_password ? mcservice::kStoredPasswordUsed : "");
}

// Switching on does not enable everything: the backup list needs more than one entry and the
// password field an encrypted backup.
void TFmRestore::SetFormEnabled(bool on) {
  ui->CBRestoreBackup->setEnabled(on && backups_.size() > 1);
  for (QWidget* w : std::initializer_list<QWidget*>{ui->CBRestoreCopy, ui->CBRestoreInstance, ui->EdRestoreDatabase,
                                                     ui->CBRestoreReplace, ui->BtRestoreStart})
    w->setEnabled(on);
  ui->EdRestorePassword->setEnabled(on && backups_[static_cast<size_t>(ui->CBRestoreBackup->currentIndex())].Encrypted);
}

void TFmRestore::OnStartClick() {
  const models::Backup& backup = backups_[static_cast<size_t>(ui->CBRestoreBackup->currentIndex())];
  mcservice::RestoreForm form;
  form.place = ui->CBRestoreCopy->currentData().toString().toStdString();
  form.instance_id = ui->CBRestoreInstance->currentData().toLongLong();
  form.database = ui->EdRestoreDatabase->text().toStdString();
  form.replace = ui->CBRestoreReplace->isChecked();
  if (ui->EdRestorePassword->isEnabled()) form.password = ui->EdRestorePassword->text().toStdString();
  mcservice::RestoreCheck check = mcservice::CheckRestoreForm(backup, form);
  // explicit_bzero is used because the compiler may drop a plain memset on a string that is not
  // read again.
  explicit_bzero(form.password.data(), form.password.size());
  if (!check.message.empty()) {
    Boxes().Warn(this, Q(check.message));
    return;
  }
  if (form.replace &&
      !Boxes().Confirm(this, Q(mcservice::ReplaceQuestion(ui->CBRestoreInstance->currentText().toStdString(), form.database))))
    return;
  Start(check.order);
  explicit_bzero(check.order.password.data(), check.order.password.size());
}

// The form is locked before the call is queued, so a second click cannot start another restore
// meanwhile. target_ keeps the database name for the closing message.
void TFmRestore::Start(const ctlchan::RestoreOrder& order) {
  SetFormEnabled(false);
  target_ = order.database;
  const int64_t backup_id = backups_[static_cast<size_t>(ui->CBRestoreBackup->currentIndex())].Id;
  // The order is captured by value because the caller wipes its own as soon as Start returns,
  // perhaps before the worker has run. mutable lets the closure wipe its copy.
  Beside([this, engine = engine_, backup_id, order = order]() mutable -> std::function<void()> {
    auto run = mcservice::StartRestore(engine, backup_id, order);
    explicit_bzero(order.password.data(), order.password.size());
    return [this, run] {
      if (!run.ok()) {
        SetFormEnabled(true);
        Boxes().Warn(this, "还原未能开始：" + Q(run.message()));
        return;
      }
      run_id_ = *run;
      cancelling_ = false;
      // The password went to the engine; the window keeps no copy.
      ui->EdRestorePassword->clear();
      ui->GBRestoreProgress->show();
      // A range of 0 to 0 makes the bar a busy indicator until a total is known.
      ui->ProgressRestore->setRange(0, 0);
      ui->LbRestoreProgress->setText("准备");
      ui->BtRestoreCancel->show();
      ui->BtRestoreCancel->setEnabled(true);
      poll_.start();
      emit restoreStarted(run_id_);
    };
  });
}

void TFmRestore::OnCancelClick() {
  if (run_id_ == 0) return;
  // Disabled at once so that one cancel is asked for at a time; a refused cancel enables it again.
  ui->BtRestoreCancel->setEnabled(false);
  Beside([this, engine = engine_, run = run_id_]() -> std::function<void()> {
    const utils::Status done = mcservice::CancelRestore(engine, run);
    return [this, done] {
      // A restore that ended meanwhile is told by the next read.
      if (!poll_.isActive()) return;
      if (!done.ok()) {
        ui->BtRestoreCancel->setEnabled(true);
        Boxes().Warn(this, "取消还原失败：" + Q(done.message()));
        return;
      }
      // Set only once the engine has accepted the cancel. Polling goes on, because the restore
      // ends when a state says so.
      cancelling_ = true;
      ui->LbRestoreProgress->setText(kCancelling);
    };
  });
}

// A tick is skipped while a read is under way, so a slow engine does not pile up calls on the
// single thread. reading_ is touched on the GUI thread only and needs no lock.
void TFmRestore::Poll() {
  if (reading_) return;
  reading_ = true;
  Beside([this, engine = engine_, run = run_id_]() -> std::function<void()> {
    auto state = mcservice::ReadRestore(engine, run);
    return [this, state] {
      // Cleared before the early return below; otherwise a later restore in this dialog would
      // never be polled.
      reading_ = false;
      if (!poll_.isActive()) return;
      if (!state.ok()) {
        // The engine may come back; the restore goes on there either way.
        ui->LbRestoreProgress->setText("无法读取还原进度：" + Q(state.message()));
        return;
      }
      ShowState(*state);
    };
  });
}

void TFmRestore::ShowState(const ctlchan::RestoreState& state) {
  if (!state.finished()) {
    if (state.total > 0) {
      ui->ProgressRestore->setRange(0, kProgressSteps);
      // With 300 of 1200 done the bar stands at 1000 * 300 / 1200 = 250, a quarter. The min keeps
      // it at 1000 should done exceed total. The check above avoids a division by zero.
      ui->ProgressRestore->setValue(static_cast<int>(kProgressSteps * std::min(state.done, state.total) / state.total));
    } else {
      ui->ProgressRestore->setRange(0, 0);
    }
    // The engine winds the restore down: its last step's bytes no longer matter.
    ui->LbRestoreProgress->setText(cancelling_ ? QString(kCancelling) : Q(mcservice::RestoreProgressText(state)));
    emit progressShown();
    return;
  }
  // Stopped before the closing box, so no tick asks for another state while it is open.
  poll_.stop();
  const mcservice::PageSaid said = mcservice::RestoreEnd(state, target_);
  ui->ProgressRestore->setRange(0, kProgressSteps);
  // After a failure the bar stays where it was instead of jumping to the end.
  ui->ProgressRestore->setValue(said.ok ? kProgressSteps : ui->ProgressRestore->value());
  ui->LbRestoreProgress->setText(Q(said.message));
  ui->LbRestoreProgress->setStyleSheet(said.ok ? QString() : "color: #c00000;");
  ui->BtRestoreCancel->hide();
  // After a failure the form is offered again, e.g. to replace a target that was refused.
  if (!said.ok) SetFormEnabled(true);
  emit progressShown();
  Boxes().Tell(this, Q(said.message), said.ok);
  emit restoreEnded(said.ok, Q(said.message));
}

void TFmRestore::Beside(std::function<std::function<void()>()> work) {
  calls_.start([this, work = std::move(work)] {
    std::function<void()> then = work();
    // Posted to the dialog: dropped with it when it is gone before the event loop comes round.
    QMetaObject::invokeMethod(this, std::move(then), Qt::QueuedConnection);
  });
}

// parent must not be null, since its window becomes the dialog's owner. open() returns at once, so
// the returned pointer is valid only until the dialog has finished.
TFmRestore* OpenRestoreDialog(QWidget* parent, std::vector<models::Backup> backups, const std::string& engine) {
  auto* dialog = new TFmRestore(std::move(backups), engine, parent->window());
  // Closed by its button, the window's close or Escape: each ends the dialog, none deletes it.
  QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
  dialog->open();
  return dialog;
}

}  // namespace forms
