/*
 * Serves remote calls on a TCP port, with one detached thread per connection. ListenAndServe sets
 * up a ControlServer, whose Serve loop accepts sockets and hands them to Admit. Admit applies the
 * allow list and the connection limits, enters the connection in open_ and starts ServeConn, which
 * reads and decodes a frame, lets Dispatch run the matching hook and writes the reply. The threads
 * share open_, live_ and stopping_ under mu_. Hooks must be registered before ListenAndServe, and
 * Listen must succeed before Serve is called.
 */
#include "kelvarserv/rpcserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <optional>
#include <system_error>
#include <thread>

#include "internal/base/logger/logger.h"
#include "internal/base/utils/format.h"
#include "internal/base/utils/utils.h"

namespace kelvarserv {
namespace {

using asio::ip::tcp;

SingleServiceHooks g_hooks;
bool g_registered = false;

// An address as 16 bytes; IPv4 is held in its IPv4-mapped form, so that 10.1.2.3 and
// ::ffff:10.1.2.3 are the same address, as the allow list has always compared them.
struct IP {
  std::array<uint8_t, 16> b{};
  bool IsV4() const {
    // When the first twelve bytes equal this prefix, the last four are the IPv4 address.
    static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::equal(std::begin(kMapped), std::end(kMapped), b.begin());
  }
  bool operator==(const IP&) const = default;
};

// Dotted IPv4 (no leading zeros) or IPv6 text without a zone; nothing else.
std::optional<IP> ParseIP(std::string_view text) {
  const std::string s(text);
  IP ip;
  in_addr v4{};
  if (::inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    ip.b[10] = ip.b[11] = 0xff;
    std::memcpy(&ip.b[12], &v4, 4);
    return ip;
  }
  if (::inet_pton(AF_INET6, s.c_str(), ip.b.data()) == 1) return ip;
  return std::nullopt;
}

// An "address/prefix-length" network. An IPv4 network holds only IPv4 addresses and an IPv6
// network only addresses that are not IPv4.
struct Net {
  IP base;
  bool v4 = false;
  int prefix = 0;  // counted from the first of the 4 (IPv4) or 16 bytes

  bool Contains(const IP& ip) const {
    if (ip.IsV4() != v4) return false;
    const size_t first = v4 ? 12 : 0;
    for (int bit = 0; bit < prefix; ++bit) {
      const size_t byte = first + static_cast<size_t>(bit / 8);
      const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
      if ((ip.b[byte] & mask) != (base.b[byte] & mask)) return false;
    }
    return true;
  }
};

std::optional<Net> ParseCIDR(std::string_view text) {
  const size_t slash = text.find('/');
  // A plain address is not a network; isAllowIP then tries the entry as a single address.
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view addr = text.substr(0, slash), bits = text.substr(slash + 1);
  Net net;
  const auto ip = ParseIP(addr);
  if (!ip) return std::nullopt;
  net.base = *ip;
  // The text decides the family: "::ffff:10.0.0.0/104" is an IPv6 network.
  net.v4 = addr.find(':') == std::string_view::npos;
  const int max = net.v4 ? 32 : 128;
  // "/0" is valid, but a longer number may not begin with 0, so "/08" is refused.
  if (bits.empty() || (bits.size() > 1 && bits[0] == '0')) return std::nullopt;
  // The end check refuses trailing text such as "24x", which from_chars alone would read as 24.
  const auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), net.prefix);
  if (ec != std::errc() || end != bits.data() + bits.size() || net.prefix < 0 || net.prefix > max) return std::nullopt;
  return net;
}

// Accept failures that pass by themselves; any other ends the listener.
bool Passing(const asio::error_code& ec) {
  switch (ec.value()) {
    case ECONNABORTED:
    case EINTR:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EPROTO:
    case EPERM:
      // The numbers above are errno values; the same number in another error category would mean
      // something else.
      return ec.category() == asio::system_category();
    default:
      return false;
  }
}

bool IsLoopback(const std::string& host) {
  const auto ip = ParseIP(host);
  if (!ip) return host == "localhost";
  return ip->IsV4() ? ip->b[12] == 127 : *ip == IP{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
}

// Raises the soft limit on open files to the hard limit, since each connection takes a descriptor.
// A failure is only logged and the engine goes on with the old limit.
void RaiseDescriptorLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  const rlim_t was = lim.rlim_cur;
  lim.rlim_cur = lim.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0)
    logger::Warnf("控制通道#无法把文件描述符上限从%d提高到%d#%s", was, lim.rlim_max, std::strerror(errno));
}

}  // namespace

