// One row per run of a task, written by the engine's job pipeline and read by the console.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/store/base.h"

namespace models {

// Local time `months` calendar months before `when`, same time of day; a day past the end of
// the earlier month becomes its last day (one month before 31 March is the end of February).
std::time_t MonthsBefore(std::time_t when, int months);

// The result given to a run that a previous engine process left running.
inline constexpr const char* kInterruptedResult = "引擎中断，任务未完成";

struct TaskLog {
  int64_t Id = 0;
  int64_t TaskId = 0;
  std::string Name;
  std::string Spec;
  int Protocol = 0;
  std::string Command;
  int Timeout = 0;
  int RetryTimes = 0;
  std::string Hostname;
  std::string StartTime;  // set on insert
  std::string EndTime;    // set on insert and on every update
  int Status = 1;
  std::string Result;

  // Not stored.
  BaseModel Base;
  int64_t TotalTime = 0;  // seconds from StartTime to EndTime (to now while running), filled by List

  utils::Result<int64_t> Create();
  utils::Result<int64_t> Update(int64_t id, const CommonMap& data);
  // Filters Id, TaskId, Protocol (> 0) and Status (>= 0); id descending; default page size 100000.
  utils::Result<std::vector<TaskLog>> List(const CommonMap& params);
  utils::Result<int64_t> Total(const CommonMap& params);
  // Deletes finished logs whose start_time is at or before now minus that many months; a run
  // still going is kept whatever its age, so its final update still finds its row.
  utils::Result<int64_t> Remove(int months);
  // At engine start, before any run of this process: every log still running (status 1) was
  // left by an engine that ended mid-run. Each becomes failed (status 0) with kInterruptedResult
  // before any output it holds; its times and other columns stay as they are (when the run
  // really ended is not known). Returns how many were changed.
  static utils::Result<int64_t> FailInterrupted();

  // The latest run (highest id) of every task that has one, without the output of a finished
  // run: what the console's task list shows beside each task.
  struct LastRun {
    int64_t TaskId = 0;
    std::string StartTime;
    int Status = 0;
    // A run still going: what it has written so far (the lines of its failed attempts while it
    // waits to retry); empty for a finished run.
    std::string RunningResult;
  };
  static utils::Result<std::vector<LastRun>> LastRuns();
};

}  // namespace models
