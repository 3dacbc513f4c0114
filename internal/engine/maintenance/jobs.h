// Maintenance runs as jobs of the engine: each on a thread of its own, its output and progress
// kept so that the control channel can hand them out piece by piece while it runs and after.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "internal/base/utils/status.h"
#include "internal/clients/ctlchan/maintenance_call.h"
#include "internal/engine/maintenance/maintenance.h"

namespace maintenance {

// Finished runs whose output stays readable; older ones are forgotten.
inline constexpr size_t kFinishedRunsKept = 20;

class Jobs {
 public:
  using RunFn = std::function<utils::Status(ctlchan::MaintenanceKind, int64_t, const Output&)>;
  explicit Jobs(RunFn run = Run);
  // Waits for the runs under way.
  ~Jobs();
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;

  // Starts the order over the task's places (0: every backup task); the answer is the run's id.
  // Refused while the engine stops.
  utils::Result<int64_t> Start(int64_t task_id, const ctlchan::MaintenanceOrder& order);
  // The reply text of MaintenanceState: the run's state and its streams from the offsets read.
  // kNotFound for a run this process does not hold.
  utils::Result<std::string> State(int64_t run_id, const ctlchan::MaintenanceRead& read) const;
  // Refuses new runs, then waits for those under way.
  void WaitAndExit();

 private:
  struct Job;
  void Finish(Job& job, const utils::Status& status);

  RunFn run_;
  mutable std::mutex mu_;
  std::map<int64_t, std::shared_ptr<Job>> jobs_;  // by run id; guarded by mu_
  int64_t next_id_ = 1;                           // guarded by mu_
  uint64_t finished_count_ = 0;                   // guarded by mu_
  size_t running_ = 0;                            // guarded by mu_
  bool closing_ = false;                          // guarded by mu_
  std::condition_variable idle_;
};

}  // namespace maintenance
