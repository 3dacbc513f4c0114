// Cron expressions as the engine accepts them (a seconds field first, 5 or 6 fields, a seventh of
// years, "L" for a month's last day, descriptors and "@every"), and the next run time of a parsed
// expression in the machine's local time zone.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "internal/base/cron/time_point.h"
#include "internal/base/utils/status.h"

namespace service {

class Schedule {
 public:
  virtual ~Schedule() = default;
  // The first firing strictly after t, in whole seconds of local time; TimePoint{} (zero time)
  // when nothing matches within five years or before the end of TimePoint's range. Thread-safe.
  virtual TimePoint Next(TimePoint t) const = 0;
};

// A rejected expression gives its message (for example "Expected 5 or 6 fields, found 1: x"),
// which is also written by the standard-error logger.
utils::Result<std::unique_ptr<Schedule>> ParseExpression(std::string_view expr);

// The next `count` firings strictly after t, in order: fewer when the schedule stops firing, none
// for one that never fires. Each step is bounded as Next is, so this always ends.
std::vector<TimePoint> NextRuns(const Schedule& schedule, TimePoint t, int count);

}  // namespace service
