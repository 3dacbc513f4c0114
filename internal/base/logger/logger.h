// The product's one logging facility: levelled lines to "log/cron.log" (info and above) and, in
// development mode, every level also to standard output with the caller's file, function and line.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "internal/base/utils/format.h"

namespace logger {

enum class Level { kDebug, kInfo, kWarn, kError, kFatal };

// Process-wide run mode, "development" until someone sets it. The engine sets "production"
// before anything else; the console may take it from the environment (ConsoleModeFromEnv).
void SetRunMode(std::string_view mode);
std::string RunMode();
bool IsDevelopment();
// Name of the environment variable that switches the console's run mode.
inline constexpr const char* kConsoleModeEnv = "MORVIK_CONSOLE_MODE";
void ConsoleModeFromEnv();

// Sets up the outputs from the current run mode; calling it again replaces the outputs.
void InitLogger();

namespace detail {
void Write(Level level, const std::source_location& loc, const std::string& text);
[[noreturn]] void Exit();

template <class... Args>
std::string ListForm(const Args&... args) {
  std::string out = "[";
  bool first = true;
  // Appended piece by piece: g++ 12 at -O3 misreads "literal + temporary string" as an
  // overlapping copy (-Wrestrict).
  ((out += first ? "" : " ", out += utils::ToText(args), first = false), ...);
  return out + "]";
}
}  // namespace detail

// A format text that remembers where it was written, so the formatted calls can carry the
// caller prefix without macros.
struct FormatAt {
  template <class S>
    requires std::convertible_to<const S&, std::string_view>
  FormatAt(const S& s, std::source_location l = std::source_location::current())  // NOLINT
      : fmt(s), loc(l) {}
  std::string_view fmt;
  std::source_location loc;
};

template <class... Args>
void Debugf(FormatAt f, const Args&... args) {
  if (!IsDevelopment()) return;
  detail::Write(Level::kDebug, f.loc, utils::Sprintf(f.fmt, args...));
}
template <class... Args>
void Infof(FormatAt f, const Args&... args) {
  detail::Write(Level::kInfo, f.loc, utils::Sprintf(f.fmt, args...));
}
template <class... Args>
void Warnf(FormatAt f, const Args&... args) {
  detail::Write(Level::kWarn, f.loc, utils::Sprintf(f.fmt, args...));
}
template <class... Args>
void Errorf(FormatAt f, const Args&... args) {
  detail::Write(Level::kError, f.loc, utils::Sprintf(f.fmt, args...));
}
template <class... Args>
[[noreturn]] void Fatalf(FormatAt f, const Args&... args) {
  detail::Write(Level::kFatal, f.loc, utils::Sprintf(f.fmt, args...));
  detail::Exit();
}

// List forms: `logger::Info("text", err);` writes "[text err]". They are types so that the
// caller's location can follow the values; use them as statements.
template <class... Args>
struct Info {
  Info(const Args&... args, std::source_location l = std::source_location::current()) {
    detail::Write(Level::kInfo, l, detail::ListForm(args...));
  }
};
template <class... Args>
Info(const Args&...) -> Info<Args...>;

template <class... Args>
struct Error {
  Error(const Args&... args, std::source_location l = std::source_location::current()) {
    detail::Write(Level::kError, l, detail::ListForm(args...));
  }
};
template <class... Args>
Error(const Args&...) -> Error<Args...>;

template <class... Args>
struct Fatal {
  [[noreturn]] Fatal(const Args&... args, std::source_location l = std::source_location::current()) {
    detail::Write(Level::kFatal, l, detail::ListForm(args...));
    detail::Exit();
  }
};
template <class... Args>
Fatal(const Args&...) -> Fatal<Args...>;

// One line on standard output, written whole under the lock the console log sink takes, so that
// it never interleaves with a log line (or another printed line) of another thread.
void Print(std::string_view line);

// The plain standard-error logger: "YYYY/MM/DD HH:MM:SS message", one line, no level.
void StdErr(std::string_view message);
// The same, then the process ends with status 1.
[[noreturn]] void StdErrFatal(std::string_view message);

}  // namespace logger