// Takes no lock: ListenAndServe picks up the hooks once and the connection threads then read them
// freely, so they must be set beforehand and left unchanged.
void RegisterSingleService(SingleServiceHooks hooks) {
  g_hooks = std::move(hooks);
  g_registered = true;
}

ctlchan::Reply Dispatch(const SingleServiceHooks* hooks, const ctlchan::Call& call) {
  using ctlchan::Reply;
  const std::string& m = call.Method;
  // The service is what stands before the last dot: "A.B.C" gives "A.B". A name without a dot
  // gives an empty service.
  const std::string service = m.substr(0, m.rfind('.') == std::string::npos ? 0 : m.rfind('.'));
  if (hooks == nullptr || service != ctlchan::kServiceName)
    return Reply::Error(call.Seq, "rpc: can't find service " + m);
  // Each branch also asks whether its hook is set. A known method with an empty hook therefore
  // falls through to the "can't find method" reply at the end instead of calling an empty
  // function.
  try {
    if (m == ctlchan::kTaskStore && hooks->TaskStore) {
      hooks->TaskStore(call.Arg);
      // The hook returns nothing, so 1 only says that it came back without throwing.
      return Reply::Integer(call.Seq, 1);
    }
    if (m == ctlchan::kDeTask && hooks->DeTask) {
      hooks->DeTask(call.Arg);
      return Reply::Integer(call.Seq, 1);
    }
    if (m == ctlchan::kRunNow && hooks->RunNow) {
      auto started = hooks->RunNow(call.Arg);
      if (!started.ok()) return Reply::Error(call.Seq, started.message());
      return Reply::Integer(call.Seq, *started);
    }
    if (m == ctlchan::kCancelTask && hooks->CancelTask) {
      auto cancelled = hooks->CancelTask(call.Arg);
      if (!cancelled.ok()) return Reply::Error(call.Seq, cancelled.message());
      return Reply::Integer(call.Seq, *cancelled);
    }
    if (m == ctlchan::kGetServerCode) return Reply::String(call.Seq, hooks->ServerCode);
    if (m == ctlchan::kCheckStorePath && hooks->CheckStorePath) {
      return Reply::String(call.Seq, hooks->CheckStorePath(call.Text));
    }
    if (m == ctlchan::kStartRestore && hooks->StartRestore) {
      auto order = ctlchan::DecodeRestoreOrder(call.Text);
      if (!order.ok()) return Reply::Error(call.Seq, order.message());
      auto run = hooks->StartRestore(call.Arg, *order);
      // Wipes this copy of the password once the hook has returned, whether or not the run
      // started; unlike memset, explicit_bzero is not optimised away.
      explicit_bzero(order->password.data(), order->password.size());
      if (!run.ok()) return Reply::Error(call.Seq, run.message());
      return Reply::Integer(call.Seq, *run);
    }
    if (m == ctlchan::kRestoreState && hooks->RestoreState) {
      auto state = hooks->RestoreState(call.Arg);
      if (!state.ok()) return Reply::Error(call.Seq, state.message());
      return Reply::String(call.Seq, ctlchan::EncodeRestoreState(*state));
    }
    if (m == ctlchan::kCancelRestore && hooks->CancelRestore) {
      if (auto st = hooks->CancelRestore(call.Arg); !st.ok()) return Reply::Error(call.Seq, st.message());
      return Reply::Integer(call.Seq, 1);
    }
    if (m == ctlchan::kStartMaintenance && hooks->StartMaintenance) {
      auto order = ctlchan::DecodeMaintenanceOrder(call.Text);
      if (!order.ok()) return Reply::Error(call.Seq, order.message());
      auto run = hooks->StartMaintenance(call.Arg, *order);
      if (!run.ok()) return Reply::Error(call.Seq, run.message());
      return Reply::Integer(call.Seq, *run);
    }
    if (m == ctlchan::kMaintenanceState && hooks->MaintenanceState) {
      auto read = ctlchan::DecodeMaintenanceRead(call.Text);
      if (!read.ok()) return Reply::Error(call.Seq, read.message());
      auto state = hooks->MaintenanceState(call.Arg, *read);
      if (!state.ok()) return Reply::Error(call.Seq, state.message());
      return Reply::String(call.Seq, *state);
    }
    if (m == ctlchan::kGetTaskTimeInfo && hooks->NextRunTime) {
      auto next = hooks->NextRunTime(call.Arg);
      if (!next.ok()) return Reply::Error(call.Seq, next.message());
      return Reply::Moment(call.Seq, ctlchan::TimeInfo::FromSystem(*next));
    }
  } catch (const std::exception& e) {
    // A failing hook costs this call only; the engine and its other connections go on.
    logger::Errorf("panic#控制通道#%s#%s", m, e.what());
    return Reply::Error(call.Seq, utils::Sprintf("%s: %s", m, e.what()));
  }
  return Reply::Error(call.Seq, "rpc: can't find method " + m);
}

