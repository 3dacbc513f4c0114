#include "internal/engine/service/registry.h"

#include <execinfo.h>

#include <cstdlib>
#include <algorithm>
#include <thread>

#include "internal/base/logger/logger.h"
#include "internal/base/utils/format.h"

namespace service {
namespace {

constexpr size_t kTraceLimit = 4096;
constexpr int kTraceFrames = 32;

// Holds one job's share of the run counter; gives it back when the job's function goes away,
// whether it ran or could not be started.
class CountToken {
 public:
  explicit CountToken(TaskCount& count) : count_(count) { count_.Add(); }
  ~CountToken() { count_.Done(); }
  CountToken(const CountToken&) = delete;
  CountToken& operator=(const CountToken&) = delete;

 private:
  TaskCount& count_;
};

// Where a rejected expression was added from, for the error line of a task that will not run.
std::string StackTrace() {
  void* frames[kTraceFrames];
  const int n = backtrace(frames, kTraceFrames);
  char** symbols = backtrace_symbols(frames, n);
  if (symbols == nullptr) return "";
  std::string out;
  for (int i = 0; i < n; ++i) {
    const std::string frame = (out.empty() ? "" : " | ") + std::string(symbols[i]);
    if (out.size() + frame.size() > kTraceLimit) break;
    out += frame;
  }
  std::free(symbols);
  return out;
}

}  // namespace

Registry::Registry(PipelineEnv env, size_t slots, size_t max_running, size_t max_waiting)
    : env_(env),
      pipeline_(
          std::move(env), slots, [this](models::Task task) { Run(std::move(task)); },
          [this](std::function<void()> fn) { workers_.Spawn("任务后续处理", std::move(fn)); }),
      queue_(env_.clock, workers_,
             max_running > 0 ? max_running : DefaultMaxRunningJobs(std::thread::hardware_concurrency()), max_waiting),
      cron_(
          env_.clock,
          [this](Cron::Firing firing) {
            // Every scheduled job is a task's (Schedule puts nothing else in).
            if (const TaskJob* job = firing.job.target<TaskJob>()) Launch(*job, firing.name, firing.due, firing.next);
          },
          [this](size_t jobs) { workers_.Prepare(std::min(jobs, queue_.FreePlaces())); }) {}

Registry::~Registry() {
  cron_.Stop();
  pipeline_.Stop();
  workers_.WaitIdle();
}

void Registry::Initialize() {
  cron_.Start();
  logger::Info("开始初始化定时任务");
  int64_t count = 0;
  bool full = false;
  // Each page starts after the last id of the one before, so that a task the console adds or
  // deletes meanwhile cannot shift a page and make another task be skipped or loaded twice.
  int64_t after_id = 0;
  for (int64_t page = 1; page < kLoadPageLimit; ++page) {
    auto tasks = env_.store.ActiveListAfter(after_id, kLoadPageSize);
    if (!tasks.ok()) logger::Fatalf("定时任务初始化#获取任务列表错误: %s", tasks.message());
    if (tasks->empty()) {
      full = false;
      break;
    }
    full = static_cast<int64_t>(tasks->size()) == kLoadPageSize;
    after_id = tasks->back().Id;
    for (models::Task& task : *tasks) {
      Add(std::move(task));
      ++count;
    }
  }
  // Running out of pages must not drop tasks without a trace.
  if (full) logger::Warnf("定时任务初始化#已达到加载上限%d个, 其余启用的任务未加入调度器", count);
  logger::Infof("定时任务初始化完成, 共%d个定时任务添加到调度器", count);
}

void Registry::Add(models::Task task) { Schedule(std::move(task), false); }

void Registry::RemoveAndAdd(models::Task task) { Schedule(std::move(task), true); }

void Registry::Schedule(models::Task task, bool replace) {
  const std::string name = std::to_string(task.Id);
  const std::string expr = task.Spec;
  const TaskJob job = pipeline_.createJob(std::move(task));
  if (!job) {
    if (replace) cron_.Remove(name);
    return;
  }
  const utils::Status added = replace ? cron_.Replace(name, expr, Cron::Job(job)) : cron_.Add(name, expr, Cron::Job(job));
  if (!added.ok()) {
    logger::Error("添加任务到调度器失败#", utils::Sprintf("panic: %v %s", added.message(), StackTrace()));
  }
}

void Registry::Remove(int64_t task_id) { cron_.Remove(std::to_string(task_id)); }

TimePoint Registry::NextRunTime(const models::Task& task) const {
  if (task.Level != models::TaskLevelParent || task.Status != models::Enabled) return TimePoint{};
  return cron_.NextRun(std::to_string(task.Id)).value_or(TimePoint{});
}

void Registry::WaitAndExit() {
  cron_.Stop();
  queue_.Close();
  // A run pausing for minutes before its retry must not hold the stop up.
  pipeline_.EndRetries();
  count_.Exit();
  queue_.ReportSkipped();
}

void Registry::Run(models::Task task) {
  const TaskJob job = pipeline_.createJob(std::move(task));
  if (job) Launch(job, "", TimePoint{}, TimePoint{});
}

void Registry::Launch(const TaskJob& job, const std::string& key, TimePoint due, TimePoint next) {
  auto token = std::make_shared<CountToken>(count_);
  queue_.Submit(QueuedJob{key, next, [job, due, next, token] { return job.Run(due, next); },
                          [job, due, token](const std::string& reason) { job.Skip(due, reason); }});
}

void Registry::TaskStore(int64_t id) {
  auto status = env_.store.GetTaskStatus(id);
  if (!status.ok()) {
    // A deleted task is no news; a store that cannot answer leaves the old entry, and says so.
    if (status.message() != "not exist") logger::Errorf("重新加载任务失败#任务ID-%d#%s", id, status.message());
    return;
  }
  if (*status != models::Enabled) return;
  auto task = env_.store.TaskDetail(id);
  if (!task.ok()) {
    logger::Error(task.status());
    return;
  }
  RemoveAndAdd(std::move(task).value());
}

void Registry::DeTask(int64_t task_id) { cron_.Remove(std::to_string(task_id)); }

utils::Result<TimePoint> Registry::TaskTimeInfo(int64_t task_id) {
  auto task = env_.store.TaskDetail(task_id);
  if (!task.ok()) return task.status();
  return NextRunTime(*task);
}

utils::Result<RunStart> Registry::RunNow(int64_t task_id) {
  if (task_id <= 0) return utils::Status::NotFound("no such task");
  auto task = env_.store.TaskDetail(task_id);
  if (!task.ok()) return task.status();
  if (task->Id == 0) return utils::Status::NotFound("no such task");
  if (task->Status != models::Enabled) return utils::Status::Invalid(utils::Sprintf("task %d is disabled", task_id));
  return RunOnRequest(std::move(task).value());
}

utils::Result<RunStart> Registry::RunOnRequest(models::Task task) {
  const int64_t id = task.Id;
  if (pipeline_.WakeRetry(id)) {
    logger::Infof("立即执行任务#任务ID-%d#等待重试的执行立即重试", id);
    return RunStart::kRetryWoken;
  }
  if (task.Multi == 0 && pipeline_.instance().Has(id)) {
    return utils::Status::Refused(
        utils::Sprintf("task %d (%s) is running and does not allow parallel runs: no new run started", id, task.Name));
  }
  const TaskJob job = pipeline_.createJob(std::move(task));
  if (!job) return utils::Status::Invalid(utils::Sprintf("task %d has a protocol that no handler runs", id));
  logger::Infof("立即执行任务#任务ID-%d", id);
  Launch(job, "", TimePoint{}, TimePoint{});
  return RunStart::kStarted;
}

utils::Result<int64_t> Registry::CancelRuns(int64_t task_id) {
  const int cancelled = pipeline_.Cancel(task_id);
  if (cancelled == 0) return utils::Status::NotFound(utils::Sprintf("task %d has no run under way", task_id));
  logger::Infof("取消任务执行#任务ID-%d#%d次执行", task_id, cancelled);
  return int64_t{cancelled};
}

void Registry::WaitIdle() { workers_.WaitIdle(); }

}  // namespace service
