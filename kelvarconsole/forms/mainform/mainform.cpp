/*
 * Builds the main window's pages in the constructor, fills the lists on the first show, and from
 * then on keeps a clock thread checking the engine service and a GUI timer reloading the visible
 * list when runs change. The engine buttons' operations run on a one-thread pool. Worker threads
 * post their results to the GUI thread through queued calls instead of touching widgets. The check
 * and the operations share serviceLock, and each operation asks for a fresh check when it ends,
 * which sets the buttons again. The destructor drains the pool and joins the clock before the
 * members go.
 */
#include "kelvarconsole/forms/mainform/mainform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QScreen>
#include <QTabBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <filesystem>
#include <iostream>
#include <optional>

#include "internal/operations/mcservice/engineinfo.h"
#include "kelvarconsole/forms/backuppage/backuppage.h"
#include "kelvarconsole/forms/common/msgbox.h"
#include "kelvarconsole/forms/logpage/logpage.h"
#include "kelvarconsole/forms/mainform/hostpanels.h"
#include "kelvarconsole/forms/mainform/settingspages.h"
#include "kelvarconsole/forms/mainform/taskpanels.h"
#include "kelvarconsole/forms/notifypage/notifypage.h"
#include "kelvarconsole/forms/retentionpage/retentionpage.h"
#include "ui_mainform.h"

// The bundled pages live in this static library; nothing else would pull them into the program.
static void InitConsoleResources() { Q_INIT_RESOURCE(console); }

