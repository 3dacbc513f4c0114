/*
 * Runs the client against real loopback sockets, with a scripted peer in place of the engine.
 * Connect dials the peer, the client sends a call, and the peer's thread decodes it and sends back
 * whatever the test's script returns, well formed or not. The tests then check the error text and
 * whether the same client can still make calls. A script runs on the peer's thread, so what it
 * captures must outlive the peer.
 */
#include "internal/clients/ctlchan/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>
#include <vector>

namespace ctlchan {
namespace {

using std::chrono::milliseconds;

// A bound loopback socket on a port the system picked; listening only when asked.
struct LoopbackSocket {
  // Initialised before the constructor body, which relies on it. A port still at 0 after
  // construction means that the socket, bind or getsockname call failed.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  uint16_t port = 0;
  LoopbackSocket() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in the address is 0, which lets the system choose a free one; getsockname then
    // reads back the choice.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port = ntohs(a.sin_port);
  }
  ~LoopbackSocket() { ::close(fd); }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
};

// Loops because recv may return fewer bytes than asked for. End of stream and errors both give
// false, and n of 0 gives true without touching the socket.
bool ReadExactly(int fd, std::string* out, size_t n) {
  out->resize(n);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(fd, out->data() + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// A peer that speaks the framing but answers whatever the script says: for each call it reads,
// the script gives the bytes to send back, or nullopt to close without answering.
class ScriptedPeer {
 public:
  using Script = std::function<std::optional<std::string>(const Call&)>;

  explicit ScriptedPeer(Script script) : script_(std::move(script)) {
    // The listen happens here and not on the thread, so a client can connect as soon as the
    // constructor returns, even before accept runs.
    ok_ = sock_.port != 0 && ::listen(sock_.fd, 4) == 0;
    if (ok_) thread_ = std::thread([this] { Run(); });
  }
  // The shutdowns wake a thread blocked in accept or recv, without which the join would not
  // return. The connection is closed after the join, so that its descriptor number cannot be
  // reused while Run may still use it.
  ~ScriptedPeer() {
    ::shutdown(sock_.fd, SHUT_RDWR);
    if (conn_ >= 0) ::shutdown(conn_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (conn_ >= 0) ::close(conn_);
  }
  bool ok() const { return ok_; }
  std::string Address() const { return sock_.Address(); }

 private:
  void Run() {
    // One connection is accepted per peer, so a test that needs a new connection needs a new
    // ScriptedPeer.
    conn_ = ::accept(sock_.fd, nullptr, nullptr);
    if (conn_ < 0) return;
    for (;;) {
      std::string head, payload;
      if (!ReadExactly(conn_, &head, 4)) return;
      // The length is big-endian: the bytes 0, 0, 1, 2 give 258. Going through unsigned char keeps
      // a byte of 0x80 or more from being sign-extended into the higher bits.
      const uint32_t n = (uint32_t{static_cast<unsigned char>(head[0])} << 24) |
                         (uint32_t{static_cast<unsigned char>(head[1])} << 16) |
                         (uint32_t{static_cast<unsigned char>(head[2])} << 8) | static_cast<unsigned char>(head[3]);
      if (!ReadExactly(conn_, &payload, n)) return;
      auto call = DecodeCall(payload);
      if (!call.ok()) return;
      const auto answer = script_(*call);
      // An empty optional ends the connection, while an empty string sends nothing and goes on
      // reading, which is how a silent peer is played. The comma with void() lets a function
      // without a result return in the same statement.
      if (!answer) return ::shutdown(conn_, SHUT_RDWR), void();
      // MSG_NOSIGNAL turns a send to a client that has already gone into an error return;
      // otherwise SIGPIPE could end the test program.
      if (!answer->empty() && ::send(conn_, answer->data(), answer->size(), MSG_NOSIGNAL) < 0) return;
    }
  }

  Script script_;
  LoopbackSocket sock_;
  bool ok_ = false;
  int conn_ = -1;
  std::thread thread_;
};

// ASSERT macros need a function returning void, so a failed dial is recorded here and reported as
// null, which the callers assert on.
std::unique_ptr<HelloSingleClient> Connect(const std::string& address, Duration call_timeout = kCallTimeout) {
  auto conn = Conn::Dial(address, kDialTimeout);
  if (!conn.ok()) {
    ADD_FAILURE() << conn.message();
    return nullptr;
  }
  return std::make_unique<HelloSingleClient>(std::move(conn).value(), call_timeout);
}

TEST(DialTest, RefusedConnectionNamesTheAddress) {
  LoopbackSocket bound;  // bound but not listening: connecting is refused
  ASSERT_NE(bound.port, 0);
  auto c = DialSingleService(bound.Address());
  ASSERT_FALSE(c.ok());
  // Just the prefix is compared, because the rest is the system's own error text.
  EXPECT_TRUE(c.message().starts_with("dial tcp " + bound.Address() + ": connect: ")) << c.message();
}

TEST(DialTest, AddressMustBeHostAndPort) {
  // The first two have no colon, the third has an empty port, and the last two have an empty host,
  // one of them after its brackets are removed. Each is rejected before a name lookup or a socket.
  for (const char* address : {"", "127.0.0.1", "127.0.0.1:", ":12345", "[]:1"}) {
    auto c = DialSingleService(address);
    ASSERT_FALSE(c.ok()) << address;
    EXPECT_NE(c.message().find("address must be host:port"), std::string::npos) << c.message();
  }
}

TEST(ClientTest, EngineErrorIsTheCallsErrorAndTheConnectionStaysUsable) {
  ScriptedPeer peer([](const Call& c) -> std::optional<std::string> {
    if (c.Arg == 13) return EncodeReply(Reply::Error(c.Seq, "database is locked"));
    // 1709251509 is 00:05:09 UTC on 2024-03-01, and the offset of 8 hours makes it the 08:05:09
    // expected below.
    return EncodeReply(Reply::Moment(c.Seq, TimeInfo{1709251509, 0, 8 * 3600}));
  });
  ASSERT_TRUE(peer.ok());
  auto client = Connect(peer.Address());
  ASSERT_TRUE(client);
  auto failed = client->GetTaskTimeInfo(13);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.message(), "database is locked");
  auto next = client->GetTaskTimeInfo(14);
  ASSERT_TRUE(next.ok()) << next.message();
  EXPECT_EQ(next->Text(), "2024-03-01 08:05:09");
}

TEST(ClientTest, ProtocolFaultsCloseTheConnectionForGood) {
  // A new client numbers its first call 1, so Seq + 6 is the 7 in the first message. The byte
  // strings are given explicit lengths because they contain zeros. The garbage frame has a correct
  // length of 3 and fails later, in decoding; the oversized one is a bare header and must be
  // refused without waiting for a body.
  const struct {
    const char* name;
    ScriptedPeer::Script script;
    const char* error;
  } cases[] = {
      {"wrong sequence number", [](const Call& c) { return EncodeReply(Reply::Integer(c.Seq + 6, 1)); },
       "reply to call 7, expected 1"},
      {"wrong result type", [](const Call& c) { return EncodeReply(Reply::String(c.Seq, "1")); },
       "answer is a text, expected an integer"},
      {"closed unanswered", [](const Call&) { return std::optional<std::string>(); }, "connection closed by peer"},
      {"garbage answer", [](const Call&) { return std::string("\0\0\0\3abc", 7); }, "truncated frame head"},
      {"oversized answer", [](const Call&) { return std::string("\1\0\0\0", 4); },
       "frame of 16777216 bytes exceeds the limit of 65536"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.script);
    ASSERT_TRUE(peer.ok());
    auto client = Connect(peer.Address());
    ASSERT_TRUE(client);
    auto r = client->TaskStore(5);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.message().starts_with("Ozbrel.test.SingleService.TaskStore: ")) << r.message();
    EXPECT_NE(r.message().find(c.error), std::string::npos) << r.message();
    // The second call must fail inside the client with the fixed text, which shows that the first
    // failure dropped the connection.
    EXPECT_EQ(client->DeTask(5).message(), kShutdown);
  }
}

TEST(ClientTest, SilentEngineTimesOut) {
  ScriptedPeer peer([](const Call&) { return std::string(); });  // reads, never answers
  ASSERT_TRUE(peer.ok());
  auto client = Connect(peer.Address(), milliseconds(300));
  ASSERT_TRUE(client);
  const auto start = std::chrono::steady_clock::now();
  auto r = client->GetServerCode(0);
  // The bound lies far above the 300 ms limit, to allow for a slow machine, and far below the
  // default of 10 s, so it shows that the limit given to the constructor is the one in force.
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(3000));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("nothing received for 300 ms"), std::string::npos) << r.message();
}

