#include "internal/base/svchost/svchost.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "internal/base/proc/proc.h"
#include "internal/base/utils/format.h"
#include "internal/base/utils/utils.h"

namespace svchost {
namespace {

constexpr std::chrono::milliseconds kPollInterval{50};

struct CommandOutput {
  int exit_code = -1;
  std::string output;  // standard output and error together
};

// Runs systemctl with the arguments, without a shell, and collects what it prints.
utils::Result<CommandOutput> Systemctl(const std::vector<std::string>& args) {
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return utils::Status::Error(std::string("pipe: ") + std::strerror(errno));
  std::vector<std::string> argv = {"systemctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto pid = proc::Spawn({.argv = std::move(argv), .stdout_fd = pipefd[1], .stderr_fd = pipefd[1]});
  ::close(pipefd[1]);
  if (!pid.ok()) {
    ::close(pipefd[0]);
    return utils::Status::Error("run systemctl: " + pid.message());
  }
  CommandOutput out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) out.output.append(buf, static_cast<size_t>(n));
  ::close(pipefd[0]);
  auto status = proc::Wait(*pid);
  if (!status.ok()) return status.status();
  out.exit_code = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  return out;
}

utils::Status SystemctlOk(const std::vector<std::string>& args) {
  auto r = Systemctl(args);
  if (!r.ok()) return r.status();
  if (r->exit_code != 0) {
    std::string what = "systemctl";
    for (const auto& a : args) what += " " + a;
    return utils::Status::Error(utils::Sprintf("%s: %s", what, std::string(utils::TrimSpace(r->output))));
  }
  return utils::Status::Ok();
}

std::string Unit(const std::string& name) { return name + ".service"; }

// systemd expands %-specifiers in paths too.
std::string EscapeSpecifiers(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

}  // namespace

std::string QuoteArg(const std::string& word) {
  std::string out = "\"";
  for (char c : word) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') out += '%';  // systemd expands %-specifiers
    if (c == '$') out += '$';  // and environment variables in arguments
    out += c;
  }
  return out + "\"";
}

utils::Result<std::string> UnitText(const ServiceConfig& cfg) {
  // systemd refuses a command path holding quotes, backslashes or control characters, strips
  // blanks at the ends of a setting and cannot quote WorkingDirectory: such a folder cannot be
  // named in a unit at all.
  auto nameable = [](const std::string& path) {
    if (path.empty() || path.front() != '/' || std::isspace(static_cast<unsigned char>(path.back()))) return false;
    return std::none_of(path.begin(), path.end(), [](char c) {
      return c == '"' || c == '\'' || c == '\\' || std::iscntrl(static_cast<unsigned char>(c));
    });
  };
  for (const std::string* path : {&cfg.Executable, &cfg.WorkingDirectory}) {
    if (!nameable(*path))
      return utils::Status::Error(utils::Sprintf(
          "systemd cannot start a program from %s: the path must be absolute, without quotes, backslashes "
          "or control characters, and not end in a blank",
          *path));
  }
  // The command path is the one word systemd neither expands nor unescapes beyond its quotes;
  // arguments expand $VAR, hence QuoteArg's doubled "$".
  std::string exec = "\"" + EscapeSpecifiers(cfg.Executable) + "\"";
  if (!cfg.ExtraArgument.empty()) exec += " " + QuoteArg(cfg.ExtraArgument);
  std::ostringstream u;
  u << "[Unit]\n"
    << "Description=" << cfg.DisplayName << " - " << cfg.Description << "\n"
    << "After=network.target\n"
    // Back-off for an engine that keeps failing: at most kStartLimitBurst starts within the
    // interval, then systemd gives up until an operator starts it again.
    << "StartLimitIntervalSec=" << kStartLimitIntervalSec << "\n"
    << "StartLimitBurst=" << kStartLimitBurst << "\n\n"
    << "[Service]\n"
    << "Type=simple\n"
    << "ExecStart=" << exec << "\n"
    << "WorkingDirectory=" << EscapeSpecifiers(cfg.WorkingDirectory) << "\n"
    << "SyslogIdentifier=" << cfg.Name << "\n"
    << "Restart=on-failure\n"
    << "RestartSec=" << kRestartSec << "\n"
    // The dump tool and the archiver run in the engine's control group: a stop ends them too.
    << "KillMode=control-group\n"
    << "TimeoutStopSec=" << kStopTimeoutSec << "\n"
    << "PrivateTmp=yes\n"
    << "NoNewPrivileges=yes\n"
    // Backups and the store hold database contents and sealed credentials: readable by root only.
    << "UMask=0077\n\n"
    << "[Install]\n"
    << "WantedBy=multi-user.target\n";
  return u.str();
}

std::string ServiceManager::UnitPath(const std::string& name) const {
  return (std::filesystem::path(unit_dir_) / Unit(name)).string();
}

utils::Status ServiceManager::Install(const ServiceConfig& cfg) const {
  const std::string path = UnitPath(cfg.Name);
  if (utils::FileExist(path)) return utils::Status::Error(utils::Sprintf("service %s already exists", cfg.Name));
  auto text = UnitText(cfg);
  if (!text.ok()) return text.status();
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << *text;
    if (!out.flush()) return utils::Status::Error("write " + tmp + ": " + std::strerror(errno));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return utils::Status::Error("write " + path + ": " + std::strerror(err));
  }
  utils::Status st = SystemctlOk({"daemon-reload"});
  if (st.ok()) st = SystemctlOk({"enable", Unit(cfg.Name)});
  if (!st.ok()) {
    // A unit that systemd never took must not look installed.
    ::unlink(path.c_str());
    (void)SystemctlOk({"daemon-reload"});
  }
  return st;
}