namespace forms {
namespace {

constexpr const char* kCaption = "Morvik-数据库备份管理工具";
constexpr const char* kConsoleVersion = "2.2";
constexpr const char* kEdition = "Tandri";
const QColor kActiveNavigColor(0, 0, 255);

}  // namespace

// opts_ is declared before service_ in the class, so service_ can read the folder and rights from
// it here. Swapping the two members would hand service_ an unconstructed opts_.
TMainForm::TMainForm(MainFormOptions options, QWidget* parent)
    : QWidget(parent),
      ui(new Ui::TMainForm),
      opts_(std::move(options)),
      service_(opts_.unit_dir, opts_.service_rights) {
  ui->setupUi(this);
  servicePool_.setMaxThreadCount(1);
  liveTimer_.setInterval(opts_.live_interval);
  connect(&liveTimer_, &QTimer::timeout, this, &TMainForm::LookAtRunsNow);
  // The log page's own layout keeps the tab's margins.
  auto* logTab = new QVBoxLayout(ui->TabTaskLog);
  logTab->setContentsMargins(0, 0, 0, 0);
  const std::string engine = opts_.engine_ip + ":" + opts_.engine_port;
  logPage_ = new TLogPage(engine, ui->TabTaskLog);
  logTab->addWidget(logPage_);
  auto* backupTab = new QVBoxLayout(ui->TabBackupFile);
  backupTab->setContentsMargins(0, 0, 0, 0);
  backupPage_ = new TBackupPage(engine, ui->TabBackupFile);
  backupTab->addWidget(backupPage_);
  (new QVBoxLayout(ui->TabSetOther))->addWidget(new TFmNotifySet(ui->TabSetOther));
  // Speed buttons: clicked, never focused.
  for (QToolButton* b : findChildren<QToolButton*>()) b->setFocusPolicy(Qt::NoFocus);
  connect(ui->SPBNavigFirstPage, &QToolButton::clicked, this, &TMainForm::OnSPBNavigFirstPageClick);
  connect(ui->SPBNavigTask, &QToolButton::clicked, this, &TMainForm::OnSPBNavigTaskClick);
  connect(ui->SPBNavigHost, &QToolButton::clicked, this, &TMainForm::OnSPBNavigHostClick);
  connect(ui->SPBNavigTaskLog, &QToolButton::clicked, this, &TMainForm::OnSPBNavigTaskLogClick);
  connect(ui->SPBNavigBackupFile, &QToolButton::clicked, this, &TMainForm::OnSPBNavigBackupFileClick);
  connect(ui->SPBNavigTotalSet, &QToolButton::clicked, this, &TMainForm::OnSPBNavigTotalSetClick);
  connect(ui->SBTIntallEngine, &QToolButton::clicked, this, &TMainForm::OnSBTIntallEngineClick);
  connect(ui->SBTUnIntallEngine, &QToolButton::clicked, this, &TMainForm::OnSBTUnIntallEngineClick);
  connect(ui->SBStartEngine, &QToolButton::clicked, this, &TMainForm::OnSBStartEngineClick);
  connect(ui->SBTStopEngine, &QToolButton::clicked, this, &TMainForm::OnSBTStopEngineClick);
  OnFormCreate();
}

TMainForm::~TMainForm() {
  // An operation still running posts to the window's widgets.
  servicePool_.waitForDone();
  // The clock must be gone before the buttons it posts to.
  Ticker.request_stop();
  tick_cv_.notify_all();
  // A window that was never shown has no clock thread, so there may be nothing to join.
  if (Ticker.joinable()) Ticker.join();
}

void TMainForm::OnFormCreate() {
  // Both are written once, before the clock thread exists, so ServiceCheck can read them there
  // without a lock.
  G_Ip = opts_.engine_ip;
  G_Port = opts_.engine_port;
  hostPanels_ = new HostPanels({ui->ScrollBoxHost, ui->SPBHostRefresh, ui->SButtonNew}, this);
  taskPanels_ = new TaskPanels({ui->ScrollBoxTask, ui->SPBTaskRefresh, ui->STaskButtonNew}, G_Ip + ":" + G_Port,
                               opts_.task_refresh_wait, this);
  settingsPages_ = new SettingsPages({ui->TabSetStore, ui->TabSetRename, ui->TabSetNetTransport, ui->TabSetFtp,
                                      ui->TabSQiNiu, ui->TabSetNode},
                                     G_Ip + ":" + G_Port, this);
  InitSetFormData();
}

void TMainForm::InitSetFormData() {
  ui->STServerInfo->setText(kEdition);
  ui->PageControlZiYouCloud->setTabVisible(ui->PageControlZiYouCloud->indexOf(ui->TabSOneDrive), false);
  ui->PageControlShiLi->setCurrentWidget(ui->TabShiLiDb);
  ui->STVersion->setText(kConsoleVersion);
  ui->PageControlMain->tabBar()->hide();
  ui->PageControlMain->setCurrentWidget(ui->TabFirstPage);
  (new QVBoxLayout(ui->TabSetAutoDelete))->addWidget(new TRetentionPage(ui->TabSetAutoDelete));
  if (!chromiumBrowser && opts_.create_browser) {
    CreateBrowser();
  } else if (!opts_.no_browser_text.empty()) {
    auto* why = new QLabel(QString::fromStdString(opts_.no_browser_text), ui->PnlWebview);
    why->setObjectName("LbNoBrowser");
    why->setWordWrap(true);
    why->setAlignment(Qt::AlignCenter);
    ui->PnlWebview->layout()->addWidget(why);
  }
}

void TMainForm::CreateBrowser() {
  // Registered before setUrl below, so that a qrc: home address can find its page.
  InitConsoleResources();
  chromiumBrowser = new QWebEngineView(ui->PnlWebview);
  ui->PnlWebview->layout()->addWidget(chromiumBrowser);
  // Pop-ups are refused, except the product's download page.
  connect(chromiumBrowser->page(), &QWebEnginePage::newWindowRequested, this,
          [this](QWebEngineNewWindowRequest& request) {
            const QString url = request.requestedUrl().toString();
            // Returning without openIn refuses the pop-up. The empty test is needed because
            // contains() is true for an empty string, which would let every pop-up through.
            if (opts_.download_link.empty() || !url.contains(QString::fromStdString(opts_.download_link))) return;
            auto* view = new QWebEngineView();
            view->setAttribute(Qt::WA_DeleteOnClose);
            request.openIn(view->page());
            view->resize(size());
            view->show();
          });
  chromiumBrowser->setUrl(QUrl(QString::fromStdString(opts_.home_url)));
}

void TMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, for example when a minimised window is
  // restored; only the program's own show() goes on.
  if (event->spontaneous()) return;
  OnFormShow();
}

// The title is set on each call, everything after the shown_ test only on the first, so the lists,
// the timer and the clock thread start once.
void TMainForm::OnFormShow() {
  setWindowTitle(kCaption);
  if (shown_) return;
  shown_ = true;
  // Shifts the window by the distance between the two centres. With the screen centre at (960,
  // 540), the frame centre at (500, 300) and pos() at (10, 10), it moves to (470, 250).
  if (const QScreen* screen = this->screen())
    move(screen->availableGeometry().center() - frameGeometry().center() + pos());
  if (!opts_.service_rights) {
    std::cout << sysserv::kNoRightsText << std::endl;
    ui->STServiceRights->setText(sysserv::kNoRightsText);
    // Installing and removing the engine cannot work either; the buttons must not invite it.
    ui->SBTIntallEngine->setEnabled(false);
    ui->SBTUnIntallEngine->setEnabled(false);
  }
  hostPanels_->showHost();
  taskPanels_->showTask();
  logPage_->showTaskLog();
  settingsPages_->Show();
  shownRuns_ = mcservice::SnapshotRuns();
  liveTimer_.start();
  StartMasterTime();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  if (OnFormCloseQuery()) {
    event->accept();
  } else {
    event->ignore();
  }
}

