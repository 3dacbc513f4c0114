/*
 * Answers every Exec call with an error that names the node as host:port, without opening any
 * connection.
 */
#include "internal/modules/rpc/client/client.h"

namespace rpc::client {

utils::Result<std::string> Exec(const utils::Context&, const std::string& host, int port, const Request&) {
  return utils::Status::Error("remote commands are not available in this build (node " + host + ":" +
                              std::to_string(port) + ")");
}

}  // namespace rpc::client
