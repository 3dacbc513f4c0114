// The test task node (tests/grpc_node.h) run as a separate process on loopback, for tests of
// what a client does between calls: in the caller's own process the node's serving threads would
// read the client's connections too.
#pragma once

#include <sys/types.h>

#include <memory>

#include "internal/base/utils/status.h"

namespace testsupport {

class GrpcNodeProcess {
 public:
  // Starts the node on 127.0.0.1:port (0: a port the system picks) and waits until it serves.
  static utils::Result<std::unique_ptr<GrpcNodeProcess>> Start(int port = 0);
  // Kills the node (as a crash would) and waits for it.
  ~GrpcNodeProcess();
  GrpcNodeProcess(const GrpcNodeProcess&) = delete;
  GrpcNodeProcess& operator=(const GrpcNodeProcess&) = delete;

  int port() const { return port_; }

 private:
  GrpcNodeProcess(pid_t pid, int stdin_fd, int port) : pid_(pid), stdin_fd_(stdin_fd), port_(port) {}
  pid_t pid_;
  int stdin_fd_;  // held open while the node serves
  int port_;
};

}  // namespace testsupport