// Answers whether the window may close. A refusal minimises the window and leaves it running; a
// yes is remembered in isClosing, so a later close does not ask again.
bool TMainForm::OnFormCloseQuery() {
  if (isClosing) return true;
  if (!Boxes().Confirm(this, "确定要关闭软件吗？")) {
    showMinimized();
    return false;
  }
  isClosing = true;
  if (chromiumBrowser) chromiumBrowser->page()->triggerAction(QWebEnginePage::Stop);
  hide();
  return true;
}

void TMainForm::OnSPBNavigFirstPageClick() {
  ui->PageControlMain->setCurrentWidget(ui->TabFirstPage);
  setNavigaBTColor(ui->SPBNavigFirstPage);
}

void TMainForm::OnSPBNavigTaskClick() {
  ui->PageControlMain->setCurrentWidget(ui->TabTaskPage);
  setNavigaBTColor(ui->SPBNavigTask);
  // Runs may have ended or begun while the page was away.
  taskPanels_->showTask();
}

void TMainForm::OnSPBNavigHostClick() {
  ui->PageControlMain->setCurrentWidget(ui->TabShiLiPage);
  setNavigaBTColor(ui->SPBNavigHost);
}

void TMainForm::OnSPBNavigTaskLogClick() {
  ui->PageControlMain->setCurrentWidget(ui->TabTaskLog);
  setNavigaBTColor(ui->SPBNavigTaskLog);
  logPage_->Reload();
}

void TMainForm::OnSPBNavigBackupFileClick() {
  ui->PageControlMain->setCurrentWidget(ui->TabBackupFile);
  setNavigaBTColor(ui->SPBNavigBackupFile);
  // Runs and retention change the catalogue while the page is away.
  backupPage_->showBackups();
}

void TMainForm::LookAtRunsNow() {
  QWidget* page = ui->PageControlMain->currentWidget();
  // Leaving here or at the next test keeps shownRuns_ as it was, so a change made while another
  // page or a menu is open is still noticed at a later look.
  if (page != ui->TabTaskPage && page != ui->TabTaskLog) return;
  // A rebuilt list would take a panel away under its open menu or dialog.
  if (QApplication::activePopupWidget() || QApplication::activeModalWidget()) return;
  mcservice::RunsSnapshot now = mcservice::SnapshotRuns();
  const bool due = mcservice::ReloadDue(shownRuns_, now);
  shownRuns_ = std::move(now);
  if (!due) return;
  if (page == ui->TabTaskPage) {
    taskPanels_->showTask();
  } else {
    logPage_->Reload();
  }
  emit runsReloaded();
}

void TMainForm::OnSPBNavigTotalSetClick() {
  ui->PageControlMain->setCurrentWidget(ui->TabSetTotal);
  ui->PageControlTotalSet->setCurrentWidget(ui->TabSetStore);
  setNavigaBTColor(ui->SPBNavigTotalSet);
}

void TMainForm::setNavigaBTColor(QToolButton* sender) {
  // An empty palette drops the button's own colours, so it inherits the application's again.
  // Before the first navigation click there is no previous button to reset.
  if (curNavigBtton) curNavigBtton->setPalette(QPalette());
  QPalette active = sender->palette();
  active.setColor(QPalette::ButtonText, kActiveNavigColor);
  sender->setPalette(active);
  curNavigBtton = sender;
}

// The thread checks first and waits afterwards, so a result comes soon after the window opens. The
// stop token ends the wait when the destructor asks, without sitting out the interval.
void TMainForm::StartMasterTime() {
  Ticker = std::jthread([this](std::stop_token stop) {
    std::unique_lock lock(tick_mu_);
    while (!stop.stop_requested()) {
      // The mutex is free during the check, so CheckServiceNow on the GUI thread does not block
      // behind a slow service or network call.
      lock.unlock();
      ServiceCheck();
      lock.lock();
      // A request made while the check was running has already set tick_now_, so the wait returns
      // at once and the request is not lost. Several requests during one check lead to one further
      // check.
      tick_cv_.wait_for(lock, stop, opts_.check_interval, [this] { return tick_now_; });
      tick_now_ = false;
    }
  });
}

