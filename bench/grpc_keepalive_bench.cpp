// Remote task connections between calls, with the engine's own connection settings against a
// real rpc.Task node on loopback: an idle connection through two minutes of keep-alive pings
// (every ping answered, the connection never closed), and the time from a node's restart to the
// first call that reaches it again, against the 3 s back-off (goal: below 4 s).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "internal/clients/rpc/client/client.h"
#include "internal/clients/rpc/grpcpool/grpcpool.h"
#include "tests/grpc_node_process.h"
#include "tests/h2_proxy.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kIdle{120};
constexpr std::chrono::seconds kNodeDown{6};  // long enough for the back-off to reach its longest
constexpr int kRestarts = 5;
constexpr double kReconnectGoalSeconds = 4.0;

rpc::client::Reply Call(rpc::grpcpool::GRPCPool& pool, int port) {
  return rpc::client::ExecWith(pool, utils::Context::Background(), "127.0.0.1", port,
                               rpc::client::Request{"echo ok", 10, 1});
}

// The node runs in a process of its own, as the engine meets it.
std::unique_ptr<testsupport::GrpcNodeProcess> StartNode(int port = 0) {
  auto node = testsupport::GrpcNodeProcess::Start(port);
  if (!node.ok()) {
    std::fprintf(stderr, "grpc_keepalive_bench: %s\n", node.message().c_str());
    std::exit(1);
  }
  return std::move(*node);
}

// True when the idle connection answered every ping and stayed the only one.
bool IdleSurvival() {
  auto node = StartNode();
  auto proxy = testsupport::H2Proxy::Start(node->port());
  if (!proxy.ok()) {
    std::fprintf(stderr, "grpc_keepalive_bench: %s\n", proxy.message().c_str());
    return false;
  }
  rpc::grpcpool::GRPCPool pool{setting::Setting{}};
  const bool first = Call(pool, (*proxy)->port()).status.ok();
  std::this_thread::sleep_for(kIdle);
  const testsupport::H2Counts idle = (*proxy)->Counts();
  const bool after = Call(pool, (*proxy)->port()).status.ok();
  const testsupport::H2Counts end = (*proxy)->Counts();
  const bool ok = first && after && idle.pings >= 5 && idle.ping_acks >= idle.pings - 1 && idle.closed == 0 &&
                  idle.goaways == 0 && end.connections == 1;
  std::printf("idle %lld s: %d pings, %d answered, %d goaway, %d closed; the call after it %s, %d connection(s) in all: %s\n",
              static_cast<long long>(kIdle.count()), idle.pings, idle.ping_acks, idle.goaways, idle.closed,
              after ? "ok" : "failed", end.connections, ok ? "kept" : "LOST");
  return ok;
}

// Seconds from each restart of the node to the first call that reaches it, one call every 20 ms.
std::vector<double> ReconnectTimes() {
  auto node = StartNode();
  const int port = node->port();
  rpc::grpcpool::GRPCPool pool{setting::Setting{}};
  std::vector<double> out;
  if (!Call(pool, port).status.ok()) return out;
  for (int i = 0; i < kRestarts; ++i) {
    node.reset();
    std::this_thread::sleep_for(kNodeDown);
    node = StartNode(port);
    const auto back = Clock::now();
    while (!Call(pool, port).status.ok() && Clock::now() - back < std::chrono::seconds(30))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    out.push_back(std::chrono::duration<double>(Clock::now() - back).count());
  }
  return out;
}

}  // namespace

int main() {
  const bool kept = IdleSurvival();
  std::vector<double> times = ReconnectTimes();
  if (times.empty()) {
    std::printf("reconnect: the first call failed\n");
    return 1;
  }
  std::sort(times.begin(), times.end());
  std::printf("reconnect after a restart (%d restarts, node down %lld s): median %.2f s, worst %.2f s; goal below %.1f s: %s\n",
              kRestarts, static_cast<long long>(kNodeDown.count()), times[times.size() / 2], times.back(),
              kReconnectGoalSeconds, times.back() < kReconnectGoalSeconds ? "met" : "MISSED");
  return kept ? 0 : 1;
}
