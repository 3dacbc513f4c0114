/*
 * Keeps a panel for each task and fetches next run times without blocking the window. showTask
 * rebuilds the panels, then setTaskTime asks the engine on a single worker thread, and the answer
 * returns as a queued call to ShowTaskTimes. known_times_ lets rebuilt panels show the last known
 * time until then.
 */
#include "kelvarconsole/forms/mainform/taskpanels.h"

#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "internal/operations/mcservice/engineinfo.h"
#include "kelvarconsole/forms/common/editors.h"
#include "kelvarconsole/forms/mainform/panelbox.h"

namespace forms {

TaskPanels::TaskPanels(Widgets w, std::string engine, std::chrono::milliseconds refresh_wait, QObject* parent)
    : QObject(parent), w_(w), refresh_wait_(refresh_wait) {
  ctx_.engine = std::move(engine);
  times_pool_.setMaxThreadCount(1);
  connect(w_.refresh, &QToolButton::clicked, this, &TaskPanels::OnSPBTaskRefreshClick);
  connect(w_.add, &QToolButton::clicked, this, &TaskPanels::OnSTaskButtonNewClick);
  SetTaskEditorHost(ctx_.engine, [this] { showTask(); });
}

TaskPanels::~TaskPanels() {
  SetTaskEditorHost({}, {});
  // The worker uses this to post its answer, so it must finish before the object goes. Calls
  // already queued are dropped by Qt.
  times_pool_.waitForDone();
}

void TaskPanels::clearTask() {
  TakeOutPanels(w_.box, "shilipanelName=");
  pFmTaskps.clear();
}

void TaskPanels::showTask() {
  clearTask();
  QVBoxLayout* column = NewPanelColumn("ScrollBoxTaskContents");
  for (const auto& row : mcservice::TaskRows()) {
    auto* panel = new TFmTaskPanel(&ctx_, column->parentWidget());
    panel->SetRow(row);
    if (auto known = known_times_.find(row.task.Id); known != known_times_.end()) panel->SetNextRunTime(known->second);
    connect(panel, &TFmTaskPanel::deleted, this, &TaskPanels::OnPanelDeleted);
    column->addWidget(panel, 0, Qt::AlignLeft);
    pFmTaskps.append(panel);
  }
  ShowPanelColumn(w_.box, column);
  setTaskTime();
}

void TaskPanels::setTaskTime() {
  std::vector<int64_t> ids;
  ids.reserve(pFmTaskps.size());
  for (const auto* p : pFmTaskps) ids.push_back(p->Task().Id);
  const uint64_t pass = ++pass_;
  // The ids and engine address are copied, so the worker reads no member that the window may
  // change.
  times_pool_.start([this, pass, ids = std::move(ids), engine = ctx_.engine] {
    auto times = mcservice::NextRunTimes(engine, ids);
    QMetaObject::invokeMethod(
        this, [this, pass, ids, times = std::move(times)] { ShowTaskTimes(pass, ids, times); }, Qt::QueuedConnection);
  });
}

void TaskPanels::ShowTaskTimes(uint64_t pass, const std::vector<int64_t>& ids,
                               const std::vector<std::optional<ctlchan::TimeInfo>>& times) {
  // If two rebuilds start passes 1 and 2, the answer to 1 finds pass_ at 2 and is dropped.
  if (pass != pass_) return;
  // By task id: a panel deleted meanwhile has left the list.
  std::unordered_map<int64_t, ctlchan::TimeInfo> by_id;
  for (size_t i = 0; i < ids.size(); ++i)
    if (times[i]) by_id.emplace(ids[i], *times[i]);
  // Replaces the old map, so a task without a time in this answer is forgotten.
  known_times_ = by_id;
  for (auto* p : pFmTaskps)
    if (auto it = by_id.find(p->Task().Id); it != by_id.end()) p->SetNextRunTime(it->second);
  emit taskTimesShown();
}

void TaskPanels::OnSPBTaskRefreshClick() {
  clearTask();
  QTimer::singleShot(refresh_wait_, this, &TaskPanels::showTask);
}

void TaskPanels::OnSTaskButtonNewClick() { OpenTaskEditor(w_.box->window(), models::Task{}); }

void TaskPanels::OnPanelDeleted(TFmTaskPanel* panel) {
  pFmTaskps.removeOne(panel);
  panel->hide();
  // The panel is still emitting deleted, so it must not be destroyed before control returns to the
  // event loop.
  panel->deleteLater();
}

}  // namespace forms
