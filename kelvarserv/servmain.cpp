#include "kelvarserv/servmain.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "internal/base/app/app.h"
#include "internal/base/logger/logger.h"
#include "internal/base/setting/setting.h"
#include "internal/engine/dbutil/folders.h"
#include "internal/engine/dbutil/partials.h"
#include "internal/connections/notify/dispatcher.h"
#include "internal/engine/maintenance/jobs.h"
#include "internal/engine/restore/mysql_restore.h"
#include "internal/engine/restore/restore_check.h"
#include "internal/engine/service/restore_jobs.h"
#include "internal/engine/service/restore_schedule.h"
#include "internal/engine/service/scheduler.h"
#include "internal/engine/service/store.h"
#include "internal/engine/service/watch.h"
#include "internal/store/migration.h"
#include "internal/store/store.h"
#include "internal/store/task.h"
#include "internal/store/task_log.h"
#include "internal/store/users.h"
#include "kelvarserv/rpcserver.h"
#include "kelvarserv/signals.h"

namespace kelvarserv {
namespace {

// The control channel's RunNow: the stored task, whatever its status or schedule, runs once now
// (or its run waiting to retry retries now).
utils::Result<int64_t> runNow(int64_t task_id) {
  if (task_id <= 0) return utils::Status::NotFound(utils::Sprintf("task %d does not exist", task_id));
  auto task = models::Task::Detail(task_id);
  if (!task.ok()) return task.status().WithMessage(utils::Sprintf("task %d: %s", task_id, task.message()));
  if (task->Id == 0) return utils::Status::NotFound(utils::Sprintf("task %d does not exist", task_id));
  logger::Infof("控制通道#立即执行任务%d(%s)", task_id, task->Name);
  return service::RunTask(*task);
}

// The engine's restores; never destroyed, like the scheduler (jobs may run while the process ends).
service::RestoreJobs& Restores() {
  static auto* jobs = new service::RestoreJobs(
      service::PipelineEnv{service::SystemClock(), service::ModelsStore(), notify::Push, {}},
      app::GetPaths().DumpDir + "/" + restore::kClientToolName, restore::RestoreBackup, restore::TestLatestBackup,
      service::BackupGate{service::HoldForRestoreTest, service::ReleaseRestoreTest});
  return *jobs;
}

// Maintenance the front ends ask for over the places; never destroyed, like the restores.
maintenance::Jobs& Maintenance() {
  static auto* jobs = new maintenance::Jobs();
  return *jobs;
}

// The weekly and monthly restore tests; never destroyed, like the restores.
service::RestoreTestSchedule& RestoreTests() {
  static auto* schedule =
      new service::RestoreTestSchedule(service::SystemClock(), [](int64_t task_id) {
        if (auto started = Restores().StartTest(task_id); !started.ok())
          logger::Errorf("还原校验#未开始#任务ID-%d#%s", task_id, started.message());
      });
  return *schedule;
}

}  // namespace

void setEnvironment() {
  // Backups, the store, its key and the log hold the users' data and secrets: private to the
  // engine's user however the engine was started (a shell's umask is often 022).
  ::umask(0077);
  logger::SetRunMode("production");
}

void runService() {
  setEnvironment();
  app::InitEnv(kEngineVersion);
  logger::InitLogger();
  initModule();
  notify::Start();
  service::StartWatch(app::GetSetting().HeartbeatUrl);
}

void initModule() {
  auto cfg = setting::Read(app::GetPaths().AppConfig);
  if (!cfg.ok()) logger::StdErrFatal("读取应用配置失败" + cfg.message());
  app::SetSetting(std::move(cfg.value()));

  app::LockEngine();
  models::CreateSqliteDb();

  std::cout << "欢迎使用：Morvik-数据库备份引擎" << std::endl;
  std::cout << "Version：" << kEngineVersion << std::endl;

  if (auto st = models::Migration::Install(); !st.ok()) logger::Errorf("创建数据库表失败-%s", st.message());

  // No password is built in: without a configured one the account is not created, rather than
  // created with an empty password.
  const std::string& admin_password = app::GetSetting().InitialAdminPassword;
  if (admin_password.empty()) {
    logger::Warnf("未配置初始管理员密码(initial_admin_password), 跳过创建管理员账号");
  } else {
    (void)models::CreateFirstAdmin(admin_password);
  }

  upgradeIfNeed();
  failInterruptedRuns();
  dbutil::RemoveLeftoverPartials();
  for (const std::string& line : restore::DropLeftScratches()) logger::Warnf("%s", line);
  service::AfterBackupSucceeded([](const models::Task& task) { (void)Restores().AfterBackup(task); });
  service::Initialize();
  RestoreTests().Start();
}

void upgradeIfNeed() {
  const int stored = app::GetUpgradeVersion();
  const bool upgrade = stored != 0 && stored < app::VersionId();
  if (upgrade) {
    logger::Infof("版本升级开始, 当前版本号%d", stored);
    models::Migration::Upgrade(stored);
  }
  // Every start, whatever the version file says: a crash before it was written, a lost file or a
  // store restored from an older installation still reach the current schema.
  if (auto st = models::Migration::Repair(); !st.ok()) logger::Fatalf("补齐数据表字段失败-%s", st.message());
  // A missing file is written too, so that the next version's upgrade knows where it starts.
  if (stored < app::VersionId()) app::UpdateVersionFile();
  if (upgrade) logger::Infof("已升级到最新版本%d", app::VersionId());
}

// Before the scheduler starts, every running row is one that an earlier engine process left
// (one engine per store, and only the engine writes runs).
void failInterruptedRuns() {
  auto n = models::TaskLog::FailInterrupted();
  if (!n.ok()) {
    logger::Errorf("标记上次中断的任务日志失败: %s", n.message());
    return;
  }
  if (*n > 0) logger::Warnf("上次引擎中断时有%d条任务日志仍在执行, 已标记为失败", *n);
}

void catchSignal() {
  auto signals = SubscribeSignals();
  while (true) {
    const int sig = signals->Receive();
    logger::Info("收到信号 -- ", SignalName(sig));
    if (sig == SIGHUP) {
      logger::Info("收到终端断开信号, 忽略");
      continue;
    }
    shutdown();
  }
}

void shutdown() {
  logger::Info("应用准备退出");
  logger::Info("停止定时任务调度");
  try {
    service::WaitAndExit();
    RestoreTests().Stop();
    logger::Info("等待还原结束");
    Restores().WaitAndExit();
    Maintenance().WaitAndExit();
  } catch (const std::exception& e) {
    logger::Error("panic#shutdown#", e.what());
  }
  logger::Info("已退出");
  std::fflush(stdout);
  std::_Exit(0);
}

void servmain() {
  runService();
  SingleServiceHooks hooks;
  hooks.TaskStore = [](int64_t task_id) {
    service::UITaskStore(task_id);
    RestoreTests().Reload(task_id);
  };
  hooks.DeTask = [](int64_t task_id) {
    service::UITaskRemove(task_id);
    RestoreTests().Remove(task_id);
  };
  hooks.NextRunTime = service::UIGetDetailTime;
  hooks.RunNow = runNow;
  hooks.CancelTask = service::CancelTask;
  hooks.CheckStorePath = dbutil::CheckStoreFolder;
  hooks.StartRestore = [](int64_t backup_id, const ctlchan::RestoreOrder& order) {
    return Restores().Start(backup_id, order);
  };
  hooks.RestoreState = [](int64_t run_id) { return Restores().State(run_id); };
  hooks.CancelRestore = [](int64_t run_id) { return Restores().Cancel(run_id); };
  hooks.StartMaintenance = [](int64_t task_id, const ctlchan::MaintenanceOrder& order) {
    return Maintenance().Start(task_id, order);
  };
  hooks.MaintenanceState = [](int64_t run_id, const ctlchan::MaintenanceRead& read) {
    return Maintenance().State(run_id, read);
  };
  RegisterSingleService(std::move(hooks));
  if (app::GetSetting().IsOpenPort) ListenAndServe(app::GetSetting());
  catchSignal();
}

}  // namespace kelvarserv
