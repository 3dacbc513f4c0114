#include "internal/engine/service/job_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/engine/service/service_testing.h"

namespace service {
namespace {

using namespace std::chrono_literals;
using testing::At;
using testing::FakeClock;
using testing::LogCapture;

// What the jobs of a test did: runs in the order they started, skips with their reasons, the threads they ran on.
class Journal {
 public:
  void Ran(const std::string& name) {
    std::lock_guard lock(mu_);
    ran_.push_back(name);
    threads_.insert(std::this_thread::get_id());
    cv_.notify_all();
  }
  void Skipped(const std::string& name, const std::string& reason) {
    std::lock_guard lock(mu_);
    skipped_.push_back(name + ": " + reason);
    cv_.notify_all();
  }
  // Holds running jobs until Open; counts how many run at once.
  void Hold() {
    std::unique_lock lock(mu_);
    ++inside_;
    peak_ = std::max(peak_, inside_);
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
    --inside_;
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool WaitFor(size_t ran, size_t skipped, int inside = 0) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return ran_.size() >= ran && skipped_.size() >= skipped && inside_ >= inside; });
  }
  std::vector<std::string> Ran() {
    std::lock_guard lock(mu_);
    return ran_;
  }
  std::vector<std::string> Skipped() {
    std::lock_guard lock(mu_);
    return skipped_;
  }
  size_t Threads() {
    std::lock_guard lock(mu_);
    return threads_.size();
  }
  int Peak() {
    std::lock_guard lock(mu_);
    return peak_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> ran_, skipped_;
  std::set<std::thread::id> threads_;
  int inside_ = 0, peak_ = 0;
  bool open_ = false;
};

class JobQueueTest : public ::testing::Test, public testing::InShanghai {
 protected:
  // A firing of entry key (empty: a run outside the schedule) that must start before next.
  QueuedJob Job(const std::string& name, const std::string& key, TimePoint next = TimePoint{}, bool starts = true) {
    return QueuedJob{key, next,
                     [this, name, starts] {
                       journal_.Ran(name);
                       journal_.Hold();
                       return starts;
                     },
                     [this, name](const std::string& reason) { journal_.Skipped(name, reason); }};
  }