std::vector<std::string> ParseAllowList(const std::string& allow_ips) {
  // An empty setting gives an empty list, which Admit takes as no address check at all.
  if (allow_ips.empty()) return {};
  return utils::Split(allow_ips, ',');
}

std::string PeerHost(std::string_view peer) {
  if (peer.starts_with('[')) return std::string(peer.substr(1, peer.find(']') - 1));
  return std::string(peer.substr(0, peer.rfind(':')));
}

// True when the key was not let through within the last kInterval. A refused attempt leaves the
// stored time alone, so a steady stream of events still gets one line per interval rather than
// silence.
bool LogLimiter::Allow(const std::string& key, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = last_.find(key);
  if (it != last_.end() && now - it->second < kInterval) return false;
  // Only a new key can make the map grow, so room is made only then, with expired keys going
  // first.
  if (it == last_.end() && last_.size() >= kMaxKeys) {
    std::erase_if(last_, [&](const auto& kv) { return now - kv.second >= kInterval; });
    // Still full of keys seen within the minute: start the minute over rather than grow.
    if (last_.size() >= kMaxKeys) last_.clear();
  }
  last_[key] = now;
  return true;
}

// Tries each entry as a network, then as a single address, and writes its progress to out. The
// loop goes on after a match, so the output covers the whole list. A peer whose address cannot be
// parsed matches nothing.
bool isAllowIP(std::string_view peer, const std::vector<std::string>& allow, std::ostream& out) {
  const auto ip = ParseIP(PeerHost(peer));
  bool allowed = false;
  for (const std::string& entry : allow) {
    if (const auto net = ParseCIDR(entry)) {
      out << "Contains ip ";
      if (ip && net->Contains(*ip)) allowed = true;
      continue;
    }
    out << "parse ip net error\n";
    if (const auto single = ParseIP(entry)) {
      if (ip && *single == *ip) allowed = true;
    } else {
      out << "ip list error\n";
    }
  }
  out.flush();
  return allowed;
}

struct ControlServer::Listener {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::string address;  // as given, for messages
  int fd = -1;
};

ControlServer::ControlServer(const SingleServiceHooks* hooks, std::vector<std::string> allow, std::ostream& out,
                             ConnectionLimits limits)
    : hooks_(hooks), allow_(std::move(allow)), out_(out), limits_(limits), listener_(std::make_unique<Listener>()) {}

ControlServer::~ControlServer() { Stop(); }

utils::Status ControlServer::Listen(const std::string& ip, const std::string& port) {
  Listener& l = *listener_;
  l.address = ip + ":" + port;
  auto fail = [&](const char* step, const asio::error_code& ec) {
    return utils::Status::Error(utils::Sprintf("listen tcp %s: %s%s", l.address, step, ec.message()));
  };
  asio::error_code ec;
  tcp::resolver resolver(l.io);
  // Only the first address found is bound. numeric_service means the port must be a number, not a
  // service name.
  const auto found = resolver.resolve(ip.empty() ? "0.0.0.0" : ip, port,
                                      tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec) return fail("lookup: ", ec);
  if (found.empty()) return utils::Status::Error("listen tcp " + l.address + ": no address");
  const tcp::endpoint ep = found.begin()->endpoint();
  if (l.acceptor.open(ep.protocol(), ec)) return fail("socket: ", ec);
  ::fcntl(l.acceptor.native_handle(), F_SETFD, FD_CLOEXEC);  // a child must never hold the port
  // Must come before bind: it lets a restarted engine take the port while old connections are
  // still in TIME_WAIT.
  if (l.acceptor.set_option(tcp::acceptor::reuse_address(true), ec)) return fail("setsockopt: ", ec);
  if (l.acceptor.bind(ep, ec)) return fail("bind: ", ec);
  if (l.acceptor.listen(asio::socket_base::max_listen_connections, ec)) return fail("listen: ", ec);
  // With port 0 the kernel picks a free port, so the real one is read back from the socket.
  port_ = l.acceptor.local_endpoint(ec).port();
  l.fd = l.acceptor.native_handle();
  return utils::Status::Ok();
}

