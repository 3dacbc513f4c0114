/*
 * Offers blocking, time-limited reads and writes of frames over TCP, built on asio's asynchronous
 * operations. Dial resolves and connects, Adopt wraps a descriptor that is already open, and both
 * end in Prepare, which records the peer's address and the descriptor. Network operations pass
 * through RunFor, which drives the connection's own io_context on the calling thread, so one
 * thread runs them one after another. Interrupt is meant for another thread: it sets the atomic
 * flag and shuts the socket down, which wakes a blocked operation.
 */
#include "internal/modules/ctlchan/conn.h"

#include <sys/socket.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <atomic>

#include "internal/modules/ctlchan/wire.h"
#include "internal/modules/utils/format.h"

namespace ctlchan {
namespace {

using asio::ip::tcp;

// Whole seconds print as seconds, anything else as milliseconds: 30000 ms gives "30 s", 1500 ms
// gives "1500 ms".
std::string Span(Duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms % 1000 == 0 ? utils::Sprintf("%d s", ms / 1000) : utils::Sprintf("%d ms", ms);
}

std::string EndpointText(const tcp::endpoint& ep) {
  const asio::ip::address a = ep.address();
  const std::string host = a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
  return host + ":" + std::to_string(ep.port());
}

// "host:port" with an optional bracketed IPv6 host.
bool SplitHostPort(const std::string& address, std::string* host, std::string* port) {
  // The last colon splits, so "[::1]:8080" gives "[::1]" and "8080"; the brackets come off below.
  // "[]:80" ends with an empty host and is refused by the final check.
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon + 1 == address.size()) return false;
  *host = address.substr(0, colon);
  *port = address.substr(colon + 1);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
  return !host->empty();
}

}  // namespace

// The io_context is declared first because the socket and the timer are built on it and must be
// destroyed before it.
struct Conn::Impl {
  asio::io_context io;
  tcp::socket sock{io};
  asio::steady_timer timer{io};
  std::string peer;
  // A plain copy of the descriptor, so Interrupt need not touch the asio socket, which is not made
  // for use by two threads at once. It is -1 until Prepare.
  int fd = -1;
  std::atomic<bool> interrupted{false};

  // Runs one asynchronous operation on this thread until it completes or the time is up; an
  // operation cut off by the time limit reports timed_out.
  template <class Start>
  asio::error_code RunFor(Start start, Duration timeout) {
    return RunFor(start, timeout, [this] {
      asio::error_code ignored;
      sock.cancel(ignored);
    });
  }
  // The same for an operation that is not on the socket: cancel stops it.
  template <class Start, class Cancel>
  asio::error_code RunFor(Start start, Duration timeout, Cancel cancel) {
    // Once interrupted, the connection starts no further operation.
    if (interrupted) return asio::error::operation_aborted;
    asio::error_code result = asio::error::would_block;
    bool expired = false;
    start([&](const asio::error_code& ec, size_t) {
      result = ec;
      timer.cancel();
    });
    // Handlers run only inside io.run(), so even an operation that finishes at once cannot cancel
    // the timer before it is armed here.
    timer.expires_after(timeout);
    timer.async_wait([&](const asio::error_code& ec) {
      // An error means the finished operation cancelled the timer, so there is nothing to cut off.
      if (ec) return;
      expired = true;
      cancel();
    });
    // A run that has ended leaves the io_context stopped; without restart() the next run() would
    // return at once. run() returns after both handlers are done, so their references to these
    // locals stay valid.
    io.restart();
    io.run();
    // Both conditions are needed: an operation that completed just as the timer fired keeps its
    // own result.
    if (expired && result == asio::error::operation_aborted) return asio::error::timed_out;
    // A shutdown by Interrupt surfaces as end of file or a broken pipe; callers get one uniform
    // code instead.
    if (interrupted && result) return asio::error::operation_aborted;
    return result;
  }

  // Fills buf exactly.
  asio::error_code ReadExactly(void* buf, size_t n, Duration timeout) {
    return RunFor([&](auto done) { asio::async_read(sock, asio::buffer(buf, n), done); }, timeout);
  }

  void Prepare() {
    asio::error_code ec;
    sock.set_option(tcp::no_delay(true), ec);
    const tcp::endpoint ep = sock.remote_endpoint(ec);
    if (!ec) peer = EndpointText(ep);
    fd = sock.native_handle();
  }
};

Conn::Conn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Conn::~Conn() {
  asio::error_code ignored;
  impl_->sock.shutdown(tcp::socket::shutdown_both, ignored);
  impl_->sock.close(ignored);
}