  FakeClock clock_{At("2024-05-01 10:00:00")};
  Journal journal_;
  Workers workers_;
};

constexpr const char* kLate = "同时运行的任务已达上限2个, 到下次执行时间仍未能开始, 本次执行已跳过";
constexpr const char* kFull = "同时运行的任务已达上限2个, 等待中的执行已达上限3个, 本次执行已跳过";

TEST_F(JobQueueTest, BoundedRunningJobsWaitInFiringOrderAndSkipWhatCannotStartInTime) {
  {
    JobQueue queue(clock_, workers_, /*max_running=*/2, /*max_waiting=*/3);
    queue.Submit(Job("a", "1"));
    queue.Submit(Job("b", "2"));
    ASSERT_TRUE(journal_.WaitFor(0, 0, 2));
    EXPECT_EQ(queue.FreePlaces(), 0u);
    queue.Submit(Job("c@10", "3", At("2024-05-01 10:00:20")));
    queue.Submit(Job("d", "4", At("2024-05-01 10:00:05")));
    queue.Submit(Job("now", ""));
    // The queue is full: the newest firing is skipped at once.
    queue.Submit(Job("f", "6"));
    // The entry's next firing came while its first still waited: the first is skipped, the new
    // one waits at the back.
    queue.Submit(Job("c@20", "3", At("2024-05-01 10:00:30")));
    EXPECT_EQ(queue.Waiting(), 3u);
    ASSERT_TRUE(journal_.WaitFor(0, 2));
    EXPECT_EQ(journal_.Skipped(), (std::vector<std::string>{std::string("f: ") + kFull, std::string("c@10: ") + kLate}));

    // d's next firing is due by the time a place frees: skipped when its turn comes.
    clock_.Set(At("2024-05-01 10:00:06"));
    journal_.Open();
    ASSERT_TRUE(journal_.WaitFor(4, 3));
    workers_.WaitIdle();
    EXPECT_EQ(queue.Skipped(), 3);
  }
  const std::vector<std::string> ran = journal_.Ran();
  ASSERT_EQ(ran.size(), 4u);
  EXPECT_EQ(std::set<std::string>(ran.begin(), ran.begin() + 2), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(std::set<std::string>(ran.begin() + 2, ran.end()), (std::set<std::string>{"now", "c@20"}));
  EXPECT_EQ(journal_.Skipped().back(), std::string("d: ") + kLate);
  EXPECT_EQ(journal_.Peak(), 2);
  // Waiting firings never had threads of their own: the two running jobs' threads ran them.
  EXPECT_EQ(journal_.Threads(), 2u);
}

TEST_F(JobQueueTest, WaitingFiringsStartInFiringOrder) {
  JobQueue queue(clock_, workers_, 1);
  queue.Submit(Job("first", "1"));
  ASSERT_TRUE(journal_.WaitFor(0, 0, 1));
  for (const char* name : {"x", "y", "z"}) queue.Submit(Job(name, name));
  queue.Submit(Job("w", ""));
  journal_.Open();
  workers_.WaitIdle();
  EXPECT_EQ(journal_.Ran(), (std::vector<std::string>{"first", "x", "y", "z", "w"}));
  EXPECT_TRUE(journal_.Skipped().empty());
}

TEST_F(JobQueueTest, CloseSkipsWaitingAndLaterFirings) {
  JobQueue queue(clock_, workers_, 1);
  queue.Submit(Job("running", "1"));
  ASSERT_TRUE(journal_.WaitFor(0, 0, 1));
  queue.Submit(Job("waiting", "2"));
  queue.Close();
  queue.Submit(Job("late", "3"));
  ASSERT_TRUE(journal_.WaitFor(0, 2));
  journal_.Open();
  workers_.WaitIdle();
  EXPECT_EQ(journal_.Ran(), std::vector<std::string>{"running"});
  EXPECT_EQ(journal_.Skipped(), (std::vector<std::string>{"waiting: 引擎正在停止, 本次执行已跳过",
                                                          "late: 引擎正在停止, 本次执行已跳过"}));
}

TEST_F(JobQueueTest, SkippedFiringsAreCountedInTheLogAtMostOnceAMinute) {
  LogCapture log;
  JobQueue queue(clock_, workers_, 1, /*max_waiting=*/0);
  journal_.Open();
  const auto line = [](int count, int total) {
    return "任务执行跳过#本次统计跳过" + std::to_string(count) + "次(其中0次未写入任务日志)#启动以来共跳过" +
           std::to_string(total) + "次#原因见各次的任务日志";
  };
  // A run that did not start after all (its task still running, say) counts as well.
  queue.Submit(Job("not started", "1", TimePoint{}, /*starts=*/false));
  workers_.WaitIdle();
  EXPECT_EQ(log.Messages("WRN"), std::vector<std::string>{line(1, 1)});

  // Within the minute: counted, not logged.
  for (int i = 0; i < 3; ++i) queue.Submit(Job("slow", "1", TimePoint{}, false));
  workers_.WaitIdle();
  EXPECT_EQ(log.Messages("WRN").size(), 1u);
  clock_.Advance(60s);
  queue.Submit(Job("next minute", "1", TimePoint{}, false));
  workers_.WaitIdle();
  EXPECT_EQ(log.Messages("WRN"), (std::vector<std::string>{line(1, 1), line(4, 5)}));
  EXPECT_EQ(queue.Skipped(), 5);
  queue.ReportSkipped();
  EXPECT_EQ(log.Messages("WRN").size(), 2u) << "nothing new to report";
}

TEST(MaxRunningJobsTest, SettingAndMachineDefault) {
  struct Case {
    int64_t configured;
    unsigned cores;
    size_t want;
  };
  const std::vector<Case> cases = {
      {0, 2, 128}, {0, 1, 64}, {0, 0, 64}, {0, 64, kMaxRunningJobsCeiling}, {-3, 2, 128},
      {1, 2, 1},   {40, 2, 40}, {500, 2, 500}, {2147483647, 2, kMaxRunningJobsCeiling},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BoundMaxRunningJobs(c.configured, c.cores), c.want) << c.configured << " on " << c.cores << " cores";
  }
}

}  // namespace
}  // namespace service
