#include "internal/base/logger/logger.h"

#include <fcntl.h>
#include <spdlog/details/console_globals.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace logger {
namespace {

constexpr const char* kLogFile = "log/cron.log";

std::shared_mutex g_mu;  // guards g_mode and g_logger
std::string g_mode = "development";
std::shared_ptr<spdlog::logger> g_logger;

// Writes the level code (DBG, INF, WRN, ERR, CRT) for the "%*" flag of the pattern.
class LevelCode : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    static constexpr std::string_view kCodes[] = {"DBG", "DBG", "INF", "WRN", "ERR", "CRT", ""};
    const auto code = kCodes[static_cast<int>(msg.level)];
    dest.append(code.data(), code.data() + code.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelCode>(); }
};

spdlog::level::level_enum ToSpd(Level l) {
  switch (l) {
    case Level::kDebug: return spdlog::level::debug;
    case Level::kInfo: return spdlog::level::info;
    case Level::kWarn: return spdlog::level::warn;
    case Level::kError: return spdlog::level::err;
    case Level::kFatal: return spdlog::level::critical;
  }
  return spdlog::level::info;
}

std::string Prefix(const std::source_location& loc) {
  if (loc.line() == 0) return {};
  return utils::Sprintf("#%s#%s#%d行#", loc.file_name(), loc.function_name(), loc.line());
}

std::string LocalStamp(const char* fmt) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, fmt, &tm);
  return buf;
}

}  // namespace

void SetRunMode(std::string_view mode) {
  std::unique_lock lock(g_mu);
  g_mode = std::string(mode);
}

std::string RunMode() {
  std::shared_lock lock(g_mu);
  return g_mode;
}

bool IsDevelopment() { return RunMode() == "development"; }

void ConsoleModeFromEnv() {
  const char* v = std::getenv(kConsoleModeEnv);
  if (v != nullptr && *v != '\0') SetRunMode(v);
}

void InitLogger() {
  std::unique_lock lock(g_mu);
  std::vector<spdlog::sink_ptr> sinks;
  try {
    // Children must not hold the log file open after the engine is gone.
    spdlog::file_event_handlers handlers;
    handlers.after_open = [](const spdlog::filename_t&, std::FILE* f) { ::fcntl(::fileno(f), F_SETFD, FD_CLOEXEC); };
    auto file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(kLogFile, false, handlers);
    file->set_level(spdlog::level::info);
    sinks.push_back(file);
  } catch (const spdlog::spdlog_ex&) {
    // The file cannot be opened: its messages are lost, the program goes on.
  }
  if (g_mode == "development") {
    auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    out->set_level(spdlog::level::debug);
    sinks.push_back(out);
  }
  auto lg = std::make_shared<spdlog::logger>("morvik", sinks.begin(), sinks.end());
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  formatter->add_flag<LevelCode>('*').set_pattern("%Y-%m-%d/%H:%M:%S [%*] %v");
  lg->set_formatter(std::move(formatter));
  lg->set_level(spdlog::level::debug);
  lg->flush_on(spdlog::level::debug);
  g_logger = std::move(lg);
}

namespace detail {

void Write(Level level, const std::source_location& loc, const std::string& text) {
  // A fatal condition ends the process: whoever started it (a terminal, the service manager's
  // journal) must see why, not only the log file, which may be the very thing that failed.
  if (level == Level::kFatal) StdErr(text);
  std::shared_lock lock(g_mu);
  if (!g_logger) return;
  const std::string line = (g_mode == "development" ? Prefix(loc) : std::string()) + text;
  g_logger->log(ToSpd(level), spdlog::string_view_t(line));
  g_logger->flush();
}

void Exit() {
  {
    std::shared_lock lock(g_mu);
    if (g_logger) g_logger->flush();
  }
  std::fflush(stdout);
  std::_Exit(1);
}

}  // namespace detail

void Print(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  // std::cout is synchronised with stdio, so flushing it first keeps earlier output in order.
  std::cout.flush();
  std::lock_guard lock(spdlog::details::console_mutex::mutex());
  std::fwrite(whole.data(), 1, whole.size(), stdout);
  std::fflush(stdout);
}

void StdErr(std::string_view message) {
  const std::string line = LocalStamp("%Y/%m/%d %H:%M:%S") + " " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void StdErrFatal(std::string_view message) {
  StdErr(message);
  std::fflush(stdout);
  std::_Exit(1);
}

}  // namespace logger
