// A TCP relay on loopback between a plaintext HTTP/2 client and its server that reads the frames
// passing through: keep-alive pings and their answers, GOAWAY frames, and the connections carried
// and closed. Tests see through it whether a client keeps its idle connections healthy.
#pragma once

#include <memory>

#include "internal/base/utils/status.h"

namespace testsupport {

struct H2Counts {
  int connections = 0;  // accepted from the client
  int closed = 0;       // ended by either side
  int pings = 0;        // PING frames from the client that ask for an answer
  int ping_acks = 0;    // answers to them from the server
  int goaways = 0;      // GOAWAY frames either way
};

class H2Proxy {
 public:
  // Listens on 127.0.0.1 with a port the system picks; each connection is relayed to
  // 127.0.0.1:target_port.
  static utils::Result<std::unique_ptr<H2Proxy>> Start(int target_port);
  ~H2Proxy();
  H2Proxy(const H2Proxy&) = delete;
  H2Proxy& operator=(const H2Proxy&) = delete;

  int port() const;
  H2Counts Counts() const;

  struct Impl;

 private:
  explicit H2Proxy(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