utils::Result<std::unique_ptr<Conn>> Conn::Dial(const std::string& address, Duration timeout) {
  std::string host, port;
  if (!SplitHostPort(address, &host, &port))
    return utils::Status::Error(utils::Sprintf("dial tcp %s: address must be host:port", address));
  auto impl = std::make_unique<Impl>();
  // One deadline covers both steps: with a timeout of 10 s and a lookup of 4 s, connecting gets 6
  // s. The remainder is clamped to zero, and the messages name the full timeout.
  const auto deadline = std::chrono::steady_clock::now() + timeout;

  tcp::resolver resolver(impl->io);
  tcp::resolver::results_type endpoints;
  asio::error_code ec = impl->RunFor(
      [&](auto done) {
        // With numeric_service the port must be a number; a service name such as "http" fails the
        // lookup.
        resolver.async_resolve(host, port, tcp::resolver::numeric_service,
                               [&, done](const asio::error_code& e, tcp::resolver::results_type r) {
                                 endpoints = std::move(r);
                                 done(e, 0);
                               });
      },
      timeout, [&] { resolver.cancel(); });
  if (ec == asio::error::timed_out)
    return utils::Status::Error(utils::Sprintf("dial tcp %s: lookup timed out after %s", address, Span(timeout)));
  if (ec) return utils::Status::Error(utils::Sprintf("dial tcp %s: lookup %s: %s", address, host, ec.message()));

  ec = impl->RunFor(
      [&](auto done) {
        asio::async_connect(impl->sock, endpoints,
                            [done](const asio::error_code& e, const tcp::endpoint&) { done(e, 0); });
      },
      std::max(Duration::zero(), deadline - std::chrono::steady_clock::now()));
  if (ec == asio::error::timed_out)
    return utils::Status::Error(utils::Sprintf("dial tcp %s: connect timed out after %s", address, Span(timeout)));
  if (ec) return utils::Status::Error(utils::Sprintf("dial tcp %s: connect: %s", address, ec.message()));
  impl->Prepare();
  return std::unique_ptr<Conn>(new Conn(std::move(impl)));
}

// Takes ownership of fd, which the destructor closes. asio needs the address family to adopt a
// descriptor, so it is read from the socket's local address.
std::unique_ptr<Conn> Conn::Adopt(int fd) {
  auto impl = std::make_unique<Impl>();
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  asio::error_code ec;
  impl->sock.assign(addr.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
  impl->Prepare();
  return std::unique_ptr<Conn>(new Conn(std::move(impl)));
}

// The bytes go out as given, with no header added. The buffer only refers to the frame, which is
// enough because RunFor waits for the write to end.
utils::Status Conn::WriteFrame(const std::string& frame, Duration timeout) {
  const asio::error_code ec = impl_->RunFor(
      [&](auto done) { asio::async_write(impl_->sock, asio::buffer(frame), done); }, timeout);
  if (ec == asio::error::timed_out)
    return utils::Status::Error(utils::Sprintf("write to %s: timed out after %s", impl_->peer, Span(timeout)));
  if (ec) return utils::Status::Error(utils::Sprintf("write to %s: %s", impl_->peer, ec.message()));
  return utils::Status::Ok();
}

// The first limit bounds the wait for a header, the second the wait for the payload once its
// length is known.
utils::Result<std::string> Conn::ReadFrame(Duration header_timeout, Duration body_timeout) {
  unsigned char header[kFrameHeaderBytes];
  asio::error_code ec = impl_->ReadExactly(header, sizeof header, header_timeout);
  // A stream that ends while a header is awaited returns the bare constant, without the peer's
  // address, unlike the other errors.
  if (ec == asio::error::eof) return utils::Status::Error(kPeerClosed);
  if (ec == asio::error::timed_out)
    return utils::Status::Error(utils::Sprintf("read from %s: nothing received for %s", impl_->peer, Span(header_timeout)));
  if (ec) return utils::Status::Error(utils::Sprintf("read from %s: %s", impl_->peer, ec.message()));

  auto length = PayloadLength(header);
  // The length is checked before memory is reserved for it.
  if (!length.ok()) return utils::Status::Error(utils::Sprintf("read from %s: %s", impl_->peer, length.message()));
  std::string payload(*length, '\0');
  ec = impl_->ReadExactly(payload.data(), payload.size(), body_timeout);
  if (ec == asio::error::timed_out)
    return utils::Status::Error(
        utils::Sprintf("read from %s: frame of %d bytes not complete after %s", impl_->peer, *length, Span(body_timeout)));
  if (ec == asio::error::eof)
    return utils::Status::Error(utils::Sprintf("read from %s: connection closed inside a frame", impl_->peer));
  if (ec) return utils::Status::Error(utils::Sprintf("read from %s: %s", impl_->peer, ec.message()));
  return payload;
}

std::string Conn::PeerAddress() const { return impl_->peer; }

void Conn::Interrupt() {
  // The flag is set before the shutdown, so the woken thread sees it and reports an interruption
  // instead of a closed connection.
  impl_->interrupted = true;
  // shutdown() is safe beside a blocked reader and, unlike close(), keeps the descriptor number
  // from being reused while the owning thread still holds it.
  if (impl_->fd >= 0) ::shutdown(impl_->fd, SHUT_RDWR);
}

}  // namespace ctlchan
