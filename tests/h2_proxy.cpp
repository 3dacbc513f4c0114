/*
 * Relays bytes unchanged between HTTP/2 clients and a server on loopback while counting selected
 * frames. An acceptor thread starts one relay thread per connection, which opens its own
 * connection to the target and shows each chunk to the FrameReader of its direction before
 * forwarding it. The threads share the counters, kept under a mutex, and an eventfd that ends
 * their polls. The destructor signals it, joins the acceptor and then the relays, and closes the
 * shared descriptors last.
 */
#include "tests/h2_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {
namespace {

constexpr size_t kPrefaceSize = 24;  // "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
constexpr size_t kFrameHeaderSize = 9;
constexpr uint8_t kPing = 0x6;
constexpr uint8_t kGoAway = 0x7;
constexpr uint8_t kAck = 0x1;

// The frames of one direction, read header by header; payloads are only skipped.
class FrameReader {
 public:
  // The client's direction opens with the connection preface, which is not a frame and has to be
  // skipped first; the server's has none and passes 0.
  explicit FrameReader(size_t preface) : preface_left_(preface) {}
  // Calls on_frame(type, flags) for each whole header.
  template <class F>
  void Feed(const char* data, size_t n, F on_frame) {
    // The position is kept in the members between calls, so a header or payload may be split
    // across reads at any byte.
    for (size_t i = 0; i < n;) {
      if (preface_left_ > 0) {
        const size_t take = std::min(preface_left_, n - i);
        preface_left_ -= take;
        i += take;
      } else if (payload_left_ > 0) {
        const size_t take = std::min(payload_left_, n - i);
        payload_left_ -= take;
        i += take;
      } else {
        header_.push_back(static_cast<uint8_t>(data[i++]));
        if (header_.size() < kFrameHeaderSize) continue;
        // The length is three bytes, highest first: 00 01 02 means 258 payload bytes to skip
        // before the next header. With length 0 the next byte already starts a new header.
        payload_left_ = (size_t{header_[0]} << 16) | (size_t{header_[1]} << 8) | header_[2];
        on_frame(header_[3], header_[4]);
        header_.clear();
      }
    }
  }

 private:
  size_t preface_left_;
  size_t payload_left_ = 0;
  std::vector<uint8_t> header_;
};

bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL makes a vanished peer an error return here; a SIGPIPE would end the test
    // program.
    const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int ConnectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace

struct H2Proxy::Impl {
  int listen_fd = -1;
  int stop_fd = -1;  // readable once the proxy stops
  int port = 0;
  int target_port = 0;
  mutable std::mutex mu;
  H2Counts counts;  // guarded by mu
  std::thread acceptor;
  std::vector<std::thread> relays;  // touched by the acceptor only, joined after it

  void Count(int H2Counts::*field) {
    std::lock_guard lock(mu);
    ++(counts.*field);
  }

  void Accept() {
    while (true) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno == EINTR) continue;
      if (fds[1].revents != 0) return;
      const int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      Count(&H2Counts::connections);
      relays.emplace_back([this, client] { Relay(client); });
    }
  }

  void Relay(int client) {
    const int server = ConnectLoopback(target_port);
    FrameReader from_client(kPrefaceSize), from_server(0);
    char buf[16384];
    // When the target cannot be reached the loop is skipped: the client is closed at once and
    // still counted as closed.
    while (server >= 0) {
      pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[2].revents != 0) break;
      // One direction is served per turn, the client first. Server data that is ready too waits
      // for the next poll, which then returns at once.
      const bool upstream = fds[0].revents != 0;
      const int from = upstream ? client : server;
      const ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n <= 0) break;
      (upstream ? from_client : from_server).Feed(buf, static_cast<size_t>(n), [&](uint8_t type, uint8_t flags) {
        if (type == kGoAway) Count(&H2Counts::goaways);
        if (type == kPing && upstream && !(flags & kAck)) Count(&H2Counts::pings);
        if (type == kPing && !upstream && (flags & kAck)) Count(&H2Counts::ping_acks);
      });
      if (!WriteAll(upstream ? server : client, buf, static_cast<size_t>(n))) break;
    }
    Count(&H2Counts::closed);
    ::close(client);
    if (server >= 0) ::close(server);
  }
};

utils::Result<std::unique_ptr<H2Proxy>> H2Proxy::Start(int target_port) {
  auto impl = std::make_unique<Impl>();
  impl->target_port = target_port;
  impl->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  impl->stop_fd = ::eventfd(0, EFD_CLOEXEC);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port in the address is 0, so bind lets the system choose one and getsockname writes the
  // choice back into it.
  if (impl->listen_fd < 0 || impl->stop_fd < 0 || ::bind(impl->listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(impl->listen_fd, 16) != 0 || ::getsockname(impl->listen_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    const std::string why = std::strerror(errno);
    if (impl->listen_fd >= 0) ::close(impl->listen_fd);
    if (impl->stop_fd >= 0) ::close(impl->stop_fd);
    return utils::Status::Error("h2 proxy: cannot listen on 127.0.0.1: " + why);
  }
  impl->port = ntohs(a.sin_port);
  // The Impl stays at this address when its unique_ptr moves into the proxy, so the thread can
  // keep a raw pointer.
  Impl* raw = impl.get();
  impl->acceptor = std::thread([raw] { raw->Accept(); });
  return std::unique_ptr<H2Proxy>(new H2Proxy(std::move(impl)));
}

H2Proxy::H2Proxy(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

H2Proxy::~H2Proxy() {
  // Nobody reads the eventfd, so after this one write it stays readable and wakes the acceptor and
  // all relays alike.
  const uint64_t one = 1;
  (void)!::write(impl_->stop_fd, &one, sizeof one);
  impl_->acceptor.join();
  // The acceptor has ended, so the list can no longer grow and needs no lock.
  for (auto& t : impl_->relays) t.join();
  ::close(impl_->listen_fd);
  ::close(impl_->stop_fd);
}

int H2Proxy::port() const { return impl_->port; }

H2Counts H2Proxy::Counts() const {
  std::lock_guard lock(impl_->mu);
  return impl_->counts;
}

}  // namespace testsupport
