// The engine as a systemd service: writing and removing its unit, and starting, stopping and
// querying it through systemctl. Both the engine's verbs and the console's buttons use it.
#pragma once

#include <chrono>
#include <string>

#include "internal/base/utils/status.h"

namespace svchost {

inline constexpr const char* kServiceName = "MorvikBAkEngine_Tandri";
inline constexpr const char* kDisplayName = "MorvikBAkEngine_Tandri定时备份及脚本服务";
inline constexpr const char* kDescription = "MorvikBAkEngine_Tandri定时备份数据库,或者执行sql脚本服务";
inline constexpr const char* kDefaultUnitDir = "/etc/systemd/system";
// Restart back-off of the unit: a failed engine is started again after kRestartSec, at most
// kStartLimitBurst times within kStartLimitIntervalSec. A stop that takes longer than
// kStopTimeoutSec is ended with SIGKILL, as the `stop` verb's wait expects.
inline constexpr const char* kRestartSec = "10s";
inline constexpr const char* kStartLimitIntervalSec = "10min";
inline constexpr int kStartLimitBurst = 5;
inline constexpr const char* kStopTimeoutSec = "20s";

struct ServiceConfig {
  std::string Name = kServiceName;
  std::string DisplayName = kDisplayName;
  std::string Description = kDescription;
  std::string Executable;        // absolute path of the engine
  std::string ExtraArgument;     // appended quoted when not empty
  std::string WorkingDirectory;  // the program folder
};

enum class State { kNotInstalled, kStopped, kStartPending, kStopPending, kRunning, kUnknown };

class ServiceManager {
 public:
  // unit_dir: where unit files live; systemctl is looked up on PATH.
  explicit ServiceManager(std::string unit_dir = kDefaultUnitDir) : unit_dir_(std::move(unit_dir)) {}

  // Fails with "service %s already exists" when the unit is there.
  utils::Status Install(const ServiceConfig& cfg) const;
  // Fails with "service %s is not installed" when it is not.
  utils::Status Uninstall(const std::string& name) const;
  utils::Status Start(const std::string& name) const;
  // Sends the stop request, then polls every 50 ms until stopped or the wait has passed
  // (then it fails).
  utils::Status Stop(const std::string& name, std::chrono::milliseconds wait) const;
  State Query(const std::string& name) const;
  // ExecStart of the installed unit; empty when not installed.
  std::string CommandLine(const std::string& name) const;

  std::string UnitPath(const std::string& name) const;

 private:
  std::string unit_dir_;
};

// The unit file text for a configuration; an error when systemd could not start a program from
// that path (quotes, backslashes or control characters in it, a blank at its end).
utils::Result<std::string> UnitText(const ServiceConfig& cfg);
// Quotes one ExecStart argument so systemd reads it back as the same word.
std::string QuoteArg(const std::string& word);

}  // namespace svchost