void TMainForm::CheckServiceNow() {
  {
    // The flag is set under the mutex so the clock cannot test it and fall asleep between the
    // write and the notify.
    std::lock_guard lock(tick_mu_);
    tick_now_ = true;
  }
  tick_cv_.notify_all();
}

// Runs on the clock's thread; only the result is handed to the GUI thread.
void TMainForm::ServiceCheck() {
  sysserv::EngineButtons buttons;
  std::optional<sysserv::ServiceView> seen;
  {
    std::lock_guard lock(serviceLock);
    // Without the rights to manage services nothing changes.
    if (auto view = service_.Check(sysserv::kServiceName, opts_.own_exe); view.ok()) {
      buttons = sysserv::ButtonsFor(*view);
      seen = *view;
    }
  }
  // Asked outside serviceLock, so a slow engine does not hold up a button's operation. An empty
  // answer counts as an engine that does not respond.
  const QString version = QString::fromStdString(mcservice::EngineVersion(G_Ip + ":" + G_Port));
  const QString state = QString::fromStdString(sysserv::EngineStateText(sysserv::StateOf(seen, !version.isEmpty())));
  // The results are captured by value because this call returns before they are used. Naming this
  // as the context drops the call if the window is destroyed first.
  QMetaObject::invokeMethod(
      this,
      [this, buttons, version, state] {
        ApplyEngineButtons(buttons);
        ui->STServerVersion->setText(version);
        ui->STEngineState->setText(state);
        emit serviceChecked();
      },
      Qt::QueuedConnection);
}

void TMainForm::ApplyEngineButtons(const sysserv::EngineButtons& b) {
  // An unset optional means leave the widget as it is. The pointer to member lets one lambda serve
  // both setVisible and setEnabled.
  auto apply = [](const std::optional<bool>& want, QWidget* w, void (QWidget::*set)(bool)) {
    if (want) (w->*set)(*want);
  };
  apply(b.install_visible, ui->SBTIntallEngine, &QWidget::setVisible);
  apply(b.install_enabled, ui->SBTIntallEngine, &QWidget::setEnabled);
  apply(b.uninstall_visible, ui->SBTUnIntallEngine, &QWidget::setVisible);
  apply(b.uninstall_enabled, ui->SBTUnIntallEngine, &QWidget::setEnabled);
  apply(b.start_enabled, ui->SBStartEngine, &QWidget::setEnabled);
  apply(b.stop_enabled, ui->SBTStopEngine, &QWidget::setEnabled);
}

void TMainForm::RunServiceOperation(const QString& failed_text, std::function<utils::Status()> operation) {
  servicePool_.start([this, failed_text, operation = std::move(operation)] {
    utils::Status done;
    {
      // Held for the whole operation, so a check cannot read the service halfway through a change.
      std::lock_guard lock(serviceLock);
      done = operation();
    }
    QMetaObject::invokeMethod(
        this,
        [this, failed_text, message = QString::fromStdString(done.message()), ok = done.ok()] {
          if (!ok) Boxes().Warn(this, failed_text + message);
          // The click handlers disabled buttons in advance, so this check must follow a failure as
          // well, or they would stay disabled until the next tick.
          CheckServiceNow();
          emit serviceOperationDone();
        },
        Qt::QueuedConnection);
  });
}

void TMainForm::OnSBTIntallEngineClick() {
  // Disabled before the operation is queued, so a second click cannot queue the same one again.
  ui->SBTIntallEngine->setEnabled(false);
  RunServiceOperation("安装引擎服务失败：", [this] {
    return service_.InstallService(opts_.engine_exe, sysserv::kServiceName, sysserv::kDisplayName,
                                          sysserv::kDisplayName, "");
  });
}

void TMainForm::OnSBStartEngineClick() {
  ui->SBStartEngine->setEnabled(false);
  ui->SBTUnIntallEngine->setEnabled(false);
  RunServiceOperation("启动引擎服务失败：", [this] { return service_.StartService(sysserv::kServiceName); });
}

void TMainForm::OnSBTStopEngineClick() {
  ui->SBTStopEngine->setEnabled(false);
  RunServiceOperation("停止引擎服务失败：", [this] { return service_.StopService(sysserv::kServiceName); });
}

void TMainForm::OnSBTUnIntallEngineClick() {
  ui->SBTUnIntallEngine->setEnabled(false);
  ui->SBStartEngine->setEnabled(false);
  ui->SBTStopEngine->setEnabled(false);
  RunServiceOperation("卸载引擎服务失败：", [this] { return service_.UninstallService(sysserv::kServiceName); });
}

}  // namespace forms
