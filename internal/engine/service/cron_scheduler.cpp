/*
 * Runs named jobs at the times their schedules give. Entries live in a map by name, and a queue of
 * (next run, entry pointer) pairs keeps the earliest run in front; one mutex guards both. A single
 * thread sleeps until that run, collects what is due under the lock and hands it to the launcher
 * without it. If a preparer is set, it is told shortly beforehand how many jobs are coming.
 */
#include "internal/engine/service/cron_scheduler.h"

namespace service {

Cron::Cron(Clock& clock, Launcher launcher, Preparer preparer)
    : clock_(clock), launcher_(std::move(launcher)), preparer_(std::move(preparer)) {}

Cron::~Cron() { Stop(); }

void Cron::Start() {
  std::lock_guard lock(mu_);
  if (thread_.joinable() || stopping_) return;
  thread_ = std::thread([this] { Loop(); });
}

void Cron::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Joined without the lock, because Loop must retake it to see stopping_. A thread cannot join
  // itself, so a call from the launcher or preparer skips this.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

utils::Status Cron::Add(const std::string& name, std::string_view expr, Job job) {
  auto schedule = ParseExpression(expr);
  if (!schedule.ok()) return schedule.status();
  std::lock_guard lock(mu_);
  // A name already present keeps its old schedule and job, and the call still returns Ok.
  if (!entries_.contains(name)) InsertLocked(name, std::move(schedule).value(), std::move(job));
  return utils::Status::Ok();
}

utils::Status Cron::Replace(const std::string& name, std::string_view expr, Job job) {
  auto schedule = ParseExpression(expr);
  std::lock_guard lock(mu_);
  // The old entry goes even when the new expression is invalid, so the job then no longer runs at
  // all.
  RemoveLocked(name);
  if (!schedule.ok()) return schedule.status();
  InsertLocked(name, std::move(schedule).value(), std::move(job));
  return utils::Status::Ok();
}

void Cron::Remove(const std::string& name) {
  std::lock_guard lock(mu_);
  RemoveLocked(name);
}

void Cron::InsertLocked(const std::string& name, std::unique_ptr<Schedule> schedule, Job job) {
  Entry& e = entries_[name];
  e.name = name;
  e.schedule = std::move(schedule);
  e.job = std::move(job);
  e.next = e.schedule->Next(clock_.Now());
  // TimePoint{} means no further run: the entry stays listed but is not queued.
  if (e.next == TimePoint{}) return;
  const auto it = queue_.insert({e.next, &e}).first;
  // Only a new earliest run changes how long the scheduler thread sleeps.
  if (it == queue_.begin()) changed_.notify_one();
}

void Cron::RemoveLocked(const std::string& name) {
  const auto it = entries_.find(name);
  if (it == entries_.end()) return;
  // The key must equal the queued pair, so an entry's next changes only together with its queue
  // node. This goes first, as erasing the entry leaves its pointer dangling.
  queue_.erase({it->second.next, &it->second});
  entries_.erase(it);
}

size_t Cron::DueAtLocked(TimePoint when) const {
  size_t n = 0;
  for (auto it = queue_.begin(); it != queue_.end() && it->first == when; ++it) ++n;
  return n;
}

std::optional<TimePoint> Cron::NextRun(const std::string& name) const {
  std::lock_guard lock(mu_);
  const auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second.next;
}

std::vector<Cron::EntryInfo> Cron::Entries() const {
  std::lock_guard lock(mu_);
  std::vector<EntryInfo> out;
  out.reserve(entries_.size());
  for (const auto& [name, e] : entries_) out.push_back({name, e.next, e.prev});
  return out;
}

size_t Cron::Size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

void Cron::Loop() {
  std::unique_lock lock(mu_);
  std::vector<Firing> due;
  while (!stopping_) {
    if (queue_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const TimePoint now = clock_.Now();
    const TimePoint next = queue_.begin()->first;
    if (now < next) {
      if (!preparer_ || prepared_for_ == next) {
        clock_.WaitUntil(changed_, lock, next);
      } else if (now < next - kPrepareLead) {
        clock_.WaitUntil(changed_, lock, next - kPrepareLead);
      } else {
        // Set before unlocking, so each run time is prepared once, however often the loop wakes
        // before it.
        prepared_for_ = next;
        const size_t jobs = DueAtLocked(next);
        lock.unlock();
        preparer_(jobs);
        lock.lock();
      }
      continue;
    }
    while (!queue_.empty() && queue_.begin()->first <= now) {
      auto node = queue_.extract(queue_.begin());
      Entry& e = *node.value().second;
      e.prev = e.next;
      // A minutely job due at 10:00 but reached at 10:03:30 gets 10:01 here, then 10:04 below, and
      // fires once with prev 10:00.
      e.next = e.schedule->Next(e.next);
      // After a stall (suspend, clock set forward) the missed runs fire once, not in a burst.
      if (e.next != TimePoint{} && e.next <= now) e.next = e.schedule->Next(now);
      due.push_back({e.name, e.job, e.prev, e.next});
      if (e.next == TimePoint{}) continue;
      node.value().first = e.next;
      queue_.insert(std::move(node));
    }
    // Jobs start outside the lock so that starting a thousand threads never holds up an Add.
    lock.unlock();
    // A Stop or Remove arriving now does not recall this batch.
    for (Firing& firing : due) launcher_(std::move(firing));
    due.clear();
    lock.lock();
  }
}

}  // namespace service
