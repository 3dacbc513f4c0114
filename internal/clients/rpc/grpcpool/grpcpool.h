// One gRPC connection per remote task node, made on first use and kept for the life of the
// process; every caller for the same node shares its stub.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <shared_mutex>
#include <mutex>
#include <string>
#include <thread>

#include "internal/base/setting/setting.h"
#include "internal/base/utils/status.h"
#include "task.grpc.pb.h"

namespace rpc::grpcpool {

// Connection settings of every new connection.
struct ConnectionSettings {
  std::chrono::milliseconds keepalive_time{20'000};     // a ping after this long without frames
  std::chrono::milliseconds keepalive_timeout{3'000};   // its answer's longest wait
  std::chrono::milliseconds initial_backoff{1'000};     // first wait before reconnecting
  std::chrono::milliseconds max_backoff{3'000};         // longest wait before reconnecting
  std::chrono::milliseconds dial_timeout{2'000};
};

// Where Exec gets its stubs; GRPCPool is the real one.
class StubSource {
 public:
  virtual ~StubSource() = default;
  // The stub for a "host:port" address, or why none could be had. The stub stays valid for the
  // life of the source.
  virtual utils::Result<rpc::Task::StubInterface*> Get(const std::string& address) = 0;
};

// Between calls a thread of the pool drives every connection's events: keep-alive answers are
// read as they arrive (a healthy idle connection stays open for the life of the pool), and a
// lost connection is dialled again after each back-off, so a node that comes back is reached
// without waiting for the next call.
class GRPCPool final : public StubSource {
 public:
  // Takes the TLS switch and files from the settings record.
  explicit GRPCPool(const setting::Setting& settings, const ConnectionSettings& connection = {});
  ~GRPCPool() override;
  GRPCPool(const GRPCPool&) = delete;
  GRPCPool& operator=(const GRPCPool&) = delete;

  // Thread-safe. Lookups share a read lock; a missing entry is made once under the write lock,
  // which is also held while dialling, so concurrent first calls to a node make one connection.
  // A failed dial stores nothing: the next call dials again.
  utils::Result<rpc::Task::StubInterface*> Get(const std::string& address) override;

  // Number of connections made so far.
  size_t Size() const;

 private:
  struct Client {
    std::shared_ptr<grpc::Channel> conn;
    std::unique_ptr<rpc::Task::Stub> stub;
  };

  // Asks the connection to connect when it has none, and to report its next change (or the
  // end of a watch period) on the watch queue.
  void Watch(Client& client);
  void DriveConnections();

  bool enable_tls_;
  std::string ca_file_;
  std::string cert_file_;
  std::string key_file_;
  ConnectionSettings connection_;

  mutable std::shared_mutex mu_;
  std::map<std::string, Client> clients_;  // guarded by mu_; entries never move or go

  grpc::CompletionQueue watch_cq_;
  std::mutex watch_mu_;    // orders watches against the queue's shutdown
  bool stopping_ = false;  // guarded by watch_mu_
  std::thread driver_;
};

// The process-wide pool, configured from app::GetSetting() at first use; never destroyed, since
// jobs may still call through it while the process ends.
GRPCPool& Instance();

}  // namespace rpc::grpcpool
