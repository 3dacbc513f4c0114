// A dump tool run as a child of the engine: its output kept for the report, what it wrote logged
// as progress, the disk writes started as it goes, and the tool stopped when the job ends.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "internal/base/utils/context.h"

namespace dbutil {

// How much of the tool's output is kept for the report; the rest is counted, not stored.
inline constexpr size_t kDumpOutputLimit = 64 * 1024;
// How often a running dump's progress is logged.
inline constexpr auto kDumpProgressInterval = std::chrono::seconds(30);
// After the job ends, the tool gets this long to stop on SIGTERM before SIGKILL.
inline constexpr auto kDumpStopGrace = std::chrono::seconds(5);

struct DumpOutcome {
  bool ok = false;
  bool stopped = false;  // the job ended and the tool was stopped
  std::string output;  // standard output and standard error together, at most kDumpOutputLimit bytes
  std::string error;   // why it failed: start failure, exit status or signal
};

// Runs argv (the program first) with the environment `env` to its end, or until ctx ends (then it
// is stopped and the outcome says so). `file` is what the tool writes, named `what` in the
// progress lines; with an empty `file` there is nothing to follow and no progress is logged.
DumpOutcome RunDumpTool(const utils::Context& ctx, std::vector<std::string> argv, std::vector<std::string> env,
                        const std::string& what, const std::string& file);

// The engine's environment without the variables whose names start with one of `prefixes`.
std::vector<std::string> EnvironmentWithout(const std::vector<std::string>& prefixes);

}  // namespace dbutil
