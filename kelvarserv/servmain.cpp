#include "kelvarserv/servmain.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "internal/models/migration.h"
#include "internal/models/store.h"
#include "internal/models/users.h"
#include "internal/modules/app/app.h"
#include "internal/modules/configdbg/configdbg.h"
#include "internal/modules/logger/logger.h"
#include "internal/modules/notify/dispatcher.h"
#include "internal/modules/setting/setting.h"
#include "internal/service/scheduler.h"
#include "kelvarserv/rpcserver.h"
#include "kelvarserv/signals.h"

namespace kelvarserv {

void setEnvironment() { logger::SetRunMode("production"); }

void runService() {
  setEnvironment();
  app::InitEnv(kEngineVersion);
  logger::InitLogger();
  initModule();
  notify::Start();
}

void initModule() {
  auto cfg = setting::Read(app::GetPaths().AppConfig);
  if (!cfg.ok()) logger::StdErrFatal("读取应用配置失败" + cfg.message());
  app::SetSetting(std::move(cfg.value()));

  app::LockEngine();
  models::CreateSqliteDb();

  std::cout << "欢迎使用：Morvik-数据库备份引擎" << std::endl;
  std::cout << "Version：" << kEngineVersion << std::endl;

  if (auto st = models::Migration::Install(); !st.ok()) {
    configdbg::Println(utils::Sprintf("创建数据库表失败-%s", st.message()));
  }

  // No password is built in: without a configured one the account is not created, rather than
  // created with an empty password.
  const std::string& admin_password = app::GetSetting().InitialAdminPassword;
  if (admin_password.empty()) {
    logger::Warnf("未配置初始管理员密码(initial_admin_password), 跳过创建管理员账号");
  } else {
    (void)models::CreateFirstAdmin(admin_password);
  }

  upgradeIfNeed();
  service::Initialize();
}

void upgradeIfNeed() {
  const int stored = app::GetUpgradeVersion();
  if (stored == 0 || stored >= app::VersionId()) return;
  logger::Infof("版本升级开始, 当前版本号%d", stored);
  models::Migration::Upgrade(stored);
  app::UpdateVersionFile();
  logger::Infof("已升级到最新版本%d", app::VersionId());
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
  hooks.TaskStore = service::UITaskStore;
  hooks.DeTask = service::UITaskRemove;
  hooks.NextRunTime = service::UIGetDetailTime;
  RegisterSingleService(std::move(hooks));
  if (app::GetSetting().IsOpenPort) ListenAndServe(app::GetSetting());
  catchSignal();
}

}  // namespace kelvarserv
