/*
 * Carries length-prefixed frames over a TCP socket and puts a deadline on connecting, reading and
 * writing. Dial or Adopt builds a Conn around a non-blocking socket. WriteFrame and ReadFrame then
 * go through Transfer, which tries the operation first and calls Wait to poll when the socket is
 * not ready. Interrupt works from another thread by setting an atomic flag and shutting the socket
 * down, and both Wait and Transfer check that flag. After a failed transfer a frame may be half
 * sent or half read, so the caller should drop the connection.
 */
#include "internal/clients/ctlchan/conn.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "internal/base/utils/format.h"
#include "internal/clients/ctlchan/wire.h"

namespace ctlchan {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// poll() takes an int of milliseconds; long limits are waited out in slices.
constexpr long long kMaxPollMillis = 60 * 1000;

// Whole seconds print as seconds and the rest as milliseconds: 3000 ms gives "3 s" and 300 ms
// gives "300 ms". Fractions of a millisecond are cut off.
std::string Span(Duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms % 1000 == 0 ? utils::Sprintf("%d s", ms / 1000) : utils::Sprintf("%d ms", ms);
}

std::string EndpointText(const tcp::endpoint& ep) {
  const asio::ip::address a = ep.address();
  // The brackets keep the colons of an IPv6 address apart from the one before the port, as in
  // "[::1]:80".
  const std::string host = a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
  return host + ":" + std::to_string(ep.port());
}

// "host:port" with an optional bracketed IPv6 host.
bool SplitHostPort(const std::string& address, std::string* host, std::string* port) {
  // Searching from the end finds the colon before the port even when the host has colons:
  // "[::1]:80" splits into "[::1]" and "80", and the brackets are then removed.
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon + 1 == address.size()) return false;
  *host = address.substr(0, colon);
  *port = address.substr(colon + 1);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
  return !host->empty();
}

// Every socket of the channel lives on this one context and is used synchronously, in
// non-blocking mode with poll() for the time limits: a connection costs one descriptor and no
// event loop of its own, so the engine can hold as many as a long task list opens at once.
asio::io_context& SharedContext() {
  static asio::io_context* io = new asio::io_context();  // never destroyed: sockets may outlive main
  return *io;
}

}  // namespace

struct Conn::Impl {
  tcp::socket sock{SharedContext()};
  std::string peer;
  // A copy of the socket's descriptor for poll and shutdown; -1 until a socket is in place, and
  // Interrupt skips its shutdown then.
  int fd = -1;
  // Atomic because Interrupt sets it from another thread. Nothing clears it, so an interrupted
  // connection stays unusable.
  std::atomic<bool> interrupted{false};

  // Waits until the socket is ready for events or the deadline passes; timed_out then.
  asio::error_code Wait(short events, Clock::time_point deadline) {
    for (;;) {
      if (interrupted) return asio::error::operation_aborted;
      // Rounded up so that a remainder of 0.4 ms polls for 1 ms; rounded down it would be 0 and
      // count as expired too early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return asio::error::timed_out;
      pollfd p{fd, events, 0};
      const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kMaxPollMillis)));
      // Error and hang-up conditions also count as ready. The read, write or SO_ERROR query that
      // follows then reports the actual error.
      if (n > 0) return {};
      // A signal or the end of a slice goes round the loop, where the time left is computed
      // afresh, so repeated signals do not extend the deadline.
      if (n < 0 && errno != EINTR) return asio::error_code(errno, asio::system_category());
    }
  }

  // Moves exactly buf.size() bytes, in or out, before the deadline.
  template <class Op>
  asio::error_code Transfer(Op op, size_t n, short events, Clock::time_point deadline) {
    size_t done = 0;
    while (done < n) {
      asio::error_code ec;
      // The operation runs before any wait, so data already there is taken even when the deadline
      // has passed, and n of 0 succeeds at once. It is told how much is done and moves what it can
      // of the rest.
      done += op(done, ec);
      // The shutdown made by Interrupt can look like an ordinary end of stream to the reader.
      // Checking the flag before the error code reports it as aborted instead.
      if (interrupted) return asio::error::operation_aborted;
      if (ec == asio::error::would_block || ec == asio::error::try_again) ec = Wait(events, deadline);
      if (ec) return ec;
    }
    return {};
  }

  asio::error_code ReadExactly(char* buf, size_t n, Duration timeout) {
    return Transfer([&](size_t at, asio::error_code& ec) { return sock.read_some(asio::buffer(buf + at, n - at), ec); },
                    n, POLLIN, Clock::now() + timeout);
  }

  asio::error_code WriteAll(const std::string& data, Duration timeout) {
    return Transfer(
        [&](size_t at, asio::error_code& ec) {
          return sock.write_some(asio::buffer(data.data() + at, data.size() - at), ec);
        },
        data.size(), POLLOUT, Clock::now() + timeout);
  }

  // Connects the socket to one endpoint before the deadline.
  asio::error_code Connect(const tcp::endpoint& ep, Clock::time_point deadline) {
    asio::error_code ec;
    // A socket left from a failed attempt is not reused: the next endpoint may be of the other
    // address family, and each attempt needs a fresh descriptor.
    if (sock.is_open()) sock.close(ec);
    if (sock.open(ep.protocol(), ec) || sock.non_blocking(true, ec)) return ec;
    fd = sock.native_handle();
    if (::connect(fd, ep.data(), static_cast<socklen_t>(ep.size())) == 0) return {};
    if (errno != EINPROGRESS) return asio::error_code(errno, asio::system_category());
    // A pending connect makes the socket writable when it finishes, whether it succeeded or
    // failed, so SO_ERROR has to be read to learn which.
    if ((ec = Wait(POLLOUT, deadline))) return ec;
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    return err == 0 ? asio::error_code() : asio::error_code(err, asio::system_category());
  }

  // Shared by Dial and Adopt, and run once the socket is connected, since the peer's address is
  // not available earlier. Non-blocking mode is what makes the time limits work, because a
  // blocking read would never reach Wait. With no_delay, small frames go out without waiting to be
  // merged.
  void Prepare() {
    // Asio opens and accepts without close-on-exec; a child must never hold a connection.
    ::fcntl(sock.native_handle(), F_SETFD, FD_CLOEXEC);
    asio::error_code ec;
    sock.non_blocking(true, ec);
    sock.set_option(tcp::no_delay(true), ec);
    const tcp::endpoint ep = sock.remote_endpoint(ec);
    // On failure the peer text stays empty and the connection is still handed out.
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
  // Set before the lookup, so the time spent resolving the name is taken from what is left for
  // connecting.
  const auto deadline = Clock::now() + timeout;
  asio::error_code ec;
  tcp::resolver resolver(SharedContext());
  // With numeric_service the port must be a number; a service name such as "http" is not looked up
  // and gives an error.
  const auto endpoints = resolver.resolve(host, port, tcp::resolver::numeric_service, ec);
  if (ec) return utils::Status::Error(utils::Sprintf("dial tcp %s: lookup %s: %s", address, host, ec.message()));

  auto impl = std::make_unique<Impl>();
  // Stands as the result if the resolver returns an empty list; otherwise each attempt overwrites
  // it.
  ec = asio::error::host_not_found;
  for (const auto& entry : endpoints) {
    ec = impl->Connect(entry.endpoint(), deadline);
    // All addresses share one deadline, so after a timeout there is no time left for the others.
    // Any other failure, such as a refusal, moves on to the next address.
    if (!ec || ec == asio::error::timed_out) break;
  }
  if (ec == asio::error::timed_out)
    return utils::Status::Error(utils::Sprintf("dial tcp %s: connect timed out after %s", address, Span(timeout)));
  if (ec) return utils::Status::Error(utils::Sprintf("dial tcp %s: connect: %s", address, ec.message()));
  impl->Prepare();
  return std::unique_ptr<Conn>(new Conn(std::move(impl)));
}

