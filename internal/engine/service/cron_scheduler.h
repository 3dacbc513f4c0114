// The cron scheduler: named entries, each a parsed schedule and a job. Its own thread starts
// every due job through a launcher (never waiting for it) and moves the entry to its next run;
// a second ahead of each run time it tells a preparer how many jobs will be due then.
// All operations may be called from any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/base/cron/cron.h"
#include "internal/base/utils/status.h"
#include "internal/engine/service/clock.h"

namespace service {

// How far ahead of a run time the preparer hears of it.
inline constexpr std::chrono::seconds kPrepareLead{1};

class Cron {
 public:
  using Job = std::function<void()>;
  // One due entry.
  struct Firing {
    std::string name;
    Job job;
    TimePoint due;   // the run time it is due for
    TimePoint next;  // the entry's following run time; zero time: none
  };
  // Starts a firing's job so that it runs on its own.
  using Launcher = std::function<void(Firing)>;
  // Gets ready to start this many jobs at once (threads started ahead, say).
  using Preparer = std::function<void(size_t jobs)>;

  struct EntryInfo {
    std::string name;
    TimePoint next;  // zero time: never fires
    TimePoint prev;  // zero time: has not fired
  };

  Cron(Clock& clock, Launcher launcher, Preparer preparer = nullptr);
  ~Cron();  // Stop
  Cron(const Cron&) = delete;
  Cron& operator=(const Cron&) = delete;

  void Start();
  // Ends firing and joins the scheduler thread; jobs already started go on. Harmless twice.
  void Stop();

  // The first run is computed from now. A name that is already present keeps its entry (no
  // error); an expression that does not parse gives the parser's message.
  utils::Status Add(const std::string& name, std::string_view expr, Job job);
  // Remove and Add as one step: nobody sees the name missing in between.
  utils::Status Replace(const std::string& name, std::string_view expr, Job job);
  void Remove(const std::string& name);

  // Next run of the named entry (zero time when it never fires); nullopt when there is no entry.
  std::optional<TimePoint> NextRun(const std::string& name) const;
  std::vector<EntryInfo> Entries() const;
  size_t Size() const;

 private:
  struct Entry {
    std::string name;
    std::unique_ptr<Schedule> schedule;
    Job job;
    TimePoint next{};
    TimePoint prev{};
  };
  using QueueKey = std::pair<TimePoint, Entry*>;
  struct QueueOrder {
    bool operator()(const QueueKey& a, const QueueKey& b) const {
      if (a.first != b.first) return a.first < b.first;
      return std::less<Entry*>()(a.second, b.second);
    }
  };

  // Both need mu_ held.
  void InsertLocked(const std::string& name, std::unique_ptr<Schedule> schedule, Job job);
  void RemoveLocked(const std::string& name);
  size_t DueAtLocked(TimePoint when) const;
  void Loop();

  Clock& clock_;
  Launcher launcher_;
  Preparer preparer_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::unordered_map<std::string, Entry> entries_;  // guarded by mu_
  std::set<QueueKey, QueueOrder> queue_;            // entries that will fire, earliest first; guarded by mu_
  TimePoint prepared_for_{};                        // the run time last told to preparer_; guarded by mu_
  bool stopping_ = false;                           // guarded by mu_
  std::thread thread_;
};

}  // namespace service
