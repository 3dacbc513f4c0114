// The console's control of the engine's systemd service: install, uninstall, start, stop and the
// periodic state check behind the four engine buttons. The unit itself comes from svchost, the
// same code the engine's own verbs use. No Qt here, so the rules are tested without a window.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "internal/base/svchost/svchost.h"
#include "internal/base/utils/status.h"

namespace sysserv {

inline constexpr const char* kServiceName = svchost::kServiceName;
// The console gives the unit this text as display name and as description.
inline constexpr const char* kDisplayName = "MorvikBAkEngine_Tandri定时备份及脚本服务";
// The engine's file name in the program folder.
inline constexpr const char* kEngineExecutable = "MorvikBakupengine_tandri";
// How long a stop waits for the service to report stopped.
inline constexpr std::chrono::seconds kStopWait{5};
// Said once when the console cannot manage services.
inline constexpr const char* kNoRightsText = "当前用户没有管理服务的权限(需要root)，引擎的安装、卸载、启动和停止不可用";

// What one check saw of the service.
struct ServiceView {
  bool installed = false;
  bool own_command_line = false;  // the unit's command line contains the console's own path
  svchost::State state = svchost::State::kUnknown;
};

// The engine buttons' states a check asks for; an empty field keeps the button as it is.
struct EngineButtons {
  std::optional<bool> install_visible, install_enabled;
  std::optional<bool> uninstall_visible, uninstall_enabled;
  std::optional<bool> start_enabled, stop_enabled;
};

EngineButtons ButtonsFor(const ServiceView& view);

// What the home page says of the engine. Outside the service: the control channel answers while
// the unit is not installed or not active (started by hand, `make run`, another unit).
enum class EngineState { kRunning, kStarting, kStopping, kStopped, kNotInstalled, kOutsideService, kNotAnswering, kUnknown };
// view: the service check, none when services cannot be managed (then only the channel tells);
// answers: whether the engine's control channel answered.
EngineState StateOf(const std::optional<ServiceView>& view, bool answers);
// "运行中", "正在启动", "正在停止", "已停止", "未安装", "在服务之外运行", "未运行", "未知".
std::string EngineStateText(EngineState state);

class ServiceControl {
 public:
  // unit_dir: where units are written; has_rights: whether this process may manage services
  // (root), without which every operation and check fails at once.
  ServiceControl(std::string unit_dir, bool has_rights);

  // Fails with "service %s already exists" when the unit is there. The unit runs the engine from
  // the folder it lives in.
  utils::Status InstallService(const std::string& exe_path, const std::string& name,
                                      const std::string& display_name, const std::string& description,
                                      const std::string& extra_arg) const;
  // Fails with "service %s is not installed" when it is not.
  utils::Status UninstallService(const std::string& name) const;
  utils::Status StartService(const std::string& name) const;
  // Sends the stop and waits up to kStopWait for the stopped state.
  utils::Status StopService(const std::string& name) const;

  // The service as one check sees it; an error when services cannot be managed at all.
  utils::Result<ServiceView> Check(const std::string& name, const std::string& own_exe_path) const;

  bool HasRights() const { return has_rights_; }

 private:
  utils::Status NeedRights() const;

  svchost::ServiceManager mgr_;
  bool has_rights_;
};

}  // namespace sysserv
