/*
 * Hands out stubs for task nodes from a map keyed by address, dialling a node when its address is
 * first asked for. Get looks under the shared lock, then again under the exclusive one, and only
 * then builds credentials, channel and stub. An entry is stored after the channel has connected,
 * so each failure leaves the map as it was.
 */
#include "internal/modules/rpc/grpcpool/grpcpool.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <mutex>

#include "internal/modules/app/app.h"
#include "internal/modules/logger/logger.h"
#include "internal/modules/rpc/auth/auth.h"
#include "internal/modules/utils/format.h"

namespace rpc::grpcpool {
namespace {

int Millis(std::chrono::milliseconds d) { return static_cast<int>(d.count()); }

grpc::ChannelArguments ConnectionArguments() {
  grpc::ChannelArguments args;
  // With the 20 s interval and 3 s timeout, a silent peer is noticed about 23 s after its last
  // traffic.
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, Millis(kKeepAliveTime));
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, Millis(kKeepAliveTimeout));
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  // Keep pinging an idle node for as long as the connection lives, not just twice.
  args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, Millis(kMaxReconnectBackoff));
  args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, Millis(kInitialReconnectBackoff));
  // Each pool entry is its own connection; channels must not quietly share one.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return args;
}

}  // namespace

GRPCPool::GRPCPool(const setting::Setting& settings)
    : enable_tls_(settings.EnableTLS),
      ca_file_(settings.CAFile),
      cert_file_(settings.CertFile),
      key_file_(settings.KeyFile) {}

utils::Result<rpc::Task::StubInterface*> GRPCPool::Get(const std::string& address) {
  {
    std::shared_lock lock(mu_);
    // The raw pointer outlives the lock because no code here erases or replaces an entry.
    if (auto it = clients_.find(address); it != clients_.end()) return it->second.stub.get();
  }
  std::unique_lock lock(mu_);
  // Another thread may have added the node between the two locks; without this second look it
  // would be dialled twice.
  if (auto it = clients_.find(address); it != clients_.end()) return it->second.stub.get();

  grpc::ChannelArguments args = ConnectionArguments();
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
  // A new channel connects lazily, so this wait starts the connection. Without it, an unreachable
  // node would be stored as if it were usable.
  if (!conn->WaitForConnected(std::chrono::system_clock::now() + kDialTimeout))
    return utils::Status::Error(
        utils::Sprintf("dial %s: no connection within %d s", address,
                       std::chrono::duration_cast<std::chrono::seconds>(kDialTimeout).count()));

  auto stub = rpc::Task::NewStub(conn);
  // Taken before the move below, which leaves the local stub null.
  rpc::Task::StubInterface* out = stub.get();
  clients_.emplace(address, Client{std::move(conn), std::move(stub)});
  return out;
}

size_t GRPCPool::Size() const {
  std::shared_lock lock(mu_);
  return clients_.size();
}

GRPCPool& Instance() {
  // The settings are copied into the pool once, at the first call; later changes to them do not
  // reach it.
  static GRPCPool pool(app::GetSetting());
  return pool;
}

}  // namespace rpc::grpcpool
