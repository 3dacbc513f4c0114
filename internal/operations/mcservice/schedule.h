// The task editor's schedule kinds turned into the engine's cron expressions and read back from
// them, so that an edited task opens with the choices it was saved with. No Qt, no store.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "internal/base/utils/status.h"

namespace mcservice {

// The schedule kinds by their stored DateType codes.
enum ScheduleKind : int { kEveryMinutes = 1, kEveryHours = 2, kEveryDays = 3, kWeekly = 4, kMonthly = 5, kOnce = 6 };

inline constexpr int kMinInterval = 1;
inline constexpr int kMaxInterval = 10000;
inline constexpr int kLastDayIndex = 31;  // days[31]: "最后一个", the month's last day

struct ScheduleChoice {
  int kind = kEveryDays;
  int interval = 1;                 // minutes, hours or days
  std::array<bool, 7> weekdays{};   // Monday first, Sunday last
  std::array<bool, 12> months{};    // January first
  std::array<bool, 32> days{};      // days 1 to 31 at 0 to 30, then the last day
  int hour = 0;                     // time of day of the run (day, week, month, once)
  int minute = 0;
  int year = 0, month = 0, day = 0;  // the date of a run on one date only

  bool operator==(const ScheduleChoice&) const = default;
};

struct BuiltSchedule {
  std::string spec;
  int date_type = 0;
};

// The expression of the choice, or the message that tells the user what to change:
//   minutes  "0 0/N * * * ?", beyond 59 "@every Nm" (the rate entered, not once an hour)
//   hours    "0 0 0/N * * ?", beyond 23 "@every Nh"
//   days     "0 MM HH 1/N * ?", N at most 31 (the field counts from each month's first day)
//   weekly   "0 MM HH ? * 1,3,5" (Monday 1 ... Saturday 6, Sunday 0), at the time set
//   monthly  "0 MM HH 1,15,L 1,6 ?"
//   once     "0 MM HH D M ? YYYY", which fires on that date and then never again
utils::Result<BuiltSchedule> BuildSchedule(const ScheduleChoice& choice);

// The choice a stored expression was built from; nullopt for one this editor does not build (the
// editor then shows it as it is and keeps it). Fields the kind does not use keep their defaults.
std::optional<ScheduleChoice> ReadSchedule(const std::string& spec);

}  // namespace mcservice