utils::Status ServiceManager::Uninstall(const std::string& name) const {
  const std::string path = UnitPath(name);
  if (!utils::FileExist(path)) return utils::Status::Error(utils::Sprintf("service %s is not installed", name));
  MORVIK_RETURN_IF_ERROR(SystemctlOk({"disable", Unit(name)}));
  if (::unlink(path.c_str()) != 0) return utils::Status::Error("remove " + path + ": " + std::strerror(errno));
  return SystemctlOk({"daemon-reload"});
}

utils::Status ServiceManager::Start(const std::string& name) const {
  if (!utils::FileExist(UnitPath(name))) return utils::Status::Error(utils::Sprintf("service %s is not installed", name));
  return SystemctlOk({"start", Unit(name)});
}

utils::Status ServiceManager::Stop(const std::string& name, std::chrono::milliseconds wait) const {
  if (!utils::FileExist(UnitPath(name))) return utils::Status::Error(utils::Sprintf("service %s is not installed", name));
  MORVIK_RETURN_IF_ERROR(SystemctlOk({"stop", "--no-block", Unit(name)}));
  const auto until = std::chrono::steady_clock::now() + wait;
  while (true) {
    if (Query(name) == State::kStopped) return utils::Status::Ok();
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(kPollInterval);
  }
  return utils::Status::Error(utils::Sprintf("timeout waiting for service %s to stop", name));
}

State ServiceManager::Query(const std::string& name) const {
  if (!utils::FileExist(UnitPath(name))) return State::kNotInstalled;
  auto r = Systemctl({"show", "--property=ActiveState", "--value", Unit(name)});
  if (!r.ok()) return State::kUnknown;
  const std::string_view s = utils::TrimSpace(r->output);
  if (s == "active" || s == "reloading") return State::kRunning;
  if (s == "activating") return State::kStartPending;
  if (s == "deactivating") return State::kStopPending;
  if (s == "inactive" || s == "failed") return State::kStopped;
  return State::kUnknown;
}

std::string ServiceManager::CommandLine(const std::string& name) const {
  std::ifstream in(UnitPath(name));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("ExecStart=", 0) == 0) return line.substr(std::strlen("ExecStart="));
  return {};
}

}  // namespace svchost