// Owns the descriptor from here on, whichever way it returns, so the caller must not close it.
std::unique_ptr<Conn> Conn::Adopt(int fd) {
  auto impl = std::make_unique<Impl>();
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  asio::error_code ec;
  // Asio has to be told the address family of a foreign descriptor, which is why the local address
  // is read first. Anything other than IPv6 is taken as IPv4.
  impl->sock.assign(addr.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);  // the connection then fails on first use
    return std::unique_ptr<Conn>(new Conn(std::move(impl)));
  }
  impl->Prepare();
  return std::unique_ptr<Conn>(new Conn(std::move(impl)));
}

utils::Status Conn::WriteFrame(const std::string& frame, Duration timeout) {
  const asio::error_code ec = impl_->WriteAll(frame, timeout);
  if (ec == asio::error::timed_out)
    return utils::Status::Error(utils::Sprintf("write to %s: timed out after %s", impl_->peer, Span(timeout)));
  if (ec) return utils::Status::Error(utils::Sprintf("write to %s: %s", impl_->peer, ec.message()));
  return utils::Status::Ok();
}

utils::Result<std::string> Conn::ReadFrame(Duration header_timeout, Duration body_timeout) {
  char header[kFrameHeaderBytes];
  asio::error_code ec = impl_->ReadExactly(header, sizeof header, header_timeout);
  // Returned without the peer's address, unlike the other read errors, so that the text equals
  // kPeerClosed exactly.
  if (ec == asio::error::eof) return utils::Status::Error(kPeerClosed);
  if (ec == asio::error::timed_out)
    return utils::Status::Error(utils::Sprintf("read from %s: nothing received for %s", impl_->peer, Span(header_timeout)));
  if (ec) return utils::Status::Error(utils::Sprintf("read from %s: %s", impl_->peer, ec.message()));

  unsigned char bytes[kFrameHeaderBytes];
  std::memcpy(bytes, header, sizeof bytes);
  // The length is checked before the payload string is allocated, so a bad header cannot cause a
  // huge allocation.
  auto length = PayloadLength(bytes);
  if (!length.ok()) return utils::Status::Error(utils::Sprintf("read from %s: %s", impl_->peer, length.message()));
  std::string payload(*length, '\0');
  // The body gets its own limit, counted from here and not from the start of the header. An empty
  // payload returns at once.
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
  // The flag is set before the shutdown, so that a thread woken by the shutdown already sees it
  // and reports an abort.
  impl_->interrupted = true;
  // shutdown() is safe beside a blocked reader and, unlike close(), keeps the descriptor number
  // from being reused while the owning thread still holds it.
  if (impl_->fd >= 0) ::shutdown(impl_->fd, SHUT_RDWR);
}

}  // namespace ctlchan
