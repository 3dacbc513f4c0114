/*
 * Carries one firing of a task from its log row to its follow-ups. createJob binds a task to its
 * protocol's handler; RunJob then writes the start row in beforeExecJob, registers a RunControl in
 * runs_, runs the attempts in execJob and stores the outcome in afterExecJob, which hands on the
 * notification and the dependent tasks. Other threads reach a run through its RunControl to wake,
 * cancel or stop it. runs_mu_ guards runs_, testing_ and retries_ended_, so that a run and a
 * restore test of the same task exclude each other.
 */
#include "internal/engine/service/pipeline.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "internal/base/logger/logger.h"
#include "internal/base/utils/format.h"
#include "internal/base/utils/utils.h"
#include "internal/engine/service/panic.h"

namespace service {
namespace {

// Calls f when the scope is left, by return or by exception. Copying is deleted because each copy
// would call f again.
template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

HandlerOutput Attempt(Handler& handler, const models::Task& task, const RunInfo& run) {
  try {
    return handler.Run(task, run);
  } catch (...) {
    // A handler that throws has failed; the text says why, for the log row and the retry line.
    const std::string text = CurrentExceptionText();
    logger::Error("panic#service/task:execJob#", text);
    return {text, utils::Status::Error("panic#service/task:execJob#" + text)};
  }
}

std::string TimeText(TimePoint t) {
  return utils::TimeText(std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
}

std::string NowText(const Clock& clock) { return TimeText(clock.Now()); }

// Where a cut may fall: not inside a UTF-8 sequence. The head's end moves back and the tail's
// start forward, so neither grows past its share.
bool InsideChar(const std::string& text, size_t at) {
  // Bytes after the first of a UTF-8 sequence have 10 as their top two bits. A position at the end
  // of the text is never inside, which stops the tail loop in CapOutput.
  return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

}  // namespace

// Hides the password in an HTTP task's URL for the log lines: after the scheme, u:pw@h/x becomes
// u:***@h/x. Commands of other protocols and URLs without a password come back unchanged.
std::string RedactedCommand(const models::Task& task) {
  const std::string& url = task.Command;
  if (task.Protocol != models::TaskHTTP) return url;
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const size_t authority = scheme + 3;
  const size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
  // The search runs backwards from the end of the authority, so an @ in the path or query does not
  // count, and of several the last one ends the user info.
  const size_t at = url.rfind('@', authority_end);
  if (at == std::string::npos || at < authority) return url;
  const size_t colon = url.find(':', authority);
  // A colon after the @ belongs to the port, as in u@h:80, so there is no password to hide.
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

Pipeline::Pipeline(PipelineEnv env, size_t slots, std::function<void(models::Task)> start_dependent,
                   std::function<void(std::function<void()>)> spawn)
    : env_(std::move(env)), slots_(slots), start_dependent_(std::move(start_dependent)), spawn_(std::move(spawn)) {}

TaskJob Pipeline::createJob(models::Task task) {
  std::shared_ptr<Handler> handler = env_.handlers(task.Protocol);
  if (!handler) {
    logger::Error("创建任务处理Job失败,不支持的任务协议#", task.Protocol);
    return {};
  }
  const models::Task stored = task;
  task.RetryTimes = std::clamp(task.RetryTimes, 0, kMaxRetryTimes);
  task.RetryInterval = std::clamp(task.RetryInterval, 0, kMaxRetryIntervalSeconds);
  WarnClamped(stored, task);
  return TaskJob(this, std::make_shared<const models::Task>(std::move(task)), std::move(handler));
}

void Pipeline::WarnClamped(const models::Task& stored, const models::Task& clamped) {
  if (stored.RetryTimes == clamped.RetryTimes && stored.RetryInterval == clamped.RetryInterval) return;
  {
    std::lock_guard lock(warned_mu_);
    // The insert fails for an id already warned about, so a task is warned about once however
    // often its job is created.
    if (!warned_.insert(stored.Id).second) return;
  }
  logger::Warnf("任务重试设置超出范围, 按范围内的值执行#任务ID-%d#重试次数%d按%d(0-%d)#重试间隔%d秒按%d秒(0-%d)", stored.Id,
                stored.RetryTimes, clamped.RetryTimes, kMaxRetryTimes, stored.RetryInterval, clamped.RetryInterval,
                kMaxRetryIntervalSeconds);
}

bool TaskJob::Run(TimePoint due, TimePoint next) const { return pipeline_->RunJob(*task_, *handler_, due, next); }

void TaskJob::Skip(TimePoint due, const std::string& reason) const { pipeline_->SkipJob(*task_, due, reason); }

// Ends a retry pause early. Outside a pause it returns false and leaves the alarm alone, so that
// the raise cannot shorten a later pause.
bool RunControl::Wake() {
  std::lock_guard lock(mu_);
  if (!pausing_) return false;
  alarm_.Raise();
  return true;
}

// The flag is set before the alarm is raised, so a Pause woken by it finds the flag set; the
// context carries the cancel to the handler of a running attempt.
void RunControl::Cancel() {
  cancelled_ = true;
  context_.Cancel();
  alarm_.Raise();
}

// Ends the retries but not the current attempt: unlike Cancel it leaves the context alone.
void RunControl::Stop() {
  stopped_ = true;
  alarm_.Raise();
}

void RunControl::Pause(Clock& clock, std::chrono::seconds duration) {
  {
    std::lock_guard lock(mu_);
    if (cancelled_ || stopped_) return;
    pausing_ = true;
  }
  clock.Pause(duration, alarm_);
  std::lock_guard lock(mu_);
  pausing_ = false;
  // A wake that came as the pause ran out is spent: it must not cut the next pause short.
  if (!cancelled_ && !stopped_) alarm_.WaitFor(std::chrono::seconds(0));
}

bool Pipeline::WakeRetry(int64_t task_id) {
  std::lock_guard lock(runs_mu_);
  bool woken = false;
  const auto [first, last] = runs_.equal_range(task_id);
  for (auto it = first; it != last; ++it) woken |= it->second->Wake();
  return woken;
}

int Pipeline::Cancel(int64_t task_id) {
  std::lock_guard lock(runs_mu_);
  int cancelled = 0;
  const auto [first, last] = runs_.equal_range(task_id);
  for (auto it = first; it != last; ++it, ++cancelled) it->second->Cancel();
  return cancelled;
}

void Pipeline::EndRetries() {
  std::lock_guard lock(runs_mu_);
  retries_ended_ = true;
  for (auto& [id, control] : runs_) control->Stop();
}

bool Pipeline::RunJob(const models::Task& task, Handler& handler, TimePoint due, TimePoint next) {
  const RunInfo run = beforeExecJob(task, due, next);
  if (run.task_log_id == 0) return false;
  // The guards run in reverse order: the slot is released, the control forgotten, and the instance
  // given up last. The outcome is written by then, so the next run of a task with Multi 0 cannot
  // start before it.
  ScopeExit unregister([&] {
    if (task.Multi == 0) instance_.Done(task.Id);
  });
  // Reachable by run-now and cancel from before its first attempt until its outcome is written.
  const auto control = std::make_shared<RunControl>();
  bool testing = false;
  {
    std::lock_guard lock(runs_mu_);
    testing = testing_.count(task.Id) > 0;
    // EndRetries sets its flag and walks runs_ under this same lock, so a run is either in the map
    // at that time or sees the flag here.
    if (retries_ended_) control->Stop();
    if (!testing) runs_.emplace(task.Id, control);
  }
  if (testing) {
    (void)env_.store.UpdateTaskLog(run.task_log_id, {{"status", int64_t{models::TaskLogCancel}},
                                                    {"result", std::string(kRestoreTestRunningText)},
                                                    {"end_time", TimeText(env_.clock.Now())}});
    logger::Warnf("跳过任务执行#%s#%s", task.Name, kRestoreTestRunningText);
    return true;
  }
  ScopeExit forget([&] {
    std::lock_guard lock(runs_mu_);
    const auto [first, last] = runs_.equal_range(task.Id);
    for (auto it = first; it != last; ++it) {
      // Several runs of one task may share the id, so the entry is found by its control.
      if (it->second == control) {
        runs_.erase(it);
        break;
      }
    }
  });
  slots_.Add();
  ScopeExit release([&] { slots_.Done(); });

  const std::string command = RedactedCommand(task);
  logger::Infof("开始执行任务#%s#命令-%s", task.Name, command);
  const TaskResult result = execJob(handler, task, run, control.get());
  if (result.Err.ok()) {
    logger::Infof("任务完成#%s#命令-%s", task.Name, command);
  } else if (result.Err.kind() == utils::ErrorKind::kCancelled) {
    logger::Warnf("任务已取消#%s#命令-%s", task.Name, command);
  } else {
    logger::Warnf("任务失败#%s#命令-%s#%s", task.Name, command, result.Err.message());
  }
  afterExecJob(task, result, run.task_log_id);
  return true;
}

// Writes a row for a firing that never ran, with due as its start time and reason as its result. A
// row that cannot be written is logged, not tried again.
void Pipeline::SkipJob(const models::Task& task, TimePoint due, const std::string& reason) {
  if (auto row = createTaskLog(task, models::TaskLogCancel, due, reason); !row.ok())
    logger::Errorf("任务跳过#写入任务日志失败#任务ID-%d#计划时间-%s#%s#%s", task.Id, TimeText(due), reason, row.message());
}

// Claims the task when Multi is 0 and writes the running row. Returns an empty RunInfo when the
// run must not start: an earlier one is still going, or the row could not be written before the
// deadline.
RunInfo Pipeline::beforeExecJob(const models::Task& task, TimePoint due, TimePoint deadline) {
  if (task.Multi == 0 && !instance_.TryAdd(task.Id)) {
    if (auto skipped = createTaskLog(task, models::TaskLogCancel, due, kStillRunningText); !skipped.ok())
      logger::Error("任务开始执行#写入任务日志失败-", skipped.status());
    return {};
  }
  if (deadline == TimePoint{}) deadline = env_.clock.Now() + kStartRowPatience;
  // A run without its row would be invisible to the operator, so the row is waited for (a store
  // locked by the console, say) until the run would meet its own next firing.
  TimePoint warned{};
  for (;;) {
    const TimePoint start = env_.clock.Now();
    auto id = createTaskLog(task, models::TaskLogRunning, start);
    if (id.ok()) {
      logger::Debugf("任务命令-%s", RedactedCommand(task));
      return {*id, due == TimePoint{} ? start : due};
    }
    const TimePoint now = env_.clock.Now();
    // Another pause must end before the deadline, or the run is given up now; without a next
    // firing the deadline is kStartRowPatience after the call.
    if (stopping_ || now + kStoreRetryPause >= deadline) {
      logger::Error("任务开始执行#写入任务日志失败-", id.status());
      logger::Warnf("跳过任务执行#任务ID-%d#计划时间-%s#任务日志无法写入, 本次执行未开始", task.Id,
                    TimeText(due == TimePoint{} ? now : due));
      // RunJob returns before its own guard is armed, so the claim is given back here; otherwise
      // later firings would be skipped as still running.
      if (task.Multi == 0) instance_.Done(task.Id);
      return {};
    }
    if (warned == TimePoint{} || now - warned >= kStoreRetryWarnEvery) {
      warned = now;
      logger::Warnf("任务开始执行#写入任务日志失败, 稍后重试#任务ID-%d#%s", task.Id, id.message());
    }
    env_.clock.Sleep(kStoreRetryPause);
  }
}

// Tries the task until it succeeds, its attempts are used up, its error is permanent, or it is
// cancelled or stopped. The retry count in the result is the index of the last attempt: with
// RetryTimes 2, three failures have the indexes 0, 1 and 2 and give 2.
TaskResult Pipeline::execJob(Handler& handler, const models::Task& task, const RunInfo& run, RunControl* control) {
  RunControl unreached;
  RunControl& ctl = control != nullptr ? *control : unreached;
  const int retries = std::clamp(task.RetryTimes, 0, kMaxRetryTimes);
  const int interval = std::clamp(task.RetryInterval, 0, kMaxRetryIntervalSeconds);
  const int attempts = retries + 1;
  // One line per failed attempt that a retry followed, shown in the row while the run goes on.
  std::string failed_lines;
  std::string last_line;  // what the run ends with when no attempt's output says it
  HandlerOutput out;
  int attempt = 0;
  for (;; ++attempt) {
    out = Attempt(handler, task, {run.task_log_id, run.time, attempt, ctl.context()});
    // Whatever a task prints, its row, notification and log lines stay of a bounded size: the
    // lines of the failed attempts take at most half of it, the output the rest.
    const std::string shown_lines = CapOutput(failed_lines, kOutputCap / 2);
    out.output = CapOutput(std::move(out.output), kOutputCap - shown_lines.size());
    // Success is checked before cancellation: an attempt that still finished well after a cancel
    // counts as done.
    if (out.err.ok()) return {shown_lines + out.output, utils::Status::Ok(), attempt};
    if (out.err.message().size() > kOutputCap) out.err = out.err.WithMessage(CapOutput(out.err.message()));
    if (ctl.cancelled()) break;
    const int failed = attempt + 1;
    // A stop seen here keeps the attempt's own output; one that comes during the pause ends the
    // run with kStoppedBeforeRetryText instead.
    if (failed == attempts || utils::IsPermanent(out.err.kind()) || ctl.stopped()) break;
    logger::Warnf("任务执行失败#任务id-%d#重试第%d次#输出-%s#错误-%s", task.Id, failed, out.output, out.err.message());
    // Without a set interval the pause grows with each failure: 1 minute after the first, 2 after
    // the second.
    const std::chrono::seconds pause = interval > 0 ? std::chrono::seconds(interval) : std::chrono::minutes(failed);
    failed_lines += utils::Sprintf("第%d次执行失败：%s，%s 重试\n", failed, out.err.message(),
                                   TimeText(env_.clock.Now() + pause));
    // The line is news, not the outcome: a store that cannot take it now gets it with the outcome.
    if (auto st = env_.store.UpdateTaskLog(run.task_log_id, {{"result", CapOutput(failed_lines, kOutputCap / 2)}});
        !st.ok())
      logger::Warnf("任务重试#写入失败原因到任务日志失败#任务日志ID-%d#%s", run.task_log_id, st.message());
    ctl.Pause(env_.clock, pause);
    if (ctl.cancelled()) break;
    if (ctl.stopped()) {
      last_line = kStoppedBeforeRetryText;
      break;
    }
  }
  const std::string shown_lines = CapOutput(failed_lines, kOutputCap / 2);
  if (ctl.cancelled()) return {shown_lines + kCancelledText, utils::Status::Cancelled(kCancelledText), attempt};
  // A backup or script run reports its failure only as an error; without this its row and its
  // notification would say nothing about why it failed.
  std::string output = last_line.empty() ? std::move(out.output) : std::move(last_line);
  if (output.empty()) output = CapOutput(out.err.message(), kOutputCap - shown_lines.size());
  return {shown_lines + output, std::move(out.err), attempt};
}

// Keeps the head and tail of a long text and notes between them what was cut. For 25 bytes of
// ASCII and a cap of 10 the head is the first 5 bytes and the tail starts at 20, so 15 bytes go.
// The note comes on top of cap, so the result can be longer than cap.
std::string CapOutput(std::string text, size_t cap) {
  if (text.size() <= cap) return text;
  size_t head = cap / 2;
  while (head > 0 && InsideChar(text, head)) --head;
  size_t tail = text.size() - (cap - cap / 2);
  while (InsideChar(text, tail)) ++tail;
  const std::string note = utils::Sprintf("\n……(输出共%d字节, 中间%d字节已省略)……\n", text.size(), tail - head);
  return text.substr(0, head) + note + text.substr(tail);
}

void Pipeline::afterExecJob(const models::Task& task, const TaskResult& result, int64_t task_log_id) {
  // The outcome of a run that happened is never dropped: a locked store is waited for.
  TimePoint warned{};
  for (;;) {
    const utils::Status st = updateTaskLog(task_log_id, result);
    if (st.ok()) break;
    // At shutdown one failed write ends the wait, and the follow-ups below still happen.
    if (stopping_) {
      logger::Error("任务结束#更新任务日志失败-", st);
      break;
    }
    const TimePoint now = env_.clock.Now();
    if (warned == TimePoint{} || now - warned >= kStoreRetryWarnEvery) {
      warned = now;
      logger::Warnf("任务结束#更新任务日志失败, 稍后重试#任务日志ID-%d#%s", task_log_id, st.message());
    }
    env_.clock.Sleep(kStoreRetryPause);
  }
  // A run cancelled on request was stopped by whoever would be told; nothing follows it.
  if (result.Err.kind() == utils::ErrorKind::kCancelled) return;
  // The hand-off may wait for room in the queue, so it has a thread of its own; a follow-up with
  // nothing to do costs no thread, which matters when a thousand jobs end together.
  if (std::optional<notify::Message> message = NotificationFor(task, result)) {
    spawn_([this, message = std::move(*message)] { env_.notify(message); });
  }
  if (HasDependents(task)) spawn_([this, task, result] { execDependencyTask(task, result); });
  // Called on the run's own thread, so the run stays registered until it returns.
  if (result.Err.ok() && task.Protocol == models::TaskDataBase && after_backup_) after_backup_(task);
}

// Refuses while a run of the task is registered. Otherwise the id stays in testing_ until
// ReleaseRestoreTest, and RunJob ends new runs with a cancelled row.
bool Pipeline::HoldForRestoreTest(int64_t task_id) {
  std::lock_guard lock(runs_mu_);
  if (runs_.count(task_id) > 0) return false;
  testing_.insert(task_id);
  return true;
}

void Pipeline::ReleaseRestoreTest(int64_t task_id) {
  std::lock_guard lock(runs_mu_);
  testing_.erase(task_id);
}

utils::Result<int64_t> Pipeline::createTaskLog(const models::Task& task, int status, TimePoint start,
                                               const std::string& result) {
  models::TaskLog log;
  log.TaskId = task.Id;
  log.Name = task.Name;
  log.Spec = task.Spec;
  log.Protocol = task.Protocol;
  log.Command = task.Command;
  log.Timeout = task.Timeout;
  log.StartTime = start == TimePoint{} ? NowText(env_.clock) : TimeText(start);
  log.Status = status;
  log.Result = result;
  if (task.Protocol == models::TaskRPC) {
    for (const models::TaskHostDetail& host : task.Hosts) log.Hostname += utils::Sprintf("%s - %s<br>", host.Alias, host.Name);
  }
  return env_.store.CreateTaskLog(std::move(log));
}

// Writes the whole outcome in one update, so afterExecJob can simply repeat a failed call; the end
// time is taken anew each time.
utils::Status Pipeline::updateTaskLog(int64_t task_log_id, const TaskResult& result) {
  const int status = result.Err.ok() ? models::TaskLogFinish : models::TaskLogFailure;
  return env_.store.UpdateTaskLog(task_log_id, {{"retry_times", int64_t{result.RetryTimes}},
                                                {"status", int64_t{status}},
                                                {"result", result.Result},
                                                {"end_time", NowText(env_.clock)}});
}

// Builds the message for a finished run, or nullopt when none is due. A NotifyStatus other than
// the three named values, such as 2, passes all the status tests and sends for either outcome.
std::optional<notify::Message> NotificationFor(const models::Task& task, const TaskResult& result) {
  constexpr int kNever = 0, kOnFailure = 1, kOnKeyword = 3;
  constexpr int kWebHook = 3;  // the only channel without receivers
  const bool failed = !result.Err.ok();
  if (task.NotifyStatus == kNever) return std::nullopt;
  if (task.NotifyStatus == kOnKeyword && result.Result.find(task.NotifyKeyword) == std::string::npos) return std::nullopt;
  if (task.NotifyStatus == kOnFailure && !failed) return std::nullopt;
  if (task.NotifyType != kWebHook && task.NotifyReceiverId.empty()) return std::nullopt;
  return notify::Message{{"task_type", int64_t{task.NotifyType}},
                         {"task_receiver_id", task.NotifyReceiverId},
                         {"name", task.Name},
                         {"output", result.Result},
                         {"status", std::string(failed ? "失败" : "成功")},
                         {"task_id", int64_t{task.Id}}};
}

bool HasDependents(const models::Task& task) {
  // Trimming makes a 0 with spaces around it count as 0, which like an empty list stands for no
  // dependents.
  const std::string_view ids = utils::TrimSpace(task.DependencyTaskId);
  return task.Level == models::TaskLevelParent && !ids.empty() && ids != "0";
}

void Pipeline::execDependencyTask(const models::Task& task, const TaskResult& result) {
  if (!HasDependents(task)) return;
  const std::string ids(utils::TrimSpace(task.DependencyTaskId));
  // Only a strong dependency is broken by a failure; with another status the children run whatever
  // the parent's outcome was.
  if (task.DependencyStatus == models::TaskDependencyStatusStrong && !result.Err.ok()) {
    logger::Infof("父子任务为强依赖关系, 父任务执行失败, 不运行依赖任务#主任务ID-%d", task.Id);
    return;
  }
  auto children = env_.store.GetDependencyTaskList(ids);
  if (!children.ok()) {
    logger::Errorf("获取依赖任务失败#主任务ID-%d#%s", task.Id, children.message());
    return;
  }
  if (children->empty()) logger::Errorf("依赖任务列表为空#主任务ID-%d", task.Id);
  for (models::Task& child : *children) {
    // createTaskLog copies Spec into the row, so a child's row names the parent that started it.
    child.Spec = utils::Sprintf("依赖任务(主任务ID-%d)", task.Id);
    start_dependent_(std::move(child));
  }
}

}  // namespace service
