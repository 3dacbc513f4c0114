/*
 * Decides what the console shows of the engine's service and passes service operations on to the
 * manager. Check turns the manager's answers into a ServiceView, from which ButtonsFor derives the
 * button changes and StateOf, together with the control channel's answer, the state shown. The two
 * rules are pure functions of their arguments. Each operation that reaches the manager first
 * passes NeedRights, so without rights the manager is not called.
 */
#include "kelvarconsole/sysserv/sysserv.h"

#include <filesystem>

namespace sysserv {

EngineButtons ButtonsFor(const ServiceView& view) {
  EngineButtons b;
  // uninstall_enabled is left unset here because the button is hidden anyway.
  if (!view.installed) {
    b.uninstall_visible = false;
    b.install_visible = b.install_enabled = true;
    b.start_enabled = b.stop_enabled = false;
    return b;
  }
  // With a unit present, install stays on offer only if that unit's command line names the
  // console's own path.
  b.install_visible = view.own_command_line;
  if (view.own_command_line) b.install_enabled = true;
  switch (view.state) {
    case svchost::State::kStopped:
    // A pending state is treated as already reached: stopping offers start and uninstall, starting
    // offers stop.
    case svchost::State::kStopPending:
      b.start_enabled = true;
      b.stop_enabled = false;
      b.uninstall_enabled = b.uninstall_visible = true;
      break;
    case svchost::State::kStartPending:
    case svchost::State::kRunning:
      b.start_enabled = false;
      b.stop_enabled = true;
      b.uninstall_enabled = b.uninstall_visible = false;
      break;
    // An unknown state leaves the start, stop and uninstall fields empty, so those buttons keep
    // what they had.
    default:
      break;
  }
  return b;
}

EngineState StateOf(const std::optional<ServiceView>& view, bool answers) {
  if (!view) return answers ? EngineState::kRunning : EngineState::kNotAnswering;
  switch (view->state) {
    // A running unit counts as running even if the channel does not answer yet. For a stopped or
    // missing unit the channel's answer decides, since something must be answering outside it.
    case svchost::State::kRunning: return EngineState::kRunning;
    case svchost::State::kStartPending: return EngineState::kStarting;
    case svchost::State::kStopPending: return EngineState::kStopping;
    case svchost::State::kNotInstalled: return answers ? EngineState::kOutsideService : EngineState::kNotInstalled;
    case svchost::State::kStopped: return answers ? EngineState::kOutsideService : EngineState::kStopped;
    case svchost::State::kUnknown: break;
  }
  return answers ? EngineState::kOutsideService : EngineState::kUnknown;
}

std::string EngineStateText(EngineState state) {
  switch (state) {
    case EngineState::kRunning: return "运行中";
    case EngineState::kStarting: return "正在启动";
    case EngineState::kStopping: return "正在停止";
    case EngineState::kStopped: return "已停止";
    case EngineState::kNotInstalled: return "未安装";
    case EngineState::kOutsideService: return "在服务之外运行";
    case EngineState::kNotAnswering: return "未运行";
    case EngineState::kUnknown: break;
  }
  return "未知";
}

ServiceControl::ServiceControl(std::string unit_dir, bool has_rights)
    : mgr_(std::move(unit_dir)), has_rights_(has_rights) {}

utils::Status ServiceControl::NeedRights() const {
  if (has_rights_) return utils::Status::Ok();
  return utils::Status::Error(kNoRightsText);
}

utils::Status ServiceControl::InstallService(const std::string& exe_path, const std::string& name,
                                                    const std::string& display_name,
                                                    const std::string& description,
                                                    const std::string& extra_arg) const {
  MORVIK_RETURN_IF_ERROR(NeedRights());
  svchost::ServiceConfig cfg;
  cfg.Name = name;
  cfg.DisplayName = display_name;
  cfg.Description = description;
  cfg.Executable = exe_path;
  cfg.ExtraArgument = extra_arg;
  // For /opt/app/engine this gives /opt/app.
  cfg.WorkingDirectory = std::filesystem::path(exe_path).parent_path().string();
  return mgr_.Install(cfg);
}

utils::Status ServiceControl::UninstallService(const std::string& name) const {
  MORVIK_RETURN_IF_ERROR(NeedRights());
  return mgr_.Uninstall(name);
}

utils::Status ServiceControl::StartService(const std::string& name) const {
  MORVIK_RETURN_IF_ERROR(NeedRights());
  return mgr_.Start(name);
}

utils::Status ServiceControl::StopService(const std::string& name) const {
  MORVIK_RETURN_IF_ERROR(NeedRights());
  return mgr_.Stop(name, kStopWait);
}

utils::Result<ServiceView> ServiceControl::Check(const std::string& name, const std::string& own_exe_path) const {
  MORVIK_RETURN_IF_ERROR(NeedRights());
  ServiceView view;
  view.state = mgr_.Query(name);
  view.installed = view.state != svchost::State::kNotInstalled;
  // The path may stand anywhere in the command line, so arguments around it do not matter. Without
  // a unit the command line is not asked for and the flag stays false.
  if (view.installed) view.own_command_line = mgr_.CommandLine(name).find(own_exe_path) != std::string::npos;
  return view;
}

}  // namespace sysserv
