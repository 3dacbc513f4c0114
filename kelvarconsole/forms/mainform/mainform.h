// The console's main window: navigation, the home page with its web view and versions, the engine
// service buttons with their 5-second check, and the pages that list tasks, instances, logs and
// backup files.
#pragma once

#include <QScopedPointer>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "internal/operations/mcservice/tasklogs.h"
#include "kelvarconsole/sysserv/sysserv.h"

class QToolButton;
class QWebEngineView;

namespace Ui {
class TMainForm;
}

namespace forms {

class HostPanels;
class TaskPanels;
class TLogPage;
class TBackupPage;
class SettingsPages;

// What the window needs from the program's start-up; tests fill it with their own folders.
struct MainFormOptions {
  std::string own_exe;      // the console's path (the service check compares it)
  std::string engine_exe;   // the engine the install button registers
  std::string unit_dir;     // where service units are written
  bool service_rights = false;
  std::string engine_ip;    // G_Ip
  std::string engine_port;  // G_Port
  std::string home_url;     // the web view's start address
  std::string download_link;
  // Off in tests that do not look at the web view: its runtime is slow to start.
  bool create_browser = true;
  // Shown in the web view's place when it is not created ("" shows nothing).
  std::string no_browser_text;
  std::chrono::milliseconds check_interval = std::chrono::seconds(5);
  // How long the task page's "刷新" leaves the list empty before rebuilding it.
  std::chrono::milliseconds task_refresh_wait = std::chrono::seconds(1);
  // How often the task and log pages look whether runs changed while they are shown.
  std::chrono::milliseconds live_interval = std::chrono::seconds(3);
};

class TMainForm : public QWidget {
  Q_OBJECT

 public:
  explicit TMainForm(MainFormOptions options, QWidget* parent = nullptr);
  ~TMainForm() override;

  // Runs the service check at once instead of at the next tick.
  void CheckServiceNow();
  // Looks at once whether the page shown must reload because runs changed.
  void LookAtRunsNow();
  QWebEngineView* Browser() const { return chromiumBrowser; }

 signals:
  // The engine buttons took the result of a service check.
  void serviceChecked();
  // An install, uninstall, start or stop ended (a failure was shown in a box).
  void serviceOperationDone();
  // The task or log page was reloaded because runs changed.
  void runsReloaded();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void OnFormCreate();
  void OnFormShow();
  bool OnFormCloseQuery();
  void InitSetFormData();
  void CreateBrowser();

  void OnSPBNavigFirstPageClick();
  void OnSPBNavigTaskClick();
  void OnSPBNavigHostClick();
  void OnSPBNavigTaskLogClick();
  void OnSPBNavigBackupFileClick();
  void OnSPBNavigTotalSetClick();
  void setNavigaBTColor(QToolButton* sender);

  void StartMasterTime();
  void ServiceCheck();
  void ApplyEngineButtons(const sysserv::EngineButtons& b);
  // Runs the service operation beside the GUI thread; a failure is shown as failed_text and the
  // operation's message.
  void RunServiceOperation(const QString& failed_text, std::function<utils::Status()> operation);
  void OnSBTIntallEngineClick();
  void OnSBTUnIntallEngineClick();
  void OnSBStartEngineClick();
  void OnSBTStopEngineClick();

  QScopedPointer<Ui::TMainForm> ui;
  TLogPage* logPage_ = nullptr;
  TBackupPage* backupPage_ = nullptr;
  MainFormOptions opts_;
  sysserv::ServiceControl service_;
  QToolButton* curNavigBtton = nullptr;
  QWebEngineView* chromiumBrowser = nullptr;
  bool isClosing = false;
  bool shown_ = false;
  std::string G_Ip;
  std::string G_Port;
  HostPanels* hostPanels_ = nullptr;
  TaskPanels* taskPanels_ = nullptr;
  SettingsPages* settingsPages_ = nullptr;

  // The runs as the task and log pages last showed them.
  mcservice::RunsSnapshot shownRuns_;
  QTimer liveTimer_;

  // Serialises the service check and the four engine buttons.
  std::mutex serviceLock;
  // The engine buttons' operations, one at a time, beside the GUI thread.
  QThreadPool servicePool_;
  // The service clock: a thread woken every check_interval or by CheckServiceNow.
  std::mutex tick_mu_;
  std::condition_variable_any tick_cv_;
  bool tick_now_ = false;  // guarded by tick_mu_
  std::jthread Ticker;
};

}  // namespace forms
