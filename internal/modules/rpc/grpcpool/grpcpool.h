// One gRPC connection per remote task node, made on first use and kept for the life of the
// process; every caller for the same node shares its stub.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "internal/modules/setting/setting.h"
#include "internal/modules/utils/status.h"
#include "task.grpc.pb.h"

namespace rpc::grpcpool {

// Connection settings of every new connection.
inline constexpr std::chrono::milliseconds kKeepAliveTime{20'000};
inline constexpr std::chrono::milliseconds kKeepAliveTimeout{3'000};
inline constexpr std::chrono::milliseconds kInitialReconnectBackoff{1'000};
inline constexpr std::chrono::milliseconds kMaxReconnectBackoff{3'000};
inline constexpr std::chrono::milliseconds kDialTimeout{2'000};

// Where Exec gets its stubs; GRPCPool is the real one.
class StubSource {
 public:
  virtual ~StubSource() = default;
  // The stub for a "host:port" address, or why none could be had. The stub stays valid for the
  // life of the source.
  virtual utils::Result<rpc::Task::StubInterface*> Get(const std::string& address) = 0;
};

class GRPCPool final : public StubSource {
 public:
  // Takes the TLS switch and files from the settings record.
  explicit GRPCPool(const setting::Setting& settings);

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

  bool enable_tls_;
  std::string ca_file_;
  std::string cert_file_;
  std::string key_file_;

  mutable std::shared_mutex mu_;
  std::map<std::string, Client> clients_;  // guarded by mu_
};

// The process-wide pool, configured from app::GetSetting() at first use.
GRPCPool& Instance();

}  // namespace rpc::grpcpool
