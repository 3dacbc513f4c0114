// The engine's side of remote-command tasks: one unary call of rpc.Task/Run on a node, over a
// pooled connection, with the run's deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "internal/base/utils/context.h"
#include "internal/base/utils/status.h"

namespace rpc::grpcpool {
class StubSource;
}

namespace rpc::client {

// Longest time a node may take; a request timeout outside 1..86400 s becomes this.
inline constexpr int32_t kMaxTimeoutSeconds = 86400;

// User-facing errors of a failed call.
inline constexpr const char* kCanceledText = "手动停止";
inline constexpr const char* kTimeoutText = "执行超时, 强制结束";
inline constexpr const char* kUnavailableText = "无法连接远程服务器";

struct Request {
  std::string command;
  int32_t timeout = 0;  // seconds; bounded to 1..86400 before the call
  int64_t id = 0;       // task-log id of the run
};

struct Reply {
  // What the node printed; kept when the node also reports an error.
  std::string output;
  // Ok; or the node's own error text; or the failed call's error (connection, TLS set-up,
  // kCanceledText, kTimeoutText, kUnavailableText).
  utils::Status status;
};

// Runs the command on host:port through the process-wide pool. The call ends at the request's
// bounded timeout or the context's deadline, whichever is first; cancelling the context cancels
// the call. Never throws.
Reply Exec(const utils::Context& ctx, const std::string& host, int port, const Request& req);
// The same through a given stub source.
Reply ExecWith(grpcpool::StubSource& pool, const utils::Context& ctx, const std::string& host, int port,
               const Request& req);

}  // namespace rpc::client
