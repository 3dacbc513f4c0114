/*
 * Runs restores and restore tests on detached threads and keeps the state that followers read. A
 * start checks its order under start_mu_, builds a Job and passes it with a closure to Launch,
 * which writes the log row, enters the job in jobs_ and starts the thread. Run carries out the
 * closure, feeds progress into the job under mu_ and hands the outcome to Finish, which settles
 * the row, then the in-memory state, then the notification. Where both locks are needed, start_mu_
 * is taken before mu_. The counter running_ stands in for joining threads, so shutdown waits for
 * it to reach zero.
 */
#include "internal/engine/service/restore_jobs.h"

#include <string.h>

#include <deque>
#include <thread>

#include "internal/base/logger/logger.h"
#include "internal/base/utils/format.h"
#include "internal/base/utils/utils.h"
#include "internal/store/catalogue.h"
#include "internal/store/restore_tests.h"
#include "internal/store/settings.h"
#include "internal/store/task_log.h"

namespace service {
namespace {

using Steady = std::chrono::steady_clock;

std::string TimeText(TimePoint t) {
  return utils::TimeText(std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
}

// A restore this process does not hold (it ended long ago, or before the engine's start) as its
// log row tells it.
utils::Result<ctlchan::RestoreState> FinishedState(int64_t run_id) {
  auto rows = models::TaskLog{}.List({{"Id", run_id}});
  if (!rows.ok()) return rows.status();
  // The log is searched by id alone, so the name's prefix is what proves the row belongs to a
  // restore or a restore test; other rows answer kNotFound.
  if (rows->empty() || !(rows->front().Name.starts_with(kRestoreRunPrefix) ||
                          rows->front().Name.starts_with(kRestoreTestRunPrefix)))
    return utils::Status::NotFound(utils::Sprintf("there is no restore run %d", run_id));
  const models::TaskLog& row = rows->front();
  ctlchan::RestoreState state;
  state.task_id = row.TaskId;
  state.output = row.Result;
  if (row.Status == models::TaskLogFinish) {
    state.state = ctlchan::RestoreState::Phase::kSucceeded;
  } else {
    // Running in the row but unknown here: its engine ended mid-run, and a start marks it failed.
    state.state = ctlchan::RestoreState::Phase::kFailed;
    // Finish puts the error after the output on a line of its own, so the text after the last
    // newline is the message: "使用副本 local\nWrong password" gives "Wrong password". A cancelled run
    // has a failure row too, so here it reads as kFailed, with the cancel text at the end.
    const size_t last = row.Result.rfind('\n');
    state.message = row.Status == models::TaskLogFailure
                        ? (last == std::string::npos ? row.Result : row.Result.substr(last + 1))
                        : models::kInterruptedResult;
  }
  return state;
}

}  // namespace

// One restore as its thread, its followers and a cancel see it.
struct RestoreJobs::Job {
  // Set by Launch before the thread exists and not changed later, so the thread reads it without a
  // lock.
  int64_t run_id = 0;
  models::Task task;  // the backup's task (a zero task when it was deleted since)
  std::pair<int64_t, std::string> target;  // a restore's instance and database
  int64_t tested_task = 0;                 // a restore test's task
  const char* prefix = kRestoreRunPrefix;  // of the row's and the notification's name
  const utils::Context ctx = utils::Context::WithCancel(utils::Context::Background());

  // Guarded by RestoreJobs::mu_.
  ctlchan::RestoreState state;
  std::deque<std::pair<Steady::time_point, int64_t>> samples;  // (when, bytes done) of the step
  bool cancel_asked = false;

