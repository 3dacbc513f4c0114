// The engine's minute watch: backup tasks that have gone without a successful run for too long
// ("无成功备份提醒") get one notification each, and an optional heartbeat address is fetched so
// that an outside monitor notices an engine that stopped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "internal/connections/notify/queue.h"
#include "internal/engine/service/clock.h"
#include "internal/store/overdue.h"
#include "internal/store/task.h"

namespace service {

inline constexpr std::chrono::seconds kWatchInterval{60};
inline constexpr int kHeartbeatTimeoutSeconds = 30;
inline constexpr const char* kOverdueStatus = "无成功备份";

// The threshold the rule gives the task: hours, or two intervals of its schedule following
// `since`; zero when none applies (off, or "auto" for a task without a schedule).
std::chrono::seconds OverdueThreshold(const models::OverdueRule& rule, const models::Task& task, TimePoint since);

// One pass: every enabled backup task whose last successful run (or, never having one, its
// creation) is older than its threshold and that has not been alerted since is announced once
// through push, and the alert time stored; a task that succeeded after its alert is re-armed.
// The message goes to the task's own channel and receivers, or, when the task names none, to
// every configured channel.
void CheckOverdue(TimePoint now, const std::function<void(notify::Message)>& push);

// GET of the heartbeat address; false (and the reason logged) on anything but a 2xx answer.
bool Heartbeat(const std::string& url);

// Runs the check and the heartbeat right away and then once a minute by the clock, on a thread of
// its own, until it is destroyed.
class Watch {
 public:
  struct Options {
    std::string heartbeat_url;                           // empty: no heartbeat
    std::function<void(notify::Message)> push;           // notify::Push outside tests
    std::function<bool(const std::string&)> heartbeat;   // Heartbeat outside tests
  };
  Watch(Clock& clock, Options options);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  void Loop();

  Clock& clock_;
  Options options_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

// The engine's watch for the life of the process, with set.ini's heartbeat address.
void StartWatch(const std::string& heartbeat_url);

}  // namespace service
