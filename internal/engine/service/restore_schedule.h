// The weekly and monthly restore tests of the tasks: a cron scheduler of their own on the
// engine's clock, one entry per task, whose firing starts the task's test.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "internal/engine/service/clock.h"
#include "internal/engine/service/cron_scheduler.h"
#include "internal/store/restore_tests.h"

namespace service {

// The cron expression of a weekly or monthly setting ("0 MM HH * * D", "0 MM HH D * *"); empty
// for the other kinds and for a day or time out of range.
std::string RestoreTestExpression(const models::RestoreTestPlan& plan);

class RestoreTestSchedule {
 public:
  RestoreTestSchedule(Clock& clock, std::function<void(int64_t task_id)> start);
  // Enters every stored weekly and monthly setting and starts firing; errors are logged.
  void Start();
  void Stop() { cron_.Stop(); }
  // Reads the task's setting again: a weekly or monthly one replaces its entry, any other
  // removes it.
  void Reload(int64_t task_id);
  void Remove(int64_t task_id);
  // The entry's next firing; nullopt when the task has none.
  std::optional<TimePoint> NextRun(int64_t task_id) const;

 private:
  void Enter(const models::RestoreTestPlan& plan);

  std::function<void(int64_t)> start_;
  Cron cron_;
};

}  // namespace service
