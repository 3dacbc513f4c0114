#include "internal/clients/rpc/grpcpool/grpcpool.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <limits>
#include <mutex>

#include "internal/base/app/app.h"
#include "internal/base/logger/logger.h"
#include "internal/base/utils/format.h"
#include "internal/clients/rpc/auth/auth.h"

namespace rpc::grpcpool {
namespace {

// How often a connection's watch ends without a change and is renewed.
constexpr std::chrono::seconds kWatchPeriod{1};

int Millis(std::chrono::milliseconds d) { return static_cast<int>(d.count()); }

grpc::ChannelArguments ConnectionArguments(const ConnectionSettings& c) {
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, Millis(c.keepalive_time));
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, Millis(c.keepalive_timeout));
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  // Keep pinging an idle node for as long as the connection lives, not just twice.
  args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, Millis(c.max_backoff));
  args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, Millis(c.initial_backoff));
  // An idle connection is kept, not closed after the library's idle time.
  args.SetInt(GRPC_ARG_CLIENT_IDLE_TIMEOUT_MS, std::numeric_limits<int>::max());
  // Each pool entry is its own connection; channels must not quietly share one.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return args;
}

}  // namespace

GRPCPool::GRPCPool(const setting::Setting& settings, const ConnectionSettings& connection)
    : enable_tls_(settings.EnableTLS),
      ca_file_(settings.CAFile),
      cert_file_(settings.CertFile),
      key_file_(settings.KeyFile),
      connection_(connection),
      driver_([this] { DriveConnections(); }) {}

GRPCPool::~GRPCPool() {
  {
    std::lock_guard lock(watch_mu_);
    stopping_ = true;
  }
  // The watches still out end within a period; the driver takes them back and then ends.
  watch_cq_.Shutdown();
  driver_.join();
}

void GRPCPool::Watch(Client& client) {
  const grpc_connectivity_state state = client.conn->GetState(/*try_to_connect=*/true);
  client.conn->NotifyOnStateChange(state, std::chrono::system_clock::now() + kWatchPeriod, &watch_cq_, &client);
}

// The thread that waits on the watch queue is the one the library reads the connections with
// between calls; without it a keep-alive answer waits in the socket until the next call, and the
// connection is closed for want of it.
void GRPCPool::DriveConnections() {
  void* tag = nullptr;
  bool changed = false;
  while (watch_cq_.Next(&tag, &changed)) {
    std::lock_guard lock(watch_mu_);
    if (!stopping_) Watch(*static_cast<Client*>(tag));
  }
}

utils::Result<rpc::Task::StubInterface*> GRPCPool::Get(const std::string& address) {
  {
    std::shared_lock lock(mu_);
    if (auto it = clients_.find(address); it != clients_.end()) return it->second.stub.get();
  }
  std::unique_lock lock(mu_);
  if (auto it = clients_.find(address); it != clients_.end()) return it->second.stub.get();

  grpc::ChannelArguments args = ConnectionArguments(connection_);
  std::shared_ptr<grpc::ChannelCredentials> creds = grpc::InsecureChannelCredentials();
  if (enable_tls_) {
    const auth::Certificate cert{ca_file_, cert_file_, key_file_, auth::ServerNameOf(address)};
    auto tls = cert.GetTransportCredsForClient();
    if (!tls.ok()) return tls.status();
    creds = tls->creds;
    args.SetSslTargetNameOverride(tls->server_name);
  }

  logger::Infof("rpc#connecting to node %s (tls %v)", address, enable_tls_);
  auto conn = grpc::CreateCustomChannel(address, creds, args);
  if (!conn->WaitForConnected(std::chrono::system_clock::now() + connection_.dial_timeout))
    return utils::Status::Error(
        utils::Sprintf("dial %s: no connection within %d s", address,
                       std::chrono::duration_cast<std::chrono::seconds>(connection_.dial_timeout).count()));

  auto stub = rpc::Task::NewStub(conn);
  rpc::Task::StubInterface* out = stub.get();
  Client& client = clients_.emplace(address, Client{std::move(conn), std::move(stub)}).first->second;
  std::lock_guard watching(watch_mu_);
  if (!stopping_) Watch(client);
  return out;
}

size_t GRPCPool::Size() const {
  std::shared_lock lock(mu_);
  return clients_.size();
}

GRPCPool& Instance() {
  static GRPCPool* pool = new GRPCPool(app::GetSetting());
  return *pool;
}

}  // namespace rpc::grpcpool
