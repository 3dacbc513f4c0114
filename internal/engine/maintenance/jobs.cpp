/*
 * Runs each maintenance order on a detached thread and keeps its text in a Job that State reads.
 * Start registers the job, the thread feeds it through the two Output functions, and Finish
 * records the result and drops the oldest ended runs. One mutex guards the shared state, and the
 * running_ count lets WaitAndExit hold back destruction until the runs have finished.
 */
#include "internal/engine/maintenance/jobs.h"

#include <thread>

#include "internal/base/logger/logger.h"
#include "internal/base/utils/format.h"

namespace maintenance {

struct Jobs::Job {
  int64_t id = 0;
  int64_t task_id = 0;
  ctlchan::MaintenanceKind kind{};
  // Guarded by the owner's mu_.
  ctlchan::MaintenanceState::Phase state = ctlchan::MaintenanceState::Phase::kRunning;
  std::string out, err, message;
  uint64_t finished_order = 0;  // 0 while running
};

Jobs::Jobs(RunFn run) : run_(std::move(run)) {}

Jobs::~Jobs() { WaitAndExit(); }

utils::Result<int64_t> Jobs::Start(int64_t task_id, const ctlchan::MaintenanceOrder& order) {
  auto job = std::make_shared<Job>();
  {
    // The closing_ check and the count share one lock, so WaitAndExit either waits for this run or
    // has it refused.
    std::lock_guard lock(mu_);
    if (closing_) return utils::Status::Refused("the engine is stopping: no maintenance starts now");
    job->id = next_id_++;
    job->task_id = task_id;
    job->kind = order.kind;
    jobs_[job->id] = job;
    ++running_;
  }
  logger::Infof("维护开始#运行ID-%d#%s#任务ID-%d", job->id, ctlchan::MaintenanceKindName(order.kind), task_id);
  std::thread([this, job] {
    // Each piece ends a line, so that a reader sees whole lines.
    const auto append = [this](std::string Job::*stream, Job& j) {
      // Takes mu_ for each piece, so run_ must be called without holding it. The reference j stays
      // valid because the thread owns a share of the job.
      return [this, stream, &j](const std::string& text) {
        std::lock_guard lock(mu_);
        (j.*stream) += text;
        (j.*stream) += '\n';
      };
    };
    const Output output{append(&Job::out, *job), append(&Job::err, *job)};
    utils::Status status;
    try {
      status = run_(job->kind, job->task_id, output);
    } catch (const std::exception& e) {
      status = utils::Status::Error(utils::ErrorKind::kInternal, std::string("maintenance stopped: ") + e.what());
    }
    Finish(*job, status);
  }).detach();
  return job->id;
}

void Jobs::Finish(Job& job, const utils::Status& status) {
  logger::Infof("维护结束#运行ID-%d#%s", job.id, status.ok() ? "成功" : status.message());
  std::lock_guard lock(mu_);
  job.state = status.ok() ? ctlchan::MaintenanceState::Phase::kSucceeded : ctlchan::MaintenanceState::Phase::kFailed;
  job.message = status.ok() ? "" : status.message();
  job.finished_order = ++finished_count_;
  // The oldest finished runs go once more than kFinishedRunsKept have ended.
  size_t ended = 0;
  for (const auto& [id, j] : jobs_) ended += j->finished_order != 0;
  // Goes by order of ending, not by id: with 21 ended, a long run 1 that ended last stays and the
  // earliest to end is erased.
  while (ended > kFinishedRunsKept) {
    auto oldest = jobs_.end();
    for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
      if (it->second->finished_order != 0 &&
          (oldest == jobs_.end() || it->second->finished_order < oldest->second->finished_order)) {
        oldest = it;
      }
    }
    jobs_.erase(oldest);
    --ended;
  }
  // Comes after the result is stored, so a waiter that wakes finds every job in its final state.
  if (--running_ == 0) idle_.notify_all();
}

utils::Result<std::string> Jobs::State(int64_t run_id, const ctlchan::MaintenanceRead& read) const {
  std::lock_guard lock(mu_);
  const auto it = jobs_.find(run_id);
  if (it == jobs_.end()) return utils::Status::NotFound(utils::Sprintf("no maintenance run %d in this engine", run_id));
  const Job& job = *it->second;
  // The streams go in as pointers, so mu_ stays held while they are encoded and no append can
  // change them meanwhile.
  return ctlchan::EncodeMaintenanceState({job.state, &job.out, &job.err, job.message}, read);
}

void Jobs::WaitAndExit() {
  std::unique_lock lock(mu_);
  closing_ = true;
  idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace maintenance
