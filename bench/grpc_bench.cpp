// Remote-command calls through the connection pool on loopback against a real rpc.Task node:
// Exec calls per second, one caller and several at once on the shared connection, with the
// p50 and p99 of one call as the first caller saw them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <vector>

#include "internal/clients/rpc/client/client.h"
#include "internal/clients/rpc/grpcpool/grpcpool.h"
#include "tests/grpc_node.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Fixture {
  Fixture() : pool(setting::Setting{}) {
    auto started = testsupport::GrpcNode::Start();
    if (!started.ok()) {
      std::cerr << "grpc_bench: " << started.message() << "\n";
      std::exit(1);
    }
    node = std::move(*started);
  }
  std::unique_ptr<testsupport::GrpcNode> node;
  rpc::grpcpool::GRPCPool pool;
};

Fixture& TheNode() {
  static Fixture* f = new Fixture;  // outlives every benchmark thread
  return *f;
}

void BM_ExecThroughPool(benchmark::State& state) {
  Fixture& f = TheNode();
  const rpc::client::Request req{"echo backup finished", 60, 1};
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto reply = rpc::client::ExecWith(f.pool, utils::Context::Background(), "127.0.0.1", f.node->port(), req);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!reply.status.ok()) return state.SkipWithError(reply.status.message().c_str());
  }
  state.SetItemsProcessed(state.iterations());
  // Latency as the first caller saw it; the others share the same connection and node.
  if (state.thread_index() == 0 && !micros.empty()) {
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["connections"] = static_cast<double>(f.pool.Size());
  }
}
BENCHMARK(BM_ExecThroughPool)->UseRealTime()->Threads(1)->Threads(4)->Threads(16);

}  // namespace

BENCHMARK_MAIN();