utils::Status ControlServer::Serve() {
  Listener& l = *listener_;
  for (;;) {
    asio::error_code ec;
    tcp::socket sock(l.io);
    l.acceptor.accept(sock, ec);
    {
      std::lock_guard lock(mu_);
      // Looked at before the error: the shutdown in Stop makes accept fail with EINVAL, which
      // would otherwise be reported as a broken listener.
      if (stopping_) return utils::Status::Ok();
    }
    if (ec && Passing(ec)) {
      logger::Errorf("控制通道#accept tcp %s 失败, %dms后重试#%s", l.address, kAcceptRetryDelay.count(), ec.message());
      // When descriptors have run out, accept would fail again at once; the pause keeps this loop
      // from spinning until some are freed.
      std::this_thread::sleep_for(kAcceptRetryDelay);
      continue;
    }
    if (ec) return utils::Status::Error(utils::Sprintf("accept tcp %s: %s", l.address, ec.message()));
    // Hands the descriptor over, so that the destructor of sock does not close it under the new
    // Conn.
    const int fd = sock.release(ec);
    if (ec) continue;
    Admit(ctlchan::Conn::Adopt(fd));
  }
}

void ControlServer::Admit(std::unique_ptr<ctlchan::Conn> conn) {
  const std::string peer = conn->PeerAddress();
  const std::string host = PeerHost(peer);
  if (!allow_.empty()) {
    if (!isAllowIP(peer, allow_, out_)) {
      if (refused_log_.Allow(host, std::chrono::steady_clock::now()))
        logger::Warnf("控制通道#拒绝来自%s的连接: 不在allow_ips之内(同一地址每分钟只记录一次)", host);
      return;  // closed unanswered
    }
    out_ << utils::NowText() << std::flush;
  }
  std::shared_ptr<ctlchan::Conn> shared(std::move(conn));
  std::lock_guard lock(mu_);
  if (stopping_) return;
  // Evicted connections stay in open_ until their threads end, so they are left out of the count.
  const size_t from_host = static_cast<size_t>(std::count_if(
      open_.begin(), open_.end(), [&](const auto& kv) { return !kv.second.evicted && kv.second.host == host; }));
  // A host at its own limit gives up one of its own connections and never another host's; only the
  // overall limit may evict from anyone. One eviction is enough even when both limits are reached,
  // because it lowers live_ as well.
  const bool room = from_host >= limits_.MaxPerPeer  ? EvictLongestIdle(host)
                    : live_ >= limits_.MaxConnections ? EvictLongestIdle("")
                                                      : true;
  if (!room) {
    if (closed_log_.Allow(host, std::chrono::steady_clock::now()))
      logger::Warnf("控制通道#连接数已达上限%d且都在处理调用, 关闭来自%s的连接", limits_.MaxConnections, peer);
    return;
  }
  const uint64_t id = next_id_++;
  // Entered before the thread starts, because ServeConn finds its state by this id.
  open_[id] = Open{shared, host, std::chrono::steady_clock::now()};
  ++live_;
  try {
    std::thread([this, id, shared] { ServeConn(id, shared); }).detach();
  } catch (const std::system_error& e) {
    // No thread exists to remove the entry, and Stop would wait for it forever.
    open_.erase(id);
    --live_;
    logger::Errorf("控制通道#无法为%s创建线程#%s", peer, e.what());
  }
}

// Makes room by interrupting the connection with the oldest last_active, of one host or of all
// when host is empty. The caller must hold mu_. Connections in the middle of a call are passed
// over; if no other is left, the result is false and the newcomer is turned away.
bool ControlServer::EvictLongestIdle(const std::string& host) {
  Open* oldest = nullptr;
  for (auto& [id, o] : open_) {
    if (o.evicted || o.busy || (!host.empty() && o.host != host)) continue;
    if (oldest == nullptr || o.last_active < oldest->last_active) oldest = &o;
  }
  if (oldest == nullptr) return false;
  // The entry remains for its own thread to erase. The flag keeps it from being picked again and
  // tells ServeConn that live_ has already been lowered.
  oldest->evicted = true;
  --live_;
  oldest->conn->Interrupt();
  if (closed_log_.Allow(oldest->host, std::chrono::steady_clock::now()))
    logger::Warnf("控制通道#%s, 关闭空闲最久的连接%s(同一地址每分钟只记录一次)",
                  host.empty() ? utils::Sprintf("连接数已达上限%d", limits_.MaxConnections)
                               : utils::Sprintf("%s的连接数已达上限%d", host, limits_.MaxPerPeer),
                  oldest->conn->PeerAddress());
  return true;
}

