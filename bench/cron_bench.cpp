// Next-run computations per second of the engine's cron expressions, in the machine's time zone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "internal/base/cron/cron.h"

namespace {

const char* const kExpressions[] = {
    "0 30 2 * * *",         // daily backup
    "*/5 * * * * *",        // every five seconds
    "0 0 9 * * mon-fri",    // weekdays
    "0 0 9 1 * mon",        // day of month or day of week
    "0 0 0 29 2 *",         // leap days only: a long search
    "@every 90s",
};

void BM_CronNext(benchmark::State& state) {
  const std::string expr = kExpressions[state.range(0)];
  auto schedule = service::ParseExpression(expr);
  if (!schedule.ok()) {
    state.SkipWithError(schedule.message().c_str());
    return;
  }
  service::TimePoint t = std::chrono::system_clock::now();
  const service::TimePoint start = t;
  int64_t n = 0;
  for (auto _ : state) {
    t = (*schedule)->Next(t);
    // Keep walking forward, but restart before the five-year horizon makes every call trivial.
    if (++n % 1000 == 0) t = start;
    benchmark::DoNotOptimize(t);
  }
  state.SetLabel(expr);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CronNext)->DenseRange(0, std::size(kExpressions) - 1);

void BM_ParseExpression(benchmark::State& state) {
  for (auto _ : state) {
    auto s = service::ParseExpression("0 0,15,30,45 8-18 * jan-jun mon-fri");
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseExpression);

}  // namespace

BENCHMARK_MAIN();
