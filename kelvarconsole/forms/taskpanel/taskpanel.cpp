/*
 * Shows one task row and turns clicks into service calls that carry the engine address from the
 * shared context. SetRow stores a copy of the task and fills the cells; the click handlers then
 * work on that copy, so the row has to be set before they have a task to act on. Questions and
 * results go through Boxes(), and a guard flag separates the program's own changes of the switch
 * from the user's.
 */
#include "kelvarconsole/forms/taskpanel/taskpanel.h"

#include <QCheckBox>
#include <QMenu>

#include "kelvarconsole/forms/common/editors.h"
#include "kelvarconsole/forms/common/msgbox.h"
#include "kelvarconsole/forms/common/rowline.h"
#include "ui_taskpanel.h"

namespace forms {
namespace {

const QColor kFailedColor(220, 0, 0);

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// The context is held as a bare pointer and read again at each service call, so it must outlive
// the panel.
TFmTaskPanel::TFmTaskPanel(const TaskPanelContext* context, QWidget* parent)
    : QWidget(parent), ui(new Ui::TFmTaskPanel), ctx_(context) {
  ui->setupUi(this);
  setObjectName(Q(mcservice::PanelName()));
  connect(ui->CBactivetask, &QCheckBox::toggled, this, &TFmTaskPanel::OnCBactivetaskClick);
  connect(ui->SpeedButtonEdit, &QToolButton::clicked, this, &TFmTaskPanel::OnSpeedButtonEditClick);
  connect(ui->Mnbak, &QAction::triggered, this, &TFmTaskPanel::OnMnbakClick);
  connect(ui->SpeedButtonBak, &QToolButton::clicked, this, &TFmTaskPanel::OnMnbakClick);
  connect(ui->MnStop, &QAction::triggered, this, &TFmTaskPanel::OnMnStopClick);
  connect(ui->SpeedButtonStop, &QToolButton::clicked, this, &TFmTaskPanel::OnMnStopClick);
  connect(ui->MnCopyTask, &QAction::triggered, this, &TFmTaskPanel::OnMnCopyTaskClick);
  connect(ui->MnEdit, &QAction::triggered, this, &TFmTaskPanel::OnMnEditClick);
  connect(ui->MnDelete, &QAction::triggered, this, &TFmTaskPanel::OnMnDeleteClick);
  // Qt emits this signal only under the Qt::CustomContextMenu policy; with another policy on the
  // form the pop-up menu would never open.
  connect(this, &QWidget::customContextMenuRequested, this, &TFmTaskPanel::OnPopup);
}

TFmTaskPanel::~TFmTaskPanel() = default;

void TFmTaskPanel::SetRow(const mcservice::TaskRow& row) {
  fTask = row.task;
  ui->FmShiLiName->setText(Q(row.instance));
  ui->TaskName->setText(Q(row.task.Name));
  ui->BakType->setText(Q(row.kind));
  ui->IntPeriod->setText(Q(row.schedule));
  // A run with failed attempts behind it says so; the attempts' reasons are the cell's tool tip.
  const std::string retrying = row.last_progress.empty() ? "" : "（重试中）";
  // An empty last_time blanks the whole cell, retry mark included, though the tool tip below is
  // still set. With time "02:00", outcome text "ok" and a progress text, the cell reads "02:00
  // ok（重试中）".
  ui->HaveExecute->setText(row.last_time.empty() ? QString()
                                                 : Q(row.last_time + " " + row.last_outcome.text + retrying));
  ui->HaveExecute->setToolTip(Q(row.last_progress));
  if (row.last_outcome.failed) {
    QPalette red = ui->HaveExecute->palette();
    red.setColor(QPalette::WindowText, kFailedColor);
    ui->HaveExecute->setPalette(red);
  }
  // Has to follow the copy into fTask, because it writes the next run time back into that copy.
  SetNextRunTime(ctlchan::TimeInfo::FromSystem(row.task.NextRunTime));
  SetChecked(row.enabled);
}

void TFmTaskPanel::SetNextRunTime(const ctlchan::TimeInfo& next) {
  // The kept task holds whole seconds only, and a zero time is stored as the epoch.
  fTask.NextRunTime = std::chrono::system_clock::time_point(std::chrono::seconds(next.IsZero() ? 0 : next.Seconds));
  // No next run (a new or disabled task, one that has run its course, an engine not reached): empty.
  ui->NextExecute->setText(next.IsZero() ? QString() : Q(mcservice::FormatTime(next)));
}

void TFmTaskPanel::SetChecked(bool on) {
  // setChecked emits toggled before it returns, so holding the flag around this one call is enough
  // to make the handler ignore it.
  fCBactiveNil = true;
  ui->CBactivetask->setChecked(on);
  fCBactiveNil = false;
}

void TFmTaskPanel::OnCBactivetaskClick() {
  if (fCBactiveNil) return;
  // The toggled signal arrives after the box has changed, so this is the state the user asked for.
  // Ticking a clear box gives true; if the question is refused, SetChecked(false) puts it back
  // without asking a second time.
  const bool on = ui->CBactivetask->isChecked();
  if (!Boxes().Confirm(this, Q(mcservice::EnableQuestion(on)))) {
    SetChecked(!on);
    return;
  }
  // A store failure shows nothing and leaves the box as the user set it.
  auto done = mcservice::SwitchTask(ctx_->engine, fTask.Id, on);
  if (!done.ok()) return;
  // Brings the kept copy in line with the switch, so an editor opened from this panel next gets
  // the new status.
  fTask.Status = on ? models::Enabled : models::Disabled;
  Boxes().Show(this, Q(*done));
}

void TFmTaskPanel::OnSpeedButtonEditClick() { OpenTaskEditor(this, fTask); }
void TFmTaskPanel::OnMnEditClick() { OpenTaskEditor(this, fTask); }
void TFmTaskPanel::OnMnCopyTaskClick() { OpenTaskEditor(this, mcservice::CopyAsNewTask(fTask)); }

void TFmTaskPanel::OnMnbakClick() {
  // Only the answer is shown: neither the cells nor fTask change here, and they stay as they are
  // until the list sets them again.
  const mcservice::PageSaid said = mcservice::RunNowMessage(ctx_->engine, fTask);
  Boxes().Tell(this, Q(said.message), said.ok);
}

void TFmTaskPanel::OnMnStopClick() {
  const mcservice::PageSaid said = mcservice::CancelRunMessage(ctx_->engine, fTask);
  Boxes().Tell(this, Q(said.message), said.ok);
}

void TFmTaskPanel::OnMnDeleteClick() {
  if (!Boxes().Confirm(this, Q(mcservice::DeleteTaskQuestion(fTask.Name)))) return;
  if (!mcservice::DeleteTaskAndTellEngine(ctx_->engine, fTask.Id).ok()) return;
  // Sent only after an ok result, so a refused or failed delete keeps the panel in the list. It
  // stays the last statement because the receiver drops the panel.
  emit deleted(this);
}

// The menu is made when asked for: a list of thousands of panels keeps only its actions.
void TFmTaskPanel::OnPopup(const QPoint& at) {
  // Lives for this call only, since exec blocks until the menu closes. addActions takes no
  // ownership, so the actions and their connections survive it.
  QMenu PopupMenu1(this);
  PopupMenu1.setObjectName("PopupMenu1");
  PopupMenu1.addActions({ui->Mnbak, ui->MnStop, ui->MnCopyTask, ui->MnEdit, ui->MnDelete});
  // The signal gives the point in the panel's own coordinates, while exec expects screen
  // coordinates.
  PopupMenu1.exec(mapToGlobal(at));
}

void TFmTaskPanel::paintEvent(QPaintEvent*) { PaintRowLine(this); }

}  // namespace forms
