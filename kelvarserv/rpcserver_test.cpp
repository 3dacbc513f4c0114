/*
 * Tests the allow-list parsing and matching, the log limiter and the dispatcher by direct calls,
 * and the listener through real loopback sockets. In the socket tests StartServer binds a free
 * port and runs Serve on a thread of its own, clients dial in from chosen 127.x.x.x addresses, and
 * TearDown stops the server, joins that thread and checks Serve's result. FakeEngine stands in for
 * the scheduler: its hooks run on the server's connection threads, so its records are kept under a
 * mutex. Hooks and engine state have to be set before StartServer. Since the server admits and
 * drops connections on its own threads, the tests poll for an expected count or wait for the
 * socket to close.
 */
#include "kelvarserv/rpcserver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "internal/clients/ctlchan/client.h"
#include "tests/log_capture.h"

namespace kelvarserv {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// ---- the allow list -------------------------------------------------------------------------

TEST(AllowListTest, SplitsAtEveryCommaAsWritten) {
  EXPECT_TRUE(ParseAllowList("").empty());
  EXPECT_EQ(ParseAllowList("127.0.0.1"), (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_EQ(ParseAllowList("10.0.0.0/8,192.168.1.7"), (std::vector<std::string>{"10.0.0.0/8", "192.168.1.7"}));
  EXPECT_EQ(ParseAllowList("127.0.0.1, 10.0.0.0/8"), (std::vector<std::string>{"127.0.0.1", " 10.0.0.0/8"}));
  // A trailing comma yields an empty second entry. It matches nobody, but it still makes isAllowIP
  // print both error texts.
  EXPECT_EQ(ParseAllowList("127.0.0.1,"), (std::vector<std::string>{"127.0.0.1", ""}));
}

TEST(AllowListTest, PeerTest) {
  const struct {
    const char* allow_ips;
    const char* peer;
    bool allowed;
    // "Contains ip " carries no line end, so the next entry's text follows on the same line.
    const char* printed;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1:50000", true, "parse ip net error\n"},
      {"127.0.0.1", "192.168.1.5:50000", false, "parse ip net error\n"},
      {"10.0.0.0/8,192.168.1.7", "10.1.2.3:1", true, "Contains ip parse ip net error\n"},
      {"10.0.0.0/8,192.168.1.7", "192.168.1.7:1", true, "Contains ip parse ip net error\n"},
      {"10.0.0.0/8,192.168.1.7", "192.168.1.8:1", false, "Contains ip parse ip net error\n"},
      // The blank after the comma makes the second entry neither a network nor an address.
      {"127.0.0.1, 10.0.0.0/8", "10.1.2.3:1", false, "parse ip net error\nparse ip net error\nip list error\n"},
      {"127.0.0.1, 10.0.0.0/8", "127.0.0.1:1", true, "parse ip net error\nparse ip net error\nip list error\n"},
      {"127.0.0.1,", "127.0.0.1:1", true, "parse ip net error\nparse ip net error\nip list error\n"},
      {"192.168.1.7/24", "192.168.1.200:1", true, "Contains ip "},
      {"192.168.1.7/24", "192.168.2.1:1", false, "Contains ip "},
      {"0.0.0.0/0", "203.0.113.9:1", true, "Contains ip "},
      {"10.0.0.0/33", "10.0.0.1:1", false, "parse ip net error\nip list error\n"},
      {"10.0.0.0/08", "10.0.0.1:1", false, "parse ip net error\nip list error\n"},
      {"010.0.0.1", "10.0.0.1:1", false, "parse ip net error\nip list error\n"},
      {"::ffff:127.0.0.1", "127.0.0.1:1", true, "parse ip net error\n"},
      {"::/0", "10.1.2.3:1", false, "Contains ip "},
      // Peers of a listener on "::": IPv4 ones arrive mapped and match IPv4 entries.
      {"127.0.0.1", "[::ffff:127.0.0.1]:50000", true, "parse ip net error\n"},
      {"127.0.0.1", "[::ffff:127.0.0.2]:50000", false, "parse ip net error\n"},
      {"10.0.0.0/8", "[::ffff:10.1.2.3]:1", true, "Contains ip "},
      {"10.0.0.0/8", "[::ffff:11.1.2.3]:1", false, "Contains ip "},
      {"::/0", "[::ffff:10.1.2.3]:1", false, "Contains ip "},
      {"::1", "[::1]:50000", true, "parse ip net error\n"},
      {"::/0", "[::1]:50000", true, "Contains ip "},
      {"127.0.0.1", "[::1]:50000", false, "parse ip net error\n"},
      {"bad,worse", "127.0.0.1:1", false, "parse ip net error\nip list error\nparse ip net error\nip list error\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    EXPECT_EQ(isAllowIP(c.peer, ParseAllowList(c.allow_ips), out), c.allowed) << c.allow_ips << " / " << c.peer;
    EXPECT_EQ(out.str(), c.printed) << c.allow_ips << " / " << c.peer;
  }
}

// The brackets go but the ::ffff: prefix stays, so a mapped peer keeps its mapped form here;
// matching it against IPv4 entries is isAllowIP's work.
TEST(PeerHostTest, AddressPart) {
  EXPECT_EQ(PeerHost("10.1.2.3:80"), "10.1.2.3");
  EXPECT_EQ(PeerHost("[::ffff:10.1.2.3]:80"), "::ffff:10.1.2.3");
  EXPECT_EQ(PeerHost("[fe80::1]:1"), "fe80::1");
}

TEST(LogLimiterTest, OneLinePerKeyAndMinute) {
  LogLimiter limiter;
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  const struct {
    const char* key;
    int at_seconds;
    bool allowed;
  } steps[] = {
      {"10.0.0.1", 0, true}, {"10.0.0.1", 1, false}, {"10.0.0.2", 1, true},
      {"10.0.0.1", 59, false}, {"10.0.0.1", 60, true}, {"10.0.0.1", 61, false},
  };
  for (const auto& s : steps)
    EXPECT_EQ(limiter.Allow(s.key, t0 + std::chrono::seconds(s.at_seconds)), s.allowed) << s.key << " at " << s.at_seconds;

  // A flood of distinct addresses keeps the table bounded and each first sighting logged.
  for (size_t i = 0; i < 3 * LogLimiter::kMaxKeys; ++i)
    EXPECT_TRUE(limiter.Allow("k" + std::to_string(i), t0 + std::chrono::seconds(100))) << i;
}

// ---- dispatch -------------------------------------------------------------------------------

// The scheduler as the control channel sees it: records every call.
struct FakeEngine {
  // Guards the records and tables below once a server runs, because hooks are called from several
  // connection threads at once.
  std::mutex mu;
  std::vector<int64_t> reloaded, dropped;
  std::map<int64_t, system_clock::time_point> next;  // missing: zero time
  std::set<int64_t> store_fails;

  // The lambdas capture this, so the engine must outlive every copy of the hooks and any server
  // using them. Hooks not set here stay empty, and ServerCode keeps its default.
  SingleServiceHooks Hooks() {
    SingleServiceHooks h;
    h.TaskStore = [this](int64_t id) {
      std::lock_guard lock(mu);
      reloaded.push_back(id);
    };
    h.DeTask = [this](int64_t id) {
      std::lock_guard lock(mu);
      dropped.push_back(id);
    };
    h.NextRunTime = [this](int64_t id) -> utils::Result<system_clock::time_point> {
      std::lock_guard lock(mu);
      // Checked before the lookup, so an id listed in store_fails gives the error even if it also
      // has a next run time.
      if (store_fails.count(id)) return utils::Status::Error("database is locked");
      auto it = next.find(id);
      // A default time_point is the epoch, which the hook's contract reads as no next run.
      return it == next.end() ? system_clock::time_point{} : it->second;
    };
    return h;
  }
};

// Calls Dispatch without a socket. A name whose part before the last dot is not the registered
// service, or that has no dot at all, is a missing service; only a known service with an unknown
// last part is a missing method. Null hooks make even a valid name a missing service.
TEST(DispatchTest, UnknownNamesAndFailingHooksAnswerWithAnError) {
  FakeEngine engine;
  SingleServiceHooks hooks = engine.Hooks();
  // Dispatch must turn the exception into an error reply, with the method's full name put before
  // the exception's text.
  hooks.DeTask = [](int64_t) { throw std::runtime_error("scheduler gone"); };
  const struct {
    const SingleServiceHooks* hooks;
    const char* method;
    const char* error;
  } cases[] = {
      {&hooks, "Ozbrel.test.SingleService.Nope", "rpc: can't find method Ozbrel.test.SingleService.Nope"},
      {&hooks, "Other.TaskStore", "rpc: can't find service Other.TaskStore"},
      {&hooks, "TaskStore", "rpc: can't find service TaskStore"},
      {nullptr, ctlchan::kTaskStore, "rpc: can't find service Ozbrel.test.SingleService.TaskStore"},
      {&hooks, ctlchan::kDeTask, "Ozbrel.test.SingleService.DeTask: scheduler gone"},
  };
  for (const auto& c : cases) {
    // The sequence number 9 must come back in error replies too, since it ties a reply to its
    // call.
    const ctlchan::Reply r = Dispatch(c.hooks, {9, c.method, 1});
    EXPECT_EQ(r.Seq, 9u);
    EXPECT_EQ(r.Kind, ctlchan::Reply::Type::kError) << c.method;
    EXPECT_EQ(r.Text, c.error);
  }
}

// ---- the listener, end to end ----------------------------------------------------------------

class ServerTest : public ::testing::Test {
 protected:
  void StartServer(const std::string& allow_ips = "", const std::string& listen_ip = "127.0.0.1",
                   ConnectionLimits limits = {}) {
    // TaskStore serves as the mark that a test has set its own hooks. A test that changes another
    // hook must start from engine_.Hooks(), otherwise this line replaces its whole set. The server
    // gets a pointer to hooks_, not a copy.
    if (!hooks_.TaskStore) hooks_ = engine_.Hooks();
    server_ = std::make_unique<ControlServer>(&hooks_, ParseAllowList(allow_ips), printed_, limits);
    const utils::Status st = server_->Listen(listen_ip, "0");
    ASSERT_TRUE(st.ok()) << st.message();
    // Serve blocks until Stop, hence the thread. Listen has already succeeded at this point, so
    // port() is valid as soon as StartServer returns.
    serving_ = std::thread([this] { served_ = server_->Serve(); });
  }
  // Runs after each test, and is also called by hand between the rows of
  // AllowListDecidesWhoIsServed. That test resets server_ afterwards, so the framework's own call
  // returns at the null check.
  void TearDown() override {
    if (!server_) return;
    server_->Stop();
    // The join has to come before served_ is read, because the serving thread writes it, and
    // before serving_ is assigned again or destroyed, because a thread that is still joinable
    // would end the process.
    serving_.join();
    EXPECT_TRUE(served_.ok()) << served_.message();
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(server_->port()); }

  // Returns null after recording the failure, so callers assert on the pointer before using it.
  std::unique_ptr<ctlchan::HelloSingleClient> Dial() {
    auto c = ctlchan::DialSingleService(Address());
    if (!c.ok()) ADD_FAILURE() << c.message();
    return c.ok() ? std::move(c).value() : nullptr;
  }

  // A client whose connection comes from a chosen loopback source address.
  std::unique_ptr<ctlchan::HelloSingleClient> DialFrom(const char* source) {
    return std::make_unique<ctlchan::HelloSingleClient>(ctlchan::Conn::Adopt(RawConnect(source)));
  }

  // A raw connection from a chosen loopback source address.
  int RawConnect(const char* source = "127.0.0.1") {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(server_->port());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ADD_FAILURE() << "connect from " << source << ": " << std::strerror(errno);
    }
    return fd;
  }

  // True when the engine closes the connection without sending a byte.
  static bool ClosedUnanswered(int fd) {
    pollfd p{fd, POLLIN, 0};
    // Waits up to five seconds. End of stream and a reset also wake poll, so a timeout means that
    // the connection is still open and silent.
    if (::poll(&p, 1, 5000) != 1) return false;
    char b;
    // 0 is an orderly close and -1 a reset, which TCP may send when the server closes with bytes
    // still unread. Both count as closed; a received byte gives 1 and fails the check.
    return ::recv(fd, &b, 1, 0) <= 0;
  }

  static void Send(int fd, const std::string& bytes) {
    // MSG_NOSIGNAL makes a send on a connection the server has already closed fail with an error
    // instead of killing the test process with SIGPIPE.
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  // Waits until the engine holds n connections (0: it has let go of every one).
  bool OpenBecomes(size_t n) {
    // 500 tries 10 ms apart give the server's threads about five seconds to catch up.
    for (int i = 0; i < 500; ++i) {
      if (server_->OpenConnections() == n) return true;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
  }
  bool AllClosed() { return OpenBecomes(0); }

  // True while the engine keeps the connection open (nothing to read, no end of stream).
  static bool StillOpen(int fd) {
    pollfd p{fd, POLLIN, 0};
    // The zero timeout makes this a snapshot. It proves something only after the test has waited
    // for the event that could have closed the connection.
    return ::poll(&p, 1, 0) == 0;
  }

  // Members are destroyed in reverse order, so the engine, the hooks and the output stream outlive
  // server_, which refers to them.
  FakeEngine engine_;
  SingleServiceHooks hooks_;
  std::ostringstream printed_;
  std::unique_ptr<ControlServer> server_;
  std::thread serving_;
  utils::Status served_;
};

TEST_F(ServerTest, TheFourMethods) {
  const auto soon = system_clock::time_point(std::chrono::seconds(1893456000));
  engine_.next[3] = soon;
  engine_.store_fails.insert(4);
  StartServer();
  auto client = Dial();
  ASSERT_TRUE(client);

  // The value_or fallbacks differ from the expected answers, so a failed call cannot pass for a
  // good one.
  EXPECT_EQ(client->GetServerCode(0).value_or(""), "2.2");
  EXPECT_EQ(client->TaskStore(5).value_or(0), 1);
  EXPECT_EQ(client->DeTask(6).value_or(0), 1);
  auto next = client->GetTaskTimeInfo(3);
  ASSERT_TRUE(next.ok()) << next.message();
  EXPECT_EQ(*next, ctlchan::TimeInfo::FromSystem(soon));
  // Task 77 has no entry, so the hook returns the epoch; the client must see the zero time, not a
  // date in 1970.
  auto none = client->GetTaskTimeInfo(77);
  ASSERT_TRUE(none.ok()) << none.message();
  EXPECT_TRUE(none->IsZero());
  EXPECT_EQ(none->Text(), "0001-01-01 00:00:00");
  // An error returned by the hook arrives with its text unchanged, unlike a thrown one, which
  // DispatchTest expects behind the method's name.
  auto failed = client->GetTaskTimeInfo(4);
  EXPECT_EQ(failed.message(), "database is locked");
  // An error answer leaves the connection open for the next call.
  EXPECT_EQ(client->TaskStore(8).value_or(0), 1);

  std::lock_guard lock(engine_.mu);
  EXPECT_EQ(engine_.reloaded, (std::vector<int64_t>{5, 8}));
  EXPECT_EQ(engine_.dropped, (std::vector<int64_t>{6}));
}

// ---- the storage folder check ----

TEST_F(ServerTest, StorePathCheckHandsTheFolderToTheHookAndAnswersItsReason) {
  std::mutex mu;
  std::vector<std::string> asked;
  hooks_ = engine_.Hooks();
  hooks_.CheckStorePath = [&](const std::string& folder) {
    std::lock_guard lock(mu);
    asked.push_back(folder);
    return folder == "/srv/备份" ? std::string() : "存储路径 " + folder + " 不可写：Read-only file system";
  };
  StartServer();
  auto client = Dial();
  ASSERT_TRUE(client);
  // An empty answer means the folder is usable, so the fallback is a text of its own: a failed
  // call would otherwise look like success.
  EXPECT_EQ(client->CheckStorePath("/srv/备份").value_or("not asked"), "");
  EXPECT_EQ(client->CheckStorePath("/mnt/ro").value_or("not asked"), "存储路径 /mnt/ro 不可写：Read-only file system");
  // Calls without a text still work on the same connection.
  EXPECT_EQ(client->TaskStore(5).value_or(0), 1);
  std::lock_guard lock(mu);
  EXPECT_EQ(asked, (std::vector<std::string>{"/srv/备份", "/mnt/ro"}));
}

TEST_F(ServerTest, ConnectionsAreServedSideBySide) {
  StartServer();
  constexpr int kClients = 8, kCalls = 50;
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int t = 0; t < kClients; ++t) {
    threads.emplace_back([&, t] {
      auto c = ctlchan::DialSingleService(Address());
      if (!c.ok()) return;
      // Each client uses its own range of ids, 0 to 49, 1000 to 1049 and so on, so no two calls
      // carry the same one.
      for (int i = 0; i < kCalls; ++i)
        if ((*c)->TaskStore(t * 1000 + i).value_or(0) == 1) ++answered;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered, kClients * kCalls);
  std::lock_guard lock(engine_.mu);
  EXPECT_EQ(engine_.reloaded.size(), static_cast<size_t>(kClients * kCalls));
}

TEST_F(ServerTest, LongTaskListHoldsAConnectionPerPanel) {
  // The console opens one connection per task panel and closes them all at the end of the pass;
  // each costs the engine one descriptor, so this fits the default limit of 1024 on both sides.
  constexpr int kPanels = 400;
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  // Only ever lowers the soft limit, which needs no privilege. Client and server ends share this
  // process, so 400 panels take about 800 descriptors and fit under 1024. They also stay below the
  // default MaxPerPeer of 512, so none is closed to make room although all come from one address.
  lim.rlim_cur = std::min<rlim_t>(lim.rlim_cur, 1024);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
  engine_.next[1] = system_clock::time_point(std::chrono::seconds(1893456000));
  StartServer();
  std::vector<std::unique_ptr<ctlchan::HelloSingleClient>> panels;
  int answered = 0;
  for (int i = 0; i < kPanels; ++i) {
    auto c = ctlchan::DialSingleService(Address());
    ASSERT_TRUE(c.ok()) << i << ": " << c.message();
    if ((*c)->GetTaskTimeInfo(1).ok()) ++answered;
    panels.push_back(std::move(c).value());
  }
  EXPECT_EQ(answered, kPanels);
  EXPECT_EQ(server_->OpenConnections(), static_cast<size_t>(kPanels));
  panels.clear();
  EXPECT_TRUE(AllClosed());
}

TEST_F(ServerTest, AllowListDecidesWhoIsServed) {
  const struct {
    const char* allow_ips;
    const char* source;
    bool served;
  } cases[] = {
      {"", "127.0.0.7", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.5", false},
      {"127.0.0.0/30,127.0.0.9", "127.0.0.2", true},
      {"127.0.0.0/30,127.0.0.9", "127.0.0.9", true},
      {"127.0.0.0/30,127.0.0.9", "127.0.0.10", false},
      {"127.0.0.1, 127.0.0.0/8", "127.0.0.3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.allow_ips) + " from " + c.source);
    StartServer(c.allow_ips);
    const int fd = RawConnect(c.source);
    Send(fd, ctlchan::EncodeCall({1, ctlchan::kGetServerCode, 0}));
    if (c.served) {
      auto conn = ctlchan::Conn::Adopt(fd);
      auto payload = conn->ReadFrame(std::chrono::seconds(5), std::chrono::seconds(5));
      ASSERT_TRUE(payload.ok()) << payload.message();
      auto reply = ctlchan::DecodeReply(*payload);
      ASSERT_TRUE(reply.ok()) << reply.message();
      EXPECT_EQ(reply->Text, "2.2");
    } else {
      EXPECT_TRUE(ClosedUnanswered(fd));
      ::close(fd);
    }
    // Stops the server's threads before printed_ is read, since the stream has no lock of its own.
    TearDown();
    server_.reset();
    // A served peer under a non-empty list is stamped with the local time, without a line end.
    const std::string printed = printed_.str();
    // A date and time down to the second takes at least 19 characters and has its last colon third
    // from the end, as in 12:34:56.
    if (c.served && *c.allow_ips != '\0') {
      EXPECT_TRUE(printed.size() >= 19 && printed[printed.size() - 3] == ':' && printed.back() != '\n') << printed;
    }
    printed_.str("");
  }
}

TEST_F(ServerTest, DualStackListenerMatchesMappedPeersAndLogsRefusalsOncePerMinute) {
  testsupport::LogCapture log;
  StartServer("127.0.0.1,127.0.0.0/30", "::");
  // The first address matches both entries, the second only the /30; both reach the listener in
  // mapped form.
  for (const char* source : {"127.0.0.1", "127.0.0.2"}) {
    const int fd = RawConnect(source);
    Send(fd, ctlchan::EncodeCall({1, ctlchan::kGetServerCode, 0}));
    auto conn = ctlchan::Conn::Adopt(fd);
    auto payload = conn->ReadFrame(std::chrono::seconds(5), std::chrono::seconds(5));
    ASSERT_TRUE(payload.ok()) << source << ": " << payload.message();
    EXPECT_EQ(ctlchan::DecodeReply(*payload)->Text, "2.2");
  }
  for (int i = 0; i < 3; ++i) {
    const int fd = RawConnect("127.0.0.5");
    EXPECT_TRUE(ClosedUnanswered(fd));
    ::close(fd);
  }
  // The three refused connections come from different source ports, so a single warning shows that
  // the limiter's key is the address without the port.
  const auto warnings = log.Messages("WRN");
  EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                          [](const std::string& m) { return m.find("拒绝来自::ffff:127.0.0.5的连接") != std::string::npos; }),
            1);
}

TEST_F(ServerTest, SilentOrSlowConnectionsAreClosed) {
  ConnectionLimits limits;
  limits.FirstCall = milliseconds(1000);
  limits.Frame = milliseconds(1000);
  StartServer("", "127.0.0.1", limits);
  const int silent = RawConnect();
  const int half_frame = RawConnect();
  // Six bytes begin the frame but never finish it, so this connection runs into a time limit
  // although it did send something.
  Send(half_frame, ctlchan::EncodeCall({1, ctlchan::kGetServerCode, 0}).substr(0, 6));
  auto caller = Dial();  // answered once, then idle between calls: kept
  ASSERT_TRUE(caller);
  EXPECT_EQ(caller->GetServerCode(0).value_or(""), "2.2");
  // These waits last about a second, longer than FirstCall and Frame. The caller's connection
  // outlives them because after an answered call only the much longer Idle applies.
  EXPECT_TRUE(ClosedUnanswered(silent));
  EXPECT_TRUE(ClosedUnanswered(half_frame));
  ::close(silent);
  ::close(half_frame);
  EXPECT_TRUE(OpenBecomes(1));
  EXPECT_EQ(caller->GetServerCode(0).value_or(""), "2.2");
}

TEST_F(ServerTest, FullListenerClosesTheLongestIdleConnection) {
  ConnectionLimits limits;
  limits.MaxConnections = 6;
  limits.MaxPerPeer = 3;
  StartServer("", "127.0.0.1", limits);
  // Three idle connections from one address fill its share; a fourth pushes out its oldest.
  std::vector<int> a;
  for (int i = 0; i < 4; ++i) {
    a.push_back(RawConnect("127.0.0.1"));
    // The expected counts are 1, 2, 3 and 3, as the fourth connection replaces one. The short
    // sleep after each keeps their last-active times apart, so the oldest is well defined.
    ASSERT_TRUE(OpenBecomes(std::min(i + 1, 3))) << i;
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_TRUE(ClosedUnanswered(a[0]));
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(StillOpen(a[i])) << i;
  // Other addresses fill the listener; at the cap the oldest of all goes, whoever holds it.
  std::vector<int> b;
  for (int i = 0; i < 3; ++i) {
    b.push_back(RawConnect("127.0.0.2"));
    ASSERT_TRUE(OpenBecomes(4 + i)) << i;
  }
  // The seventh connection comes from an address that holds none, so the total cap of 6 decides,
  // not the share per peer. Its answered call shows that it was admitted, and a[1] is by then the
  // longest idle.
  auto c = DialFrom("127.0.0.3");
  EXPECT_EQ(c->GetServerCode(0).value_or(""), "2.2");
  EXPECT_TRUE(ClosedUnanswered(a[1]));
  for (int fd : {a[2], a[3], b[0], b[1], b[2]}) EXPECT_TRUE(StillOpen(fd));
  EXPECT_EQ(server_->OpenConnections(), 6u);
  for (int fd : a) ::close(fd);
  for (int fd : b) ::close(fd);
}

TEST_F(ServerTest, ConnectionsAnsweringACallAreNotClosedForRoom) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false, entered = false;
  hooks_ = engine_.Hooks();
  // Holds the call open until the test sets release, so the connection stays busy. Waiting on cv
  // gives up mu, which lets the test thread see entered and set release.
  hooks_.TaskStore = [&](int64_t) {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  ConnectionLimits limits;
  limits.MaxConnections = 1;
  StartServer("", "127.0.0.1", limits);
  auto busy = Dial();
  ASSERT_TRUE(busy);
  std::thread call([&] { EXPECT_EQ(busy->TaskStore(1).value_or(0), 1); });
  {
    std::unique_lock lock(mu);
    // Without this wait the late connection could arrive while the first is still idle, and the
    // first would be closed in its place.
    cv.wait(lock, [&] { return entered; });
  }
  const int late = RawConnect();
  // The only slot is held by a connection answering a call, so nothing can make room and the
  // newcomer is closed. The check does not return on failure: leaving here would skip the release
  // and destroy a joinable thread.
  EXPECT_TRUE(ClosedUnanswered(late));
  ::close(late);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  call.join();
}

TEST_F(ServerTest, BadFramesCloseOnlyTheirConnection) {
  StartServer();
  auto steady = Dial();  // a well-behaved connection open throughout
  ASSERT_TRUE(steady);
  std::string wrong_version = ctlchan::EncodeCall({1, ctlchan::kDeTask, 1});
  // Changes only the byte right after the four length bytes, so the frame's length still fits and
  // the version alone is wrong.
  wrong_version[4] = 9;
  const struct {
    const char* name;
    // Cases holding zero bytes are built with an explicit length, because a string made from a
    // plain literal would end at the first zero.
    std::string bytes;
  } cases[] = {
      {"text protocol", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"oversized frame", std::string("\x00\x10\x00\x00", 4) + std::string(1024, 'x')},
      {"empty frame", std::string(4, '\0')},
      {"wrong version", wrong_version},
      {"random bytes", std::string("\x00\x00\x00\x05\x01\x43\xff\xfe\x00", 9)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = RawConnect();
    Send(fd, c.bytes);
    EXPECT_TRUE(ClosedUnanswered(fd));
    ::close(fd);
    // The same client must still be answered after every bad frame, which shows that the damage
    // stays with one connection.
    EXPECT_EQ(steady->GetServerCode(0).value_or(""), "2.2");
  }
  steady->Close();
  EXPECT_TRUE(AllClosed());
}

TEST_F(ServerTest, StopEndsOpenConnections) {
  StartServer();
  auto a = Dial();
  auto b = Dial();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->DeTask(1).value_or(0), 1);
  EXPECT_EQ(b->DeTask(2).value_or(0), 1);
  EXPECT_EQ(server_->OpenConnections(), 2u);
  server_->Stop();
  // No polling is needed, since Stop returns only after the connection threads have ended.
  // TearDown calls Stop again, so a second call has to be harmless.
  EXPECT_EQ(server_->OpenConnections(), 0u);
  EXPECT_FALSE(a->DeTask(3).ok());
}

TEST(ListenTest, BusyPortIsAnError) {
  // Null hooks are enough here because Serve never runs and no call is dispatched.
  ControlServer first(nullptr, {}, std::cout);
  ASSERT_TRUE(first.Listen("127.0.0.1", "0").ok());
  const std::string port = std::to_string(first.port());
  ControlServer second(nullptr, {}, std::cout);
  const utils::Status st = second.Listen("127.0.0.1", port);
  EXPECT_EQ(st.message(), "listen tcp 127.0.0.1:" + port + ": bind: Address already in use");
}

TEST(ListenDeathTest, EngineEndsWhenItCannotListen) {
  // Must stay alive through the check below, as it keeps the port taken.
  ControlServer holder(nullptr, {}, std::cout);
  ASSERT_TRUE(holder.Listen("127.0.0.1", "0").ok());
  setting::Setting s;
  s.ServerIP = "127.0.0.1";
  s.Port = std::to_string(holder.port());
  // ListenAndServe does not return, so EXPECT_EXIT runs it in a child process and checks that
  // process's exit code and its error output. The text is a pattern matched anywhere in that
  // output, so the port can be left off.
  EXPECT_EXIT(ListenAndServe(s), ::testing::ExitedWithCode(1), "Listentcp error:listen tcp 127.0.0.1:");
}

}  // namespace
}  // namespace kelvarserv
