// The task page's list: one task panel per task in the scroll box, built in one pass, with the
// next run times asked of the engine beside the GUI thread and shown on it.
#pragma once

#include <QList>
#include <QObject>
#include <QThreadPool>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kelvarconsole/forms/taskpanel/taskpanel.h"

class QScrollArea;
class QToolButton;

namespace forms {

class TaskPanels : public QObject {
  Q_OBJECT

 public:
  struct Widgets {
    QScrollArea* box;  // ScrollBoxTask
    QToolButton* refresh;  // SPBTaskRefresh
    QToolButton* add;      // STaskButtonNew
  };
  // refresh_wait: how long "刷新" leaves the list empty before rebuilding it.
  TaskPanels(Widgets w, std::string engine, std::chrono::milliseconds refresh_wait, QObject* parent);
  // Waits for a pass that is still asking the engine.
  ~TaskPanels() override;

  // Takes every panel out of view (released once the event loop comes round).
  void clearTask();
  // Builds a panel per task showing the next run time last known of it, then starts setTaskTime.
  void showTask();
  const QList<TFmTaskPanel*>& Panels() const { return pFmTaskps; }

 signals:
  // The next run times of a pass are shown (or the engine could not give them).
  void taskTimesShown();

 private:
  void setTaskTime();
  void ShowTaskTimes(uint64_t pass, const std::vector<int64_t>& ids,
                     const std::vector<std::optional<ctlchan::TimeInfo>>& times);
  void OnSPBTaskRefreshClick();
  void OnSTaskButtonNewClick();
  void OnPanelDeleted(TFmTaskPanel* panel);

  Widgets w_;
  TaskPanelContext ctx_;
  std::chrono::milliseconds refresh_wait_;
  QList<TFmTaskPanel*> pFmTaskps;
  // One pass at a time asks the engine; a pass whose list was rebuilt meanwhile is dropped.
  QThreadPool times_pool_;
  uint64_t pass_ = 0;
  // The engine's last answer per task: a rebuilt list shows it until the next answer comes.
  std::unordered_map<int64_t, ctlchan::TimeInfo> known_times_;
};

}  // namespace forms
