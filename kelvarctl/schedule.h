// Schedules given on kelvarctl's command line, turned into the expressions and schedule kinds
// that the console's task editor stores for the same choice (its own builder makes them).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"

namespace kelvarctl {

struct Schedule {
  std::string Spec;  // cron expression with a seconds field
  int DateType = 0;  // 1 minutes, 2 hours, 3 days, 4 weekly, 5 monthly; 0 an expression as given
};

// "15m", "6h", "3d" or "3d@02:30": every N minutes (from minute 0 of each hour), hours (from
// 00:00 of each day) or days (from the 1st of each month, at the time given, else 00:00).
// N is 1 to 10000; minutes beyond 59 and hours beyond 23 run at that rate ("@every 90m").
utils::Result<Schedule> EverySchedule(const std::string& text);
// "02:30": every day at that time.
utils::Result<Schedule> DailySchedule(const std::string& text);
// "mon,wed,fri" (at midnight, as the editor does) or "mon,wed,fri@02:30"; days mon ... sun.
utils::Result<Schedule> WeeklySchedule(const std::string& text);
// "1,15" (at 00:00), "1,15@03:00" or "L@23:00": those days of every month, 1 to 31, L the last.
utils::Result<Schedule> MonthlySchedule(const std::string& text);

// --cron as given, refused when it has five fields: the engine reads those seconds first, so
// "30 2 * * *" would run every hour. The message shows the six-field form of what a crontab
// means by it (--cron "0 30 2 * * ?") and, for one time every day, --daily 02:30.
utils::Status CheckCronFields(const std::string& cron);

// The next `count` run times of the expression after `now`, as "2026-12-18 02:30:00" in local
// time; fewer when it stops running, none for one that is refused or never runs.
std::vector<std::string> NextRunTexts(const std::string& spec, std::chrono::system_clock::time_point now, int count);

}  // namespace kelvarctl
