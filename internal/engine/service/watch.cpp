/*
 * Once a minute, fetches a heartbeat address and looks for backup tasks whose last success lies
 * too far back. Loop keeps the timetable and calls the heartbeat, then CheckOverdue, both without
 * holding mu_. CheckOverdue loads its data up front, gets a threshold for each candidate task from
 * OverdueThreshold, pushes one message per channel and stores the alert time. That stored time,
 * not anything in memory, is what suppresses repeats, so it also holds across a restart.
 */
#include "internal/engine/service/watch.h"

#include <algorithm>

#include "internal/base/cron/cron.h"
#include "internal/base/logger/logger.h"
#include "internal/base/utils/format.h"
#include "internal/base/utils/utils.h"
#include "internal/clients/httpclient/httpclient.h"
#include "internal/store/settings.h"
#include "internal/store/task_log.h"

namespace service {
namespace {

constexpr int kMail = 1, kSlack = 2, kWebHook = 3;

long long Seconds(TimePoint t) { return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count(); }

// Ids 3 and 5 give "3,5"; an empty list gives an empty string.
std::string Ids(const std::vector<int64_t>& ids) {
  std::string s;
  for (int64_t id : ids) s += (s.empty() ? "" : ",") + std::to_string(id);
  return s;
}

// The task's own channel when it names one that can be sent to; otherwise every configured one.
std::vector<std::pair<int64_t, std::string>> Channels(const models::Task& task) {
  // A webhook needs no receivers, so its type alone is enough. Mail or Slack with a blank receiver
  // list counts as naming no channel.
  const bool own = (task.NotifyType == kWebHook) ||
                   ((task.NotifyType == kMail || task.NotifyType == kSlack) && !utils::TrimSpace(task.NotifyReceiverId).empty());
  if (own) return {{task.NotifyType, task.NotifyReceiverId}};
  std::vector<std::pair<int64_t, std::string>> out;
  models::Mail mail;
  // A channel whose settings cannot be read, or that lacks a host, address or receivers, is left
  // out without an error, so the list may end up empty.
  if (models::Setting::MailSettings(&mail).ok() && !mail.Host.empty()) {
    std::vector<int64_t> ids;
    for (const auto& u : mail.MailUsers) ids.push_back(u.Id);
    if (!ids.empty()) out.emplace_back(kMail, Ids(ids));
  }
  if (auto slack = models::Setting::Slack(); slack.ok() && !slack->Url.empty()) {
    std::vector<int64_t> ids;
    for (const auto& c : slack->Channels) ids.push_back(c.Id);
    if (!ids.empty()) out.emplace_back(kSlack, Ids(ids));
  }
  if (auto hook = models::Setting::Webhook(); hook.ok() && !hook->Url.empty()) out.emplace_back(kWebHook, "");
  return out;
}

std::string StatusText(int status) {
  switch (status) {
    case models::TaskLogFailure: return "失败";
    case models::TaskLogRunning: return "执行中";
    case models::TaskLogFinish: return "成功";
    case models::TaskLogCancel: return "已跳过";
  }
  return std::to_string(status);
}

// Whole hours are shown as hours and anything else as minutes: 86400 s gives 24小时, 5400 s gives
// 90分钟. Leftover seconds are dropped.
std::string HoursText(std::chrono::seconds s) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(s).count();
  if (minutes % 60 == 0) return utils::Sprintf("%d小时", minutes / 60);
  return utils::Sprintf("%d分钟", minutes);
}

}  // namespace

// A fixed number of hours applies whatever the task's level; "auto" needs a parent task with a
// readable schedule. For a daily 02:30 schedule and `since` at 10:00, the next two runs are 24
// hours apart, which gives 48 hours.
std::chrono::seconds OverdueThreshold(const models::OverdueRule& rule, const models::Task& task, TimePoint since) {
  using Kind = models::OverdueRule::Kind;
  if (rule.kind == Kind::kHours) return std::chrono::hours(rule.hours);
  if (rule.kind != Kind::kAuto || task.Level != models::TaskLevelParent) return std::chrono::seconds(0);
  auto schedule = ParseExpression(task.Spec);
  if (!schedule.ok()) return std::chrono::seconds(0);
  // A default TimePoint from Next is taken as "no further run", and it must not be fed back in as
  // a starting time.
  const TimePoint first = (*schedule)->Next(since);
  const TimePoint second = first == TimePoint{} ? TimePoint{} : (*schedule)->Next(first);
  if (second == TimePoint{} || second <= first) return std::chrono::seconds(0);
  return 2 * std::chrono::duration_cast<std::chrono::seconds>(second - first);
}

