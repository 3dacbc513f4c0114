#include "kelvarserv/verbs.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "internal/base/app/app.h"
#include "internal/base/logger/logger.h"
#include "internal/base/setting/setting.h"
#include "internal/base/svchost/svchost.h"

namespace kelvarserv {
namespace {

// How long `stop` waits for the service to report stopped: the service manager's kill wait
// plus a little.
constexpr std::chrono::milliseconds kStopWait{20000 + 100};

struct VerbTexts {
  const char* ok;
  const char* failed;
};

}  // namespace

bool IsVerb(const std::string& word) {
  return word == "install" || word == "uninstall" || word == "start" || word == "stop";
}

int RunVerb(const std::string& verb) {
  logger::SetRunMode("production");
  app::InitEnv(app::kVersionText);
  const auto& paths = app::GetPaths();
  // The verbs work without a set.ini: only the unit folder is read from it.
  const setting::Setting cfg = setting::Parse(paths.AppConfig).value_or(setting::Setting{});
  const svchost::ServiceManager mgr(cfg.SystemdUnitDir);

  utils::Status st;
  VerbTexts texts{};
  if (verb == "install") {
    svchost::ServiceConfig sc;
    sc.Executable = (std::filesystem::path(paths.WorkDir) / "MorvikBakupengine_tandri").string();
    sc.WorkingDirectory = paths.WorkDir;
    st = mgr.Install(sc);
    texts = {"安装服务成功", "安装服务失败: "};
  } else if (verb == "uninstall") {
    st = mgr.Uninstall(svchost::kServiceName);
    texts = {"卸载服务成功", "卸载服务失败: "};
  } else if (verb == "start") {
    st = mgr.Start(svchost::kServiceName);
    texts = {"运行服务成功", "运行服务失败: "};
  } else {
    st = mgr.Stop(svchost::kServiceName, kStopWait);
    texts = {"停止服务成功", "停止服务失败: "};
  }
  if (st.ok()) {
    std::cout << texts.ok << std::endl;
    return 0;
  }
  std::cout << texts.failed << " " << st.message() << std::endl;
  return 1;
}

}  // namespace kelvarserv
