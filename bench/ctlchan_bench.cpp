// Control-channel round trips on loopback against the engine's real listener: calls per second
// on one held connection, and the console's pattern of one connection per call. Each reports the
// p50 and p99 round trip; the goal is a p50 under 1 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>
#include <vector>

#include "internal/clients/ctlchan/client.h"
#include "kelvarserv/rpcserver.h"

namespace {

using Clock = std::chrono::steady_clock;

// One engine listener for the whole program, with hooks that do no work of their own.
class Engine {
 public:
  Engine() : server_(&hooks_, {}, std::cout) {
    hooks_.TaskStore = [](int64_t) {};
    hooks_.DeTask = [](int64_t) {};
    hooks_.NextRunTime = [](int64_t) -> utils::Result<std::chrono::system_clock::time_point> {
      return std::chrono::system_clock::now();
    };
    const utils::Status st = server_.Listen("127.0.0.1", "0");
    if (!st.ok()) {
      std::cerr << "ctlchan_bench: " << st.message() << "\n";
      std::exit(1);
    }
    address_ = "127.0.0.1:" + std::to_string(server_.port());
    thread_ = std::thread([this] { (void)server_.Serve(); });
  }
  ~Engine() {
    server_.Stop();
    thread_.join();
  }
  const std::string& address() const { return address_; }

 private:
  kelvarserv::SingleServiceHooks hooks_;
  kelvarserv::ControlServer server_;
  std::string address_;
  std::thread thread_;
};

Engine& TheEngine() {
  static Engine engine;
  return engine;
}

void ReportLatency(benchmark::State& state, std::vector<double>* micros) {
  if (micros->empty()) return;
  std::sort(micros->begin(), micros->end());
  state.counters["p50_us"] = (*micros)[micros->size() / 2];
  state.counters["p99_us"] = (*micros)[micros->size() * 99 / 100];
  state.SetItemsProcessed(static_cast<int64_t>(micros->size()));
}

// The console's task list: many calls on connections it holds.
void BM_RoundTripHeldConnection(benchmark::State& state) {
  auto client = ctlchan::DialSingleService(TheEngine().address());
  if (!client.ok()) return state.SkipWithError(client.message().c_str());
  std::vector<double> micros;
  micros.reserve(1 << 20);
  int64_t id = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto r = (*client)->GetTaskTimeInfo(++id);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!r.ok()) return state.SkipWithError(r.message().c_str());
  }
  ReportLatency(state, &micros);
}
BENCHMARK(BM_RoundTripHeldConnection)->UseRealTime();

// A save or an enable switch: connect, one call, close.
void BM_DialCallClose(benchmark::State& state) {
  std::vector<double> micros;
  micros.reserve(1 << 18);
  for (auto _ : state) {
    const auto start = Clock::now();
    auto client = ctlchan::DialSingleService(TheEngine().address());
    if (!client.ok()) return state.SkipWithError(client.message().c_str());
    auto r = (*client)->TaskStore(1);
    (*client)->Close();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!r.ok()) return state.SkipWithError(r.message().c_str());
  }
  ReportLatency(state, &micros);
}
BENCHMARK(BM_DialCallClose)->UseRealTime();

// Several clients at once: the engine serves each connection on its own thread.
void BM_RoundTripConcurrent(benchmark::State& state) {
  thread_local std::unique_ptr<ctlchan::HelloSingleClient> client;
  if (!client) {
    auto c = ctlchan::DialSingleService(TheEngine().address());
    if (!c.ok()) return state.SkipWithError(c.message().c_str());
    client = std::move(c).value();
  }
  for (auto _ : state) {
    auto r = client->TaskStore(1);
    if (!r.ok()) return state.SkipWithError(r.message().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundTripConcurrent)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
