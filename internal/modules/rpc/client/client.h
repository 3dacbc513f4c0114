// The engine's side of remote-command tasks: one unary call of rpc.Task/Run on a node, over a
// pooled connection, with the run's deadline.
#pragma once

#include <cstdint>
#include <string>

#include "internal/modules/utils/context.h"
#include "internal/modules/utils/status.h"

namespace rpc::client {

struct Request {
  std::string command;
  int32_t timeout = 0;  // seconds; bounded to 1..86400 before the call
  int64_t id = 0;       // task-log id of the run
};

// Runs the command on host:port; returns the node's output, or the mapped error text.
utils::Result<std::string> Exec(const utils::Context& ctx, const std::string& host, int port, const Request& req);

}  // namespace rpc::client