// ---- the storage folder check ----

TEST(ClientTest, StorePathCheckSendsTheFolderAndReturnsTheEnginesAnswer) {
  // Declared before the peer, whose thread appends to it, so that it is destroyed after that
  // thread has been joined.
  std::vector<std::string> asked;
  ScriptedPeer peer([&](const Call& c) -> std::optional<std::string> {
    asked.push_back(c.Method + " " + c.Text);
    if (c.Text == "/srv/x") return EncodeReply(Reply::String(c.Seq, ""));
    if (c.Text == "/root/x") return EncodeReply(Reply::String(c.Seq, "无法创建存储路径 /root/x：Permission denied"));
    return EncodeReply(Reply::Error(c.Seq, "rpc: can't find method " + c.Method));
  });
  ASSERT_TRUE(peer.ok());
  auto client = Connect(peer.Address());
  ASSERT_TRUE(client);
  // The fallback text tells a failed call apart from an empty answer, which means that the folder
  // can be used.
  EXPECT_EQ(client->CheckStorePath("/srv/x").value_or("not asked"), "");
  EXPECT_EQ(client->CheckStorePath("/root/x").value_or("not asked"), "无法创建存储路径 /root/x：Permission denied");
  EXPECT_EQ(client->CheckStorePath("/old").message(),
            "rpc: can't find method Ozbrel.test.SingleService.CheckStorePath");
  // Three entries from one peer also show that the calls shared a single connection.
  EXPECT_EQ(asked, (std::vector<std::string>{"Ozbrel.test.SingleService.CheckStorePath /srv/x",
                                             "Ozbrel.test.SingleService.CheckStorePath /root/x",
                                             "Ozbrel.test.SingleService.CheckStorePath /old"}));
}

TEST(ClientTest, ClosedClientRefusesCalls) {
  ScriptedPeer peer([](const Call& c) { return EncodeReply(Reply::String(c.Seq, "2.2")); });
  ASSERT_TRUE(peer.ok());
  auto client = Connect(peer.Address());
  ASSERT_TRUE(client);
  EXPECT_EQ(client->GetServerCode(0).value_or(""), "2.2");
  client->Close();
  // The peer is still running and would answer, so the refusal comes from the client itself.
  EXPECT_EQ(client->GetServerCode(0).message(), kShutdown);
}

}  // namespace
}  // namespace ctlchan