void CheckOverdue(TimePoint now, const std::function<void(notify::Message)>& push) {
  auto settings = models::ReadOverdueSettings();
  auto alerts = models::ReadOverdueAlerts();
  auto successes = models::LastSuccessfulRuns();
  auto runs = models::TaskLog::LastRuns();
  auto tasks = models::Task::ListAll();
  // One failed read ends the whole pass, so no task is judged on partial data, such as a missing
  // success that would look like an overdue backup.
  for (const utils::Status& st : {settings.status(), alerts.status(), successes.status(), runs.status(), tasks.status()}) {
    if (!st.ok()) {
      logger::Errorf("#overdue#读取失败#%s", st.message());
      return;
    }
  }
  for (const models::Task& task : *tasks) {
    if (task.Status != models::Enabled || task.Protocol != models::TaskDataBase) continue;
    const auto success = successes->find(task.Id);
    const auto alert = alerts->find(task.Id);
    // The times are compared as text, which follows time order for the year-first, zero-padded
    // form "2026-12-02 10:01:00". A success at the very time of the alert does not re-arm.
    if (alert != alerts->end()) {
      // Alerted already: nothing more until a success after the alert re-arms the task.
      if (success == successes->end() || success->second <= alert->second) continue;
      // The alert is cleared before the task is judged again. If that fails, the task is skipped
      // and the old alert stays for the next pass to retry; if it works, the same pass can already
      // find the task overdue anew.
      if (auto st = models::WriteOverdueAlert(task.Id, ""); !st.ok()) {
        logger::Errorf("#overdue#清除提醒记录失败#%d#%s", task.Id, st.message());
        continue;
      }
      logger::Infof("#overdue#任务已恢复成功#%s", task.Name);
    }
    const std::string since_text = success != successes->end() ? success->second : task.Created;
    long long since_secs = 0;
    if (!utils::ParseTimeText(since_text, &since_secs)) continue;
    const TimePoint since{std::chrono::seconds(since_secs)};
    const std::chrono::seconds threshold = OverdueThreshold(settings->For(task.Id), task, since);
    // The age must exceed the threshold: at exactly 24 hours a 24-hour rule stays silent. A zero
    // threshold means that no rule applies.
    if (threshold.count() <= 0 || now - since <= threshold) continue;

    const auto last = std::find_if(runs->begin(), runs->end(), [&](const auto& r) { return r.TaskId == task.Id; });
    const std::string last_text =
        last == runs->end() ? "从未运行" : utils::Sprintf("%s（%s）", StatusText(last->Status), last->StartTime);
    const std::string output = utils::Sprintf("任务 %s 自 %s 起没有成功的备份（超过%s）。%s：%s；最近一次运行：%s",
                                              task.Name, since_text, HoursText(threshold),
                                              success != successes->end() ? "最近一次成功" : "从未成功，创建于", since_text,
                                              last_text);
    const auto channels = Channels(task);
    if (channels.empty()) logger::Warnf("#overdue#没有可用的通知渠道#%s", output);
    else logger::Warnf("#overdue#%s", output);
    for (const auto& [type, receivers] : channels) {
      push(notify::Message{{"task_type", type},
                           {"task_receiver_id", receivers},
                           {"name", task.Name},
                           {"output", output},
                           {"status", std::string(kOverdueStatus)},
                           {"task_id", int64_t{task.Id}}});
    }
    // Stored even when no channel was available, so that the warning is logged once and not on
    // every pass.
    if (auto st = models::WriteOverdueAlert(task.Id, utils::TimeText(Seconds(now))); !st.ok())
      logger::Errorf("#overdue#保存提醒记录失败#%d#%s", task.Id, st.message());
  }
}

bool Heartbeat(const std::string& url) {
  // A status code of 0 carries its reason in Body, which is why the log line below picks between
  // the two.
  const httpclient::ResponseWrapper resp = httpclient::Get(url, kHeartbeatTimeoutSeconds);
  if (resp.StatusCode >= 200 && resp.StatusCode < 300) return true;
  logger::Warnf("#heartbeat#失败#%s", resp.StatusCode == 0 ? resp.Body : utils::Sprintf("HTTP %d", resp.StatusCode));
  return false;
}

// The thread starts in the body, once all members exist, because Loop uses the mutex, condition
// variable and stop flag at once.
Watch::Watch(Clock& clock, Options options) : clock_(clock), options_(std::move(options)) {
  thread_ = std::thread([this] { Loop(); });
}

Watch::~Watch() {
  {
    // Setting the flag under the lock keeps Loop from missing it between its test and its wait.
    // The join then lets a pass under way finish.
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void Watch::Loop() {
  TimePoint next = clock_.Now();
  std::unique_lock lock(mu_);
  while (!stop_) {
    if (clock_.Now() < next) {
      // The wait can end early, on a stop or spuriously, so both the flag and the time are tested
      // again.
      clock_.WaitUntil(cv_, lock, next);
      continue;
    }
    // With next at 10:01:00 and now at 10:06:00, a single pass runs and next becomes 10:07:00.
    const TimePoint now = clock_.Now();
    // Whole minutes from the start, however late this pass is: a slow pass skips, never bunches.
    while (next <= now) next += kWatchInterval;
    // Released during network and store work, so that the destructor can set the stop flag
    // meanwhile.
    lock.unlock();
    if (!options_.heartbeat_url.empty()) options_.heartbeat(options_.heartbeat_url);
    CheckOverdue(now, options_.push);
    lock.lock();
  }
}

// Only the first call has an effect: later ones find the static already set and ignore their
// address. The object is never deleted, so its thread is never joined.
void StartWatch(const std::string& heartbeat_url) {
  static Watch* watch = new Watch(SystemClock(), {heartbeat_url, notify::Push, Heartbeat});
  (void)watch;
}

}  // namespace service