  void Advance(const restore::Progress& p, Steady::time_point now) {
    // Byte counts of two steps are not comparable, so a new phase starts its samples afresh.
    if (p.phase != state.step) samples.clear();
    state.step = p.phase;
    state.done = p.done;
    state.total = p.total;
    // The front is dropped while the sample behind it is already a full window old, so the span
    // stays at least kRateWindow once there is enough history. With samples at 0, 1 and 6 s, the
    // one at 0 goes and the rate is taken over 5 s.
    samples.emplace_back(now, p.done);
    while (samples.size() > 2 && now - samples[1].first >= kRateWindow) samples.pop_front();
    const auto span = std::chrono::duration<double>(now - samples.front().first).count();
    // A lone sample has a span of 0 and would divide by zero; a very short span would give a wild
    // figure. From 10 bytes to 110 bytes in 4 s the rate is 25 per second.
    state.rate = span > 0.2 ? static_cast<int64_t>(static_cast<double>(p.done - samples.front().second) / span) : 0;
  }
};

RestoreJobs::RestoreJobs(PipelineEnv env, std::string client_tool, RestoreFn run, TestFn test, BackupGate gate)
    : env_(std::move(env)),
      client_tool_(std::move(client_tool)),
      run_(std::move(run)),
      test_(std::move(test)),
      gate_(std::move(gate)) {}

std::string RestoreJobs::WorkRoot() const {
  // Read anew for each run, so a changed setting applies to the next one. An unreadable setting
  // and an empty one both fall back to the default path.
  auto store_path = models::GSetting::StorePath();
  return store_path.ok() && !store_path->empty() ? *store_path : models::kDefaultStorePath;
}

// The detached threads use this object's members, so none may still run when those are destroyed.
RestoreJobs::~RestoreJobs() { WaitAndExit(); }

utils::Result<int64_t> RestoreJobs::Start(int64_t backup_id, const ctlchan::RestoreOrder& order) {
  auto backup = models::FindBackup(backup_id);
  if (!backup.ok()) return backup.status();
  if (backup->Copies.empty())
    return utils::Status::NotFound(utils::Sprintf("backup %d has no copy left to restore from", backup_id));
  auto task = env_.store.TaskDetail(backup->TaskId);
  if (!task.ok()) return task.status();

  // One start at a time: the check for a busy target and the job's entry are one step.
  std::lock_guard starting(start_mu_);
  auto job = std::make_shared<Job>();
  job->task = *task;
  // A deleted task comes back zeroed; the id is put back from the backup.
  job->task.Id = backup->TaskId;
  // The defaults are filled in before targets are compared, so an order that names nothing and one
  // that spells out the backup's own instance and database count as the same target.
  job->target = {order.instance_id > 0 ? order.instance_id : backup->DhostId,
                 order.database.empty() ? backup->Database : order.database};
  job->state.task_id = backup->TaskId;
  {
    std::lock_guard lock(mu_);
    if (closing_) return utils::Status::Refused("the engine is stopping; no restore starts now");
    // Finished jobs stay in jobs_ for followers, so they must be skipped or a database would
    // remain busy after its restore. The lock ends with this block, leaving State and progress
    // free while Launch writes the row.
    for (const auto& [id, other] : jobs_) {
      if (!other->state.finished() && other->target == job->target) {
        return utils::Status::Refused(utils::Sprintf("restore run %d is already writing the database %s of instance %d",
                                                     id, job->target.second, job->target.first));
      }
    }
  }

  models::TaskLog log;
  log.TaskId = backup->TaskId;
  log.Name = kRestoreRunPrefix + (task->Name.empty() ? utils::Sprintf("任务%d", backup->TaskId) : task->Name);
  log.Protocol = task->Protocol;
  log.Command = utils::Sprintf("还原备份 %d（%s，%s，%s）到实例 %d 的数据库 %s%s", backup_id, backup->Database,
                               backup->BackupTime, backup->File, job->target.first, job->target.second,
                               order.replace ? "（覆盖）" : "");

  restore::Request request;
  request.backup_id = backup_id;
  request.from = order.from;
  request.instance_id = order.instance_id;
  request.database = order.database;
  request.replace = order.replace;
  request.password_given = order.password_given;
  request.password = order.password;
  request.client_tool = client_tool_;
  request.work_root = WorkRoot();
  auto started = Launch(job, std::move(log), [this, request = std::move(request)](const utils::Context& ctx, const auto& progress) mutable {
    restore::Outcome outcome = run_(ctx, request, progress);
    // Wipes the closure's own copy of the password once the restore returns. A plain memset before
    // destruction could be optimised away; explicit_bzero is not.
    explicit_bzero(request.password.data(), request.password.size());
    return outcome;
  });
  if (started.ok()) {
    logger::Infof("还原开始#运行ID-%d#备份ID-%d#目标实例-%d#目标数据库-%s", *started, backup_id, job->target.first,
                  job->target.second);
  }
  return started;
}

utils::Result<int64_t> RestoreJobs::StartTest(int64_t task_id) {
  auto task = env_.store.TaskDetail(task_id);
  if (!task.ok()) return task.status();
  if (task->Id == 0) return utils::Status::NotFound(utils::Sprintf("task %d does not exist", task_id));
  std::lock_guard starting(start_mu_);
  auto job = std::make_shared<Job>();
  job->task = *task;
  job->tested_task = task_id;
  job->prefix = kRestoreTestRunPrefix;
  job->state.task_id = task_id;
  {
    std::lock_guard lock(mu_);
    if (closing_) return utils::Status::Refused("the engine is stopping; no restore test starts now");
    for (const auto& [id, other] : jobs_) {
      // An ordinary restore keeps tested_task at 0, so it does not block a test.
      if (!other->state.finished() && other->tested_task == task_id) {
        return utils::Status::Refused(utils::Sprintf("run %d is already testing the restores of task %s", id, task->Name));
      }
    }
  }
  models::TaskLog log;
  log.TaskId = task_id;
  log.Name = kRestoreTestRunPrefix + task->Name;
  log.Protocol = task->Protocol;
  log.Command = "还原校验：最新备份还原到临时数据库，检查后删除";
  // The closure holds the job itself because run_id is known only after Launch has written the
  // row; it is read later, on the job's thread.
  auto started = Launch(job, std::move(log), [this, task_id, job](const utils::Context& ctx, const auto& progress) {
    // Never beside a backup of the same task: its files and the catalogue are still changing.
    bool held = !gate_.hold;
    while (!held && !ctx.Done()) {
      // A false answer holds nothing, so the loop may simply ask again. A cancel during the wait
      // is noticed after at most one poll pause, and that path leaves before the release guard
      // exists.
      held = gate_.hold(task_id);
      if (!held) {
        progress(restore::Progress{"等待备份结束", 0, -1});
        std::this_thread::sleep_for(kBackupWaitPoll);
      }
    }
    if (!held) return restore::Outcome{utils::Status::Cancelled("还原校验在等待备份结束时按要求停止"), ""};
    // Released however the test ends, a fault included: the task's backups must not stay held.
    struct Release {
      const BackupGate& gate;
      int64_t task_id;
      ~Release() {
        if (gate.release) gate.release(task_id);
      }
    } release{gate_, task_id};
    return test_(ctx, restore::TestOrder{task_id, job->run_id, client_tool_, WorkRoot()}, progress);
  });
  if (started.ok()) logger::Infof("还原校验开始#运行ID-%d#任务-%s", *started, task->Name);
  return started;
}

utils::Result<int64_t> RestoreJobs::AfterBackup(const models::Task& task) {
  auto plan = models::FindRestoreTestPlan(task.Id);
  if (!plan.ok()) {
    logger::Errorf("还原校验#读取设置失败#任务-%s#%s", task.Name, plan.message());
    return plan.status();
  }
  if (plan->Kind != models::RestoreTestAfterBackup) return int64_t{0};
  // StartTest returns once the thread is started; waiting for the backup happens there and not in
  // this caller.
  auto started = StartTest(task.Id);
  if (!started.ok()) logger::Errorf("还原校验#未开始#任务-%s#%s", task.Name, started.message());
  return started;
}

utils::Result<int64_t> RestoreJobs::Launch(std::shared_ptr<Job> job, models::TaskLog log, Work work) {
  log.StartTime = TimeText(env_.clock.Now());
  log.Status = models::TaskLogRunning;
  // The row comes first because its id is the job's key. If it cannot be written, no job has been
  // entered and there is nothing to undo.
  auto run_id = env_.store.CreateTaskLog(std::move(log));
  if (!run_id.ok()) {
    return run_id.status().WithMessage("the run log row cannot be written: " + run_id.message());
  }
  job->run_id = *run_id;

  // Held until the thread is started or the entry is rolled back, so the new thread's first
  // progress report waits for a complete entry.
  std::lock_guard lock(mu_);
  jobs_[job->run_id] = job;
  ++running_;
  // The order of ids is the order of starts: the oldest finished are forgotten first.
  for (auto it = jobs_.begin(); jobs_.size() > kFinishedRestoresKept && it != jobs_.end();) {
    // Running jobs are passed over, so the map can exceed the limit when many run at once. Erasing
    // drops only the map's reference; a thread still sending its notification keeps its job alive
    // through its own pointer.
    it = it->second->state.finished() ? jobs_.erase(it) : std::next(it);
  }
  try {
    std::thread([this, job, work = std::move(work)]() mutable { Run(job, std::move(work)); }).detach();
  } catch (const std::system_error& e) {
    // No thread will lower the count or settle the row, so both are done here; a count left raised
    // would make WaitAndExit wait forever.
    --running_;
    jobs_.erase(job->run_id);
    const std::string why = utils::Sprintf("no thread could be started for the run: %s", e.what());
    (void)env_.store.UpdateTaskLog(job->run_id, {{"status", int64_t{models::TaskLogFailure}},
                                           {"result", why},
                                           {"end_time", TimeText(env_.clock.Now())}});
    return utils::Status::Io(why);
  }
  return job->run_id;
}

void RestoreJobs::Run(std::shared_ptr<Job> job, Work work) {
  restore::Outcome outcome;
  try {
    outcome = work(job->ctx, [&](const restore::Progress& p) {
      // Taken before the lock, so waiting for it does not shift the sample's time.
      const auto now = Steady::now();
      std::lock_guard lock(mu_);
      job->Advance(p, now);
    });
  } catch (const std::exception& e) {
    // An exception leaving a thread's function would end the whole process, so it becomes a failed
    // outcome instead.
    outcome.status = utils::Status::Internal(utils::Sprintf("the restore stopped on a fault: %s", e.what()));
  }
  work = nullptr;  // a restore's order, password included, goes now
  // Comes before the count goes down, so WaitAndExit returns only after the row and the
  // notification have been dealt with.
  Finish(*job, outcome);
  std::lock_guard lock(mu_);
  // Notified under the lock: once the waiter may go on, this thread touches nothing of ours.
  if (--running_ == 0) idle_.notify_all();
}

void RestoreJobs::Finish(Job& job, const restore::Outcome& outcome) {
  TaskResult result;
  result.Err = outcome.status;
  result.Result = outcome.output;
  bool cancelled = false;
  {
    std::lock_guard lock(mu_);
    // A restore that succeeded in spite of a cancel counts as succeeded; any failure after the
    // request counts as cancelled.
    cancelled = job.cancel_asked && !outcome.status.ok();
  }
  if (!outcome.status.ok()) {
    result.Result += (result.Result.empty() ? "" : "\n") + outcome.status.message();
    if (cancelled) result.Result += std::string("\n") + kCancelledText;
  }
  // The row is what the operator reads later: retried while the store is busy, as a run's is.
  for (int tries = 0;; ++tries) {
    const utils::Status st = env_.store.UpdateTaskLog(
        job.run_id, {{"status", int64_t{outcome.status.ok() ? models::TaskLogFinish : models::TaskLogFailure}},
                     {"result", CapOutput(result.Result)},
                     {"end_time", TimeText(env_.clock.Now())}});
    if (st.ok()) break;
    // Up to 31 attempts with 30 pauses between them. Giving up still lets the in-memory state end
    // below, so followers do not wait forever and the target is freed.
    if (tries >= 30) {
      logger::Errorf("还原结束#更新任务日志失败#运行ID-%d#%s", job.run_id, st.message());
      break;
    }
    env_.clock.Sleep(kStoreRetryPause);
  }
  {
    std::lock_guard lock(mu_);
    // From here on the job counts as finished: its target is free and a cancel is refused. The row
    // was settled first, so a follower that sees the end can look there.
    job.state.state = outcome.status.ok() ? ctlchan::RestoreState::Phase::kSucceeded
                      : cancelled         ? ctlchan::RestoreState::Phase::kCancelled
                                          : ctlchan::RestoreState::Phase::kFailed;
    job.state.message = outcome.status.ok() ? "" : outcome.status.message();
    job.state.output = result.Result;
    job.state.rate = 0;
  }
  logger::Infof("还原结束#运行ID-%d#%s", job.run_id, outcome.status.ok() ? "成功" : outcome.status.message());
  if (outcome.status.ok() || cancelled) return;
  models::Task named = job.task;
  named.Name = job.prefix + job.task.Name;
  if (std::optional<notify::Message> message = NotificationFor(named, result)) env_.notify(*message);
}

utils::Result<ctlchan::RestoreState> RestoreJobs::State(int64_t run_id) const {
  std::unique_lock lock(mu_);
  auto it = jobs_.find(run_id);
  if (it == jobs_.end()) {
    // The log query can be slow, so it must not hold up progress reports and other callers.
    lock.unlock();
    return FinishedState(run_id);
  }
  ctlchan::RestoreState state = it->second->state;
  // The rate is recomputed only when progress arrives, so a stalled restore would go on showing
  // its last speed. Only the returned copy is changed.
  if (state.state == ctlchan::RestoreState::Phase::kRunning && !it->second->samples.empty() &&
      Steady::now() - it->second->samples.back().first > kRateWindow) {
    state.rate = 0;  // nothing moved for a while
  }
  return state;
}

utils::Status RestoreJobs::Cancel(int64_t run_id) {
  std::lock_guard lock(mu_);
  auto it = jobs_.find(run_id);
  if (it == jobs_.end()) return utils::Status::NotFound(utils::Sprintf("this engine has no restore run %d", run_id));
  if (it->second->state.finished())
    return utils::Status::Refused(utils::Sprintf("restore run %d has already ended", run_id));
  // The flag lets Finish tell a cancel from a failure, while the context is what stops the work.
  // This returns at once; the run ends when its work notices.
  it->second->cancel_asked = true;
  it->second->ctx.Cancel();
  logger::Infof("还原取消#运行ID-%d", run_id);
  return utils::Status::Ok();
}

void RestoreJobs::WaitAndExit() {
  std::unique_lock lock(mu_);
  closing_ = true;
  // closing_ is never reset, so a second call, such as the destructor's after an explicit one,
  // finds the count at zero and returns.
  idle_.wait(lock, [&] { return running_ == 0; });
}

}  // namespace service
