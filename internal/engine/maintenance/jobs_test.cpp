/*
 * Drives Jobs with run functions of its own and reads the results through State, decoding each
 * reply. ReadToEnd carries the offsets from one reply into the next until a run is drained, and
 * the tests build on it. They cover text read during a run, failures with their reasons, and the
 * limit on ended runs together with the refusal after WaitAndExit.
 */
#include "internal/engine/maintenance/jobs.h"

#include <gtest/gtest.h>

#include <future>

namespace maintenance {
namespace {

using ctlchan::MaintenanceKind;
using ctlchan::MaintenanceState;

// Reads a run to its end the way a front end does; `between` runs after every read.
MaintenanceState ReadToEnd(const Jobs& jobs, int64_t id, std::string* out, std::string* err,
                           const std::function<void()>& between = {}) {
  ctlchan::MaintenanceRead read;
  for (;;) {
    auto text = jobs.State(id, read);
    EXPECT_TRUE(text.ok()) << text.message();
    auto state = ctlchan::DecodeMaintenanceState(*text);
    EXPECT_TRUE(state.ok()) << state.message();
    *out += state->out;
    *err += state->err;
    // The next read starts where this one ended; otherwise the same text would be appended again.
    read = {state->out_next, state->err_next};
    if (state->drained()) return *state;
    if (between) between();
  }
}

TEST(MaintenanceJobs, OutputWrittenWhileRunningIsReadWholeAndInOrder) {
  std::promise<void> release;
  // Shared because the lambda becomes a std::function, which needs copyable captures; a plain
  // future can only be moved.
  auto released = release.get_future().share();
  Jobs jobs([released](MaintenanceKind kind, int64_t task, const Output& o) {
    EXPECT_EQ(kind, MaintenanceKind::kApplyRetention);
    EXPECT_EQ(task, 3);
    o.err("walking local folder");
    // Holds the run open until the first read is over, so that read meets a run in progress.
    released.wait();
    for (int i = 0; i < 2000; ++i) o.out("task 3: deleted backup " + std::to_string(i));
    return utils::Status::Ok();
  });
  auto id = jobs.Start(3, {MaintenanceKind::kApplyRetention});
  ASSERT_TRUE(id.ok()) << id.message();
  std::string out, err;
  bool first = true;
  const MaintenanceState end = ReadToEnd(jobs, *id, &out, &err, [&] {
    // A second set_value on the same promise would throw, hence the flag.
    if (first) release.set_value();
    first = false;
  });
  EXPECT_EQ(end.state, MaintenanceState::Phase::kSucceeded);
  EXPECT_EQ(err, "walking local folder\n");
  std::string want;
  for (int i = 0; i < 2000; ++i) want += "task 3: deleted backup " + std::to_string(i) + "\n";
  EXPECT_EQ(out, want);
}

TEST(MaintenanceJobs, FailuresCarryTheirReasonAndUnknownRunsAreNotFound) {
  Jobs jobs([](MaintenanceKind, int64_t task, const Output&) {
    if (task == 7) return utils::Status::NotFound("任务 7 不存在");
    throw std::runtime_error("disk on fire");
  });
  for (auto [task, reason] : {std::pair<int64_t, const char*>{7, "任务 7 不存在"}, {8, "disk on fire"}}) {
    auto id = jobs.Start(task, {MaintenanceKind::kPlanRetention});
    ASSERT_TRUE(id.ok());
    std::string out, err;
    const MaintenanceState end = ReadToEnd(jobs, *id, &out, &err);
    EXPECT_EQ(end.state, MaintenanceState::Phase::kFailed);
    // The thrown error arrives as "maintenance stopped: disk on fire", so the reason is searched
    // for, not compared whole.
    EXPECT_NE(end.message.find(reason), std::string::npos) << end.message;
  }
  EXPECT_EQ(jobs.State(999, {}).status().kind(), utils::ErrorKind::kNotFound);
}

TEST(MaintenanceJobs, OnlyTheLastFinishedRunsAreKeptAndAStoppingEngineRefusesNewOnes) {
  Jobs jobs([](MaintenanceKind, int64_t, const Output& o) {
    o.out("done");
    return utils::Status::Ok();
  });
  std::vector<int64_t> ids;
  for (size_t i = 0; i < kFinishedRunsKept + 3; ++i) {
    auto id = jobs.Start(0, {MaintenanceKind::kScanCatalogue});
    ASSERT_TRUE(id.ok());
    std::string out, err;
    ReadToEnd(jobs, *id, &out, &err);
    ids.push_back(*id);
  }
  jobs.WaitAndExit();
  for (size_t i = 0; i < ids.size(); ++i) {
    // Each run was read to its end before the next began, so the 23 runs ended in start order and
    // indexes 0 to 2 are gone.
    EXPECT_EQ(jobs.State(ids[i], {}).ok(), i >= 3) << "run " << ids[i];
  }
  EXPECT_EQ(jobs.Start(0, {MaintenanceKind::kScanCatalogue}).status().kind(), utils::ErrorKind::kRefused);
}

}  // namespace
}  // namespace maintenance
