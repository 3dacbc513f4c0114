// Test doubles of the scheduler's seams: a clock that tests move by hand, a store in memory
// that records every task-log write and can be made to fail, and a handler from a function.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/cron/cron_testing.h"
#include "internal/base/logger/logger.h"
#include "internal/base/utils/utils.h"
#include "internal/connections/notify/queue.h"
#include "internal/engine/service/clock.h"
#include "internal/engine/service/handler.h"
#include "internal/engine/service/store.h"
#include "tests/log_capture.h"

namespace service::testing {

// Time stands still until a test moves it; Sleep records the pause and moves time by it, so a
// retry pause of minutes takes no time at all.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(TimePoint start) : now_(start) {}
  TimePoint Now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  void Set(TimePoint t) {
    std::lock_guard lock(mu_);
    now_ = t;
  }
  void Advance(std::chrono::system_clock::duration d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }
  void Sleep(std::chrono::seconds d) override {
    std::lock_guard lock(mu_);
    sleeps_.push_back(d);
    now_ += d;
  }
  // A pause is recorded like a sleep. Unheld, it passes at once (unless the alarm was raised
  // before it began); held, it lasts until its alarm is raised or the test releases it.
  bool Pause(std::chrono::seconds d, Alarm& alarm) override {
    std::unique_lock lock(mu_);
    sleeps_.push_back(d);
    ++pauses_;
    paused_.notify_all();
    if (!hold_) {
      lock.unlock();
      if (alarm.WaitFor(std::chrono::seconds(0))) return true;
      lock.lock();
      now_ += d;
      return false;
    }
    const int released = released_;
    for (;;) {
      lock.unlock();
      if (alarm.WaitFor(std::chrono::milliseconds(1))) return true;
      lock.lock();
      if (released_ != released) {
        now_ += d;
        return false;
      }
    }
  }
  void HoldPauses() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  // Ends the held pauses as if their time had passed.
  void ReleasePauses() {
    std::lock_guard lock(mu_);
    ++released_;
  }
  // Blocks until n pauses have begun (false after a generous limit, for a failing test to end).
  bool WaitForPauses(int n) {
    std::unique_lock lock(mu_);
    return paused_.wait_for(lock, std::chrono::seconds(30), [&] { return pauses_ >= n; });
  }
  // The scheduler re-reads the time every millisecond instead of sleeping until a deadline.
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint) override {
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }
  std::vector<std::chrono::seconds> Sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable paused_;
  TimePoint now_;
  std::vector<std::chrono::seconds> sleeps_;
  bool hold_ = false;
  int pauses_ = 0;
  int released_ = 0;
};

// Rows are numbered from 1 in the order they are created.
class FakeStore final : public Store {
 public:
  struct Row {
    models::TaskLog log;
    std::vector<models::CommonMap> updates;
  };

  // Enabled tasks (in id order) that ActiveListAfter pages through; tasks that Detail, GetStatus
  // and the dependency list look up by id.
  std::vector<models::Task> active;
  std::map<int64_t, models::Task> tasks;
  utils::Status fail_active, fail_dependency, fail_status, fail_detail, fail_create, fail_update;
  // When set, fail_create and fail_update apply to this many more calls only, then clear.
  int create_failures_left = -1, update_failures_left = -1;

  utils::Result<std::vector<models::Task>> ActiveListAfter(int64_t after_id, int64_t limit) override {
    std::lock_guard lock(mu_);
    page_starts_.push_back(after_id);
    if (!fail_active.ok()) return fail_active;
    std::vector<models::Task> out;
    for (const models::Task& t : active) {
      if (t.Id > after_id && static_cast<int64_t>(out.size()) < limit) out.push_back(t);
    }
    return out;
  }
  utils::Result<std::vector<models::Task>> GetDependencyTaskList(const std::string& ids) override {
    std::lock_guard lock(mu_);
    dependency_queries_.push_back(ids);
    if (!fail_dependency.ok()) return fail_dependency;
    std::vector<models::Task> out;
    for (const std::string& piece : utils::Split(ids, ',')) {
      const auto it = tasks.find(std::atoll(piece.c_str()));
      if (it != tasks.end() && it->second.Level == models::TaskLevelChild) out.push_back(it->second);
    }
    return out;
  }
  utils::Result<int> GetTaskStatus(int64_t id) override {
    std::lock_guard lock(mu_);
    if (!fail_status.ok()) return fail_status;
    const auto it = tasks.find(id);
    if (it == tasks.end()) return utils::Status::Error("not exist");
    return it->second.Status;
  }
  utils::Result<models::Task> TaskDetail(int64_t id) override {
    std::lock_guard lock(mu_);
    if (!fail_detail.ok()) return fail_detail;
    const auto it = tasks.find(id);
    return it == tasks.end() ? models::Task{} : it->second;
  }
  utils::Result<int64_t> CreateTaskLog(models::TaskLog log) override {
    std::lock_guard lock(mu_);
    if (!fail_create.ok()) return Spend(fail_create, create_failures_left);
    log.Id = static_cast<int64_t>(rows_.size()) + 1;
    rows_.push_back({std::move(log), {}});
    return rows_.back().log.Id;
  }
  utils::Status UpdateTaskLog(int64_t id, const models::CommonMap& columns) override {
    std::lock_guard lock(mu_);
    if (!fail_update.ok()) return Spend(fail_update, update_failures_left);
    rows_.at(static_cast<size_t>(id - 1)).updates.push_back(columns);
    return utils::Status::Ok();
  }

  std::vector<Row> Rows() const {
    std::lock_guard lock(mu_);
    return rows_;
  }
  // The after_id of every ActiveListAfter call.
  std::vector<int> PageStarts() const {
    std::lock_guard lock(mu_);
    return page_starts_;
  }
  std::vector<std::string> DependencyQueries() const {
    std::lock_guard lock(mu_);
    return dependency_queries_;
  }

 private:
  // The failure for this call; the last of a counted run clears it.
  static utils::Status Spend(utils::Status& failure, int& left) {
    utils::Status out = failure;
    if (left > 0 && --left == 0) {
      failure = utils::Status::Ok();
      left = -1;
    }
    return out;
  }

  mutable std::mutex mu_;
  std::vector<Row> rows_;
  std::vector<int> page_starts_;
  std::vector<std::string> dependency_queries_;
};

class FuncHandler final : public Handler {
 public:
  using Fn = std::function<HandlerOutput(const models::Task&, int64_t)>;
  explicit FuncHandler(Fn fn) : fn_(std::move(fn)) {}
  HandlerOutput Run(const models::Task& task, const RunInfo& run) override { return fn_(task, run.task_log_id); }

 private:
  Fn fn_;
};

// Notifications pushed by the pipeline.
class Outbox {
 public:
  void Push(notify::Message m) {
    std::lock_guard lock(mu_);
    messages_.push_back(std::move(m));
  }
  std::vector<notify::Message> Messages() const {
    std::lock_guard lock(mu_);
    return messages_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<notify::Message> messages_;
};

using testsupport::LogCapture;

// Column values of a task-log update.
inline int64_t IntColumn(const models::CommonMap& m, const std::string& key) { return std::get<int64_t>(m.at(key)); }
inline std::string TextColumn(const models::CommonMap& m, const std::string& key) {
  return std::get<std::string>(m.at(key));
}

}  // namespace service::testing
