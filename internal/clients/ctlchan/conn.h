// One TCP connection of the control channel carrying whole frames, with a time limit on every
// read and write so that a silent or stuck peer costs a thread for a bounded time only.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "internal/base/utils/status.h"

namespace ctlchan {

using Duration = std::chrono::steady_clock::duration;

// The text of the error ReadFrame returns when the peer closed the connection between frames.
inline constexpr const char* kPeerClosed = "connection closed by peer";

// Used by one thread at a time, except Interrupt, which any thread may call.
class Conn {
 public:
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Connects to "host:port" (IPv6 hosts in brackets) within the time limit. A host name is
  // looked up first by the system's resolver, under its own limits.
  static utils::Result<std::unique_ptr<Conn>> Dial(const std::string& address, Duration timeout);
  // Takes over a connected TCP socket (an accepted one, for the engine).
  static std::unique_ptr<Conn> Adopt(int fd);

  utils::Status WriteFrame(const std::string& frame, Duration timeout);
  // The next frame's payload. The header may take up to header_timeout to arrive (the peer's
  // think time between calls), the rest up to body_timeout. A frame whose announced length is
  // out of bounds is an error before anything more is read. End of stream before a header is
  // kPeerClosed.
  utils::Result<std::string> ReadFrame(Duration header_timeout, Duration body_timeout);

  // The peer as "ip:port", IPv6 addresses in brackets; empty when unknown.
  std::string PeerAddress() const;
  // Makes any read or write in progress, and every later one, fail at once.
  void Interrupt();

 private:
  struct Impl;
  explicit Conn(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ctlchan
