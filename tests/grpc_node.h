// A remote task node for tests: a real in-process rpc.Task server on loopback with an ephemeral
// port, plain or with mutual TLS, that records every Run it serves.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"

namespace testsupport {

// What Run does with its command:
//   "echo TEXT"          output TEXT
//   "fail OUT|ERR"       output OUT and error ERR
//   "sleep"              waits until the call is cancelled or its deadline passes
//   anything else        output "ran: " + command
struct GrpcNodeCall {
  std::string command;
  int32_t timeout = 0;
  int64_t id = 0;
  std::string peer;  // the client's address as the server saw it, e.g. "ipv4:127.0.0.1:41234"
  // Time left until the call's deadline when it arrived.
  std::chrono::seconds deadline_left{0};
};

struct GrpcNodeTls {
  std::string ca_file;    // trusted for client certificates
  std::string cert_file;  // the node's certificate
  std::string key_file;
};

class GrpcNode {
 public:
  // Starts listening on a loopback address and port (0: one the system picks); the error says
  // why it could not.
  static utils::Result<std::unique_ptr<GrpcNode>> Start(const std::optional<GrpcNodeTls>& tls = std::nullopt,
                                                        int port = 0, const std::string& ip = "127.0.0.1");
  ~GrpcNode();
  GrpcNode(const GrpcNode&) = delete;
  GrpcNode& operator=(const GrpcNode&) = delete;

  int port() const;
  std::vector<GrpcNodeCall> Calls() const;
  // Stops serving; calls in progress are cancelled.
  void Shutdown();

  struct Impl;

 private:
  explicit GrpcNode(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