void ControlServer::ServeConn(uint64_t id, const std::shared_ptr<ctlchan::Conn>& conn) {
  // The first call must come at once; later ones may follow after a pause.
  auto wait = limits_.FirstCall;
  for (;;) {
    auto payload = conn->ReadFrame(wait, limits_.Frame);
    if (!payload.ok()) {
      // A peer that simply hangs up is the normal end and is not logged.
      if (payload.message() != ctlchan::kPeerClosed &&
          closed_log_.Allow(PeerHost(conn->PeerAddress()), std::chrono::steady_clock::now()))
        logger::Warnf("控制通道#关闭连接#%s", payload.message());
      break;
    }
    auto call = ctlchan::DecodeCall(*payload);
    if (!call.ok()) {
      logger::Warnf("控制通道#关闭连接#%s发来无效的调用: %s", conn->PeerAddress(), call.message());
      break;
    }
    {
      std::lock_guard lock(mu_);
      // Shields the connection from eviction until the reply is written. The entry is certain to
      // exist, as only this thread erases it once it runs.
      open_[id].busy = true;
    }
    // Runs without mu_, so a slow hook or a slow reader holds up neither new connections nor the
    // other threads.
    const utils::Status st = conn->WriteFrame(ctlchan::EncodeReply(Dispatch(hooks_, *call)), limits_.Write);
    {
      std::lock_guard lock(mu_);
      open_[id].busy = false;
      open_[id].last_active = std::chrono::steady_clock::now();
    }
    if (!st.ok()) {
      logger::Warnf("控制通道#关闭连接#%s", st.message());
      break;
    }
    // From the second call on, the idle limit replaces the first-call limit.
    wait = limits_.Idle;
  }
  std::lock_guard lock(mu_);
  if (!open_[id].evicted) --live_;
  open_.erase(id);
  // Notified with mu_ still held, so Stop cannot return, and the server cannot be destroyed,
  // before this thread has finished with idle_.
  idle_.notify_all();
}

// May be called more than once, as the destructor does after an explicit call: only the first call
// interrupts, but each one waits until open_ is empty. A hook must not call it, since it would
// wait for its own connection to end.
void ControlServer::Stop() {
  std::unique_lock lock(mu_);
  if (!stopping_) {
    stopping_ = true;
    // Wakes a blocked accept (it fails with EINVAL) without closing the descriptor under it.
    if (listener_->fd >= 0) ::shutdown(listener_->fd, SHUT_RDWR);
    for (auto& [id, o] : open_) o.conn->Interrupt();
  }
  idle_.wait(lock, [this] { return open_.empty(); });
}

// Evicted connections no longer count, even while their threads are still finishing.
size_t ControlServer::OpenConnections() const {
  std::lock_guard lock(mu_);
  return live_;
}

void ListenAndServe(const setting::Setting& s) {
  RaiseDescriptorLimit();
  const std::vector<std::string> allow = ParseAllowList(s.AllowIps);
  // Without registered hooks the server still listens, and Dispatch answers each call with "can't
  // find service".
  ControlServer server(g_registered ? &g_hooks : nullptr, allow, std::cout);
  if (auto st = server.Listen(s.ServerIP, s.Port); !st.ok()) logger::StdErrFatal("Listentcp error:" + st.message());
  logger::Infof("控制通道#监听%s:%s", s.ServerIP, s.Port);
  if (allow.empty() && !IsLoopback(s.ServerIP))
    logger::Warnf("控制通道#监听%s:%s且allow_ips为空, 任何能连接该端口的主机都能调用引擎", s.ServerIP, s.Port);
  // Nothing here stops this local server, so Serve comes back only with an accept error that
  // waiting would not cure.
  const utils::Status st = server.Serve();
  logger::StdErrFatal("Accept error:" + st.message());
}

}  // namespace kelvarserv
