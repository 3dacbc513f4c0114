// Local times for schedule tests: a fixed time zone, and instants written and read as
// "YYYY-MM-DD HH:MM:SS" local text.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "internal/base/cron/time_point.h"
#include "internal/base/utils/utils.h"

namespace service::testing {

// Sets the process's local time zone (tests run one process per test).
inline void UseTimeZone(const char* tz) {
  ::setenv("TZ", tz, 1);
  ::tzset();
}

// Inherit from it before any member that reads local time, so that the zone is set first.
struct InShanghai {
  InShanghai() { UseTimeZone("Asia/Shanghai"); }
};

// "YYYY-MM-DD HH:MM:SS" in local time, and back.
inline TimePoint At(const std::string& local) {
  long long secs = 0;
  if (!utils::ParseTimeText(local, &secs)) std::abort();
  return TimePoint{std::chrono::seconds(secs)};
}
inline std::string Text(TimePoint t) {
  if (t == TimePoint{}) return "zero";
  return utils::TimeText(std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
}

}  // namespace service::testing
