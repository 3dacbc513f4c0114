// Notification throughput: 100 finished runs pushed at once, delivered by the real dispatcher
// with its real one-second pacing to a webhook receiver on loopback. The pacing makes 100 s the
// floor; the goal is to stay within 2 % of it with every message delivered exactly once.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <iostream>
#include <set>
#include <stdlib.h>
#include <string_view>
#include <thread>

#include "internal/connections/notify/dispatcher.h"
#include "internal/store/migration.h"
#include "internal/store/settings.h"
#include "internal/store/store.h"
#include "tests/http_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 100;
// Also the resolution of queue_empty_s: an empty queue is noticed up to about one such pause late.
constexpr std::chrono::milliseconds kPoll{5};
// Bounds the wait for the queue to empty and is then passed whole to WaitIdle, which does not get
// just the remainder.
constexpr std::chrono::minutes kLimit{5};
// TaskIdOf searches the delivered body for the task_id key exactly as spelled here, space and
// opening quote included, so the two change together.
constexpr const char* kJsonTemplate =
    "\n{\n  \"task_id\": \"{{.TaskId}}\",\n  \"task_name\": \"{{.TaskName}}\",\n  \"status\": \"{{.Status}}\",\n"
    "  \"result\": \"{{.Result}}\"\n}\n";

void Fail(const std::string& what) {
  std::cerr << "notify_bench: " << what << "\n";
  std::exit(1);
}

// Needs the store open and migrated, since each call creates a row in it.
void AddSetting(const std::string& key, const std::string& value) {
  models::Setting s;
  s.Code = "webhook";
  s.Key = key;
  s.Value = value;
  if (auto id = s.Create(); !id.ok()) Fail(id.message());
}

// The task id the receiver got, from the JSON object the webhook template makes.
int TaskIdOf(const std::string& body) {
  constexpr std::string_view kKey = "\"task_id\": \"";
  // atoi stops at the closing quote, so "task_id": "42" gives 42; a body without the key gives -1,
  // which is no pushed id.
  const size_t at = body.find(kKey);
  return at == std::string::npos ? -1 : std::atoi(body.c_str() + at + kKey.size());
}

void BM_HundredRunsThroughTheQueue(benchmark::State& state) {
  // mkdtemp replaces the six X in place, so dir holds the real folder name only after the call.
  std::string dir = (std::filesystem::temp_directory_path() / "notify_bench_XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) Fail("mkdtemp " + dir);
  if (auto st = models::OpenStore(dir + "/zelqcrontandri.db"); !st.ok()) Fail(st.message());
  if (auto st = models::Migration::Install(); !st.ok()) Fail(st.message());
  testsupport::HttpServer receiver;
  if (auto st = receiver.Start(); !st.ok()) Fail(st.message());
  receiver.Handle("/hook", {200, "ok", {}});
  AddSetting("url", receiver.Url("/hook"));
  AddSetting("template", kJsonTemplate);
  notify::Start();

  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kRuns; ++i) {
      notify::Push({{"task_type", int64_t{3}},
                    {"task_receiver_id", std::string()},
                    {"name", "run " + std::to_string(i)},
                    {"output", std::string("备份完成 \"ok\"\n")},
                    {"status", std::string("成功")},
                    {"task_id", int64_t{i}}});
    }
    while (notify::QueueLength() > 0 && Clock::now() - start < kLimit) std::this_thread::sleep_for(kPoll);
    // An empty queue does not yet mean that the last message has arrived, so this time is kept
    // apart from the one taken after WaitIdle.
    const double left_s = std::chrono::duration<double>(Clock::now() - start).count();
    if (!notify::WaitIdle(std::chrono::duration_cast<std::chrono::milliseconds>(kLimit)))
      return state.SkipWithError("messages still pending after 5 minutes");
    const double delivered_s = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(delivered_s);

    // The set folds repeats together while delivered counts every request: 101 requests for 100
    // ids show one repeat.
    std::set<int> ids;
    for (const auto& r : receiver.Requests()) ids.insert(TaskIdOf(r.body));
    state.counters["delivered"] = static_cast<double>(receiver.Requests().size());
    state.counters["distinct"] = static_cast<double>(ids.size());
    state.counters["queue_empty_s"] = left_s;
    state.counters["all_delivered_s"] = delivered_s;
    // With a one-second interval the floor is 100 s, so 101.5 s gives 1.5.
    const double floor_s = kRuns * std::chrono::duration<double>(notify::kDispatchInterval).count();
    state.counters["vs_floor_pct"] = 100.0 * (delivered_s - floor_s) / floor_s;
    if (ids.size() != kRuns) state.SkipWithError("messages lost or duplicated");
  }
  std::filesystem::remove_all(dir);
}
// One iteration only, because the receiver's requests are never cleared and a second round would
// count the first round's too. Manual time makes SetIterationTime the reported figure, which
// leaves out the setup and the counting.
BENCHMARK(BM_HundredRunsThroughTheQueue)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
