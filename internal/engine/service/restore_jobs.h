// Restores and restore tests as jobs of the engine: each runs on a thread of its own with a run-log
// row under the backup's task, publishes its step, bytes and rate while it runs, can be cancelled,
// and notifies through the task's settings when it fails. The control channel starts, follows and
// cancels them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "internal/base/utils/context.h"
#include "internal/base/utils/status.h"
#include "internal/clients/ctlchan/restore_call.h"
#include "internal/engine/restore/restore.h"
#include "internal/engine/restore/restore_check.h"
#include "internal/engine/service/pipeline.h"

namespace service {

// The name of a restore's log row is this prefix and the task's name.
inline constexpr const char* kRestoreRunPrefix = "还原：";
// The same for a restore test's row.
inline constexpr const char* kRestoreTestRunPrefix = "还原校验：";
// How often a restore test waiting for a backup of its task looks again.
inline constexpr std::chrono::seconds kBackupWaitPoll{1};

// How a task's restore test and its backups keep apart: hold is true once no backup of the task
// runs, and none starts until release. Empty: nothing to keep apart from.
struct BackupGate {
  std::function<bool(int64_t task_id)> hold;
  std::function<void(int64_t task_id)> release;
};
// Finished restores whose state stays readable for followers; older ones are read from the log.
inline constexpr size_t kFinishedRestoresKept = 100;
// The window over which a restore's rate is measured.
inline constexpr std::chrono::seconds kRateWindow{5};

class RestoreJobs {
 public:
  using RestoreFn = std::function<restore::Outcome(const utils::Context&, const restore::Request&,
                                                   const std::function<void(const restore::Progress&)>&)>;
  using TestFn = std::function<restore::Outcome(const utils::Context&, const restore::TestOrder&,
                                                const std::function<void(const restore::Progress&)>&)>;
  // client_tool: the MySQL client program; restores run through run, restore tests through test
  // (the real ones outside tests).
  RestoreJobs(PipelineEnv env, std::string client_tool, RestoreFn run = restore::RestoreBackup,
              TestFn test = restore::TestLatestBackup, BackupGate gate = {});
  // Cancels nothing: waits for every restore to end, as the engine's stop waits for backups.
  ~RestoreJobs();
  RestoreJobs(const RestoreJobs&) = delete;
  RestoreJobs& operator=(const RestoreJobs&) = delete;

  // Writes the run's row and starts the restore; the answer is the row's id. Refused: a backup
  // that is not catalogued, a target another restore of this engine is writing, the engine
  // stopping.
  utils::Result<int64_t> Start(int64_t backup_id, const ctlchan::RestoreOrder& order);
  // Writes the run's row ("还原校验：<task>") and starts the restore test of the task's latest
  // backup, once no backup of the task runs. Refused: an unknown task, a test of the task already
  // under way, the engine stopping.
  utils::Result<int64_t> StartTest(int64_t task_id);
  // After a successful backup run: the task's test when its setting says "after every backup".
  // The answer is the test's run id, 0 when the setting asks for none.
  utils::Result<int64_t> AfterBackup(const models::Task& task);
  // A run this process no longer holds is read from its log row; kNotFound when there is no
  // restore run of that id.
  utils::Result<ctlchan::RestoreState> State(int64_t run_id) const;
  // kNotFound for an unknown run; a finished run is kRefused.
  utils::Status Cancel(int64_t run_id);
  // Refuses new restores, then waits for those under way.
  void WaitAndExit();

 private:
  struct Job;
  using Work = std::function<restore::Outcome(const utils::Context&, const std::function<void(const restore::Progress&)>&)>;
  // Writes the row, enters the job and starts its thread; the answer is the row's id.
  utils::Result<int64_t> Launch(std::shared_ptr<Job> job, models::TaskLog log, Work work);
  void Run(std::shared_ptr<Job> job, Work work);
  void Finish(Job& job, const restore::Outcome& outcome);
  std::string WorkRoot() const;

  PipelineEnv env_;
  std::string client_tool_;
  RestoreFn run_;
  TestFn test_;
  BackupGate gate_;
  std::mutex start_mu_;
  mutable std::mutex mu_;
  std::map<int64_t, std::shared_ptr<Job>> jobs_;               // by run id; guarded by mu_
  std::condition_variable idle_;                               // running_ reached zero
  size_t running_ = 0;                                         // threads not yet ended; guarded by mu_
  bool closing_ = false;                                       // guarded by mu_
};

}  // namespace service
