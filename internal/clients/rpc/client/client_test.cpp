/*
 * Tests ExecWith against live gRPC nodes, in this process or in one of their own, over plaintext
 * and mutual TLS. Tests that reach for a node use a GRPCPool of their own instead of the
 * process-wide one, so connections do not carry over between tests. They compare the reply with
 * what the other side saw: the calls recorded by the node, the connections and pings counted by a
 * relay, or the number of connections the pool kept. Fixtures start the node before the test body
 * runs, and the fixtures' Run helpers send to that node or to the relay in front of it.
 */
#include "internal/clients/rpc/client/client.h"

#include <gmock/gmock.h>
#include <openssl/ui.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <latch>
#include <stdexcept>
#include <thread>

#include "internal/base/utils/format.h"
#include "internal/clients/rpc/grpcpool/grpcpool.h"
#include "tests/grpc_certs.h"
#include "tests/grpc_node.h"
#include "tests/grpc_node_process.h"
#include "tests/h2_proxy.h"

namespace rpc::client {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Port 0 leaves the choice of port to the node, and callers read it back with port(). A failed
// start is recorded here and yields nullptr, because a fatal assertion cannot be used in a
// function that returns a value; callers must still stop on nullptr before using the node.
std::unique_ptr<testsupport::GrpcNode> StartNode(const std::optional<testsupport::GrpcNodeTls>& tls = std::nullopt, int port = 0) {
  auto node = testsupport::GrpcNode::Start(tls, port);
  if (!node.ok()) ADD_FAILURE() << node.message();
  return node.ok() ? std::move(*node) : nullptr;
}

utils::Context Background() { return utils::Context::Background(); }

// Gives a test a plaintext node and an empty pool built from default settings, with TLS left off.
class PlainNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node_ = StartNode();
    ASSERT_NE(node_, nullptr);
  }
  Reply Run(const std::string& command, int32_t timeout = 30, int64_t id = 7) {
    return ExecWith(pool_, Background(), "127.0.0.1", node_->port(), Request{command, timeout, id});
  }
  grpcpool::GRPCPool pool_{setting::Setting{}};
  std::unique_ptr<testsupport::GrpcNode> node_;
};

TEST_F(PlainNodeTest, OutputAndRequestFieldsReachTheNode) {
  const Reply r = Run("echo 备份完成", 30, 42);
  EXPECT_TRUE(r.status.ok()) << r.status.message();
  EXPECT_EQ(r.output, "备份完成");
  const auto calls = node_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].command, "echo 备份完成");
  EXPECT_EQ(calls[0].timeout, 30);
  EXPECT_EQ(calls[0].id, 42);
  EXPECT_LE(calls[0].deadline_left.count(), 30);
  // The deadline reaches the node as time left, so it can be no more than the 30 s sent, and two
  // seconds are allowed for a slow machine.
  EXPECT_GE(calls[0].deadline_left.count(), 28);
}

TEST_F(PlainNodeTest, TimeoutOutsideRangeBecomesOneDay) {
  struct Case {
    int32_t sent;
    int32_t seen;
  };
  // Covers both sides of both limits: 0 and 86401 are just outside and are replaced, 1 and 86400
  // are just inside and pass unchanged.
  const Case cases[] = {{0, 86400}, {-5, 86400}, {100000, 86400}, {86401, 86400}, {1, 1}, {86400, 86400}};
  for (const auto& c : cases) {
    const Reply r = Run("echo x", c.sent);
    ASSERT_TRUE(r.status.ok()) << c.sent << ": " << r.status.message();
    // The node keeps the calls of the earlier cases too. The calls run one after another, so the
    // last entry belongs to this case.
    const auto seen = node_->Calls().back();
    EXPECT_EQ(seen.timeout, c.seen) << c.sent;
    // The wire format carries a deadline rounded up to a few significant digits.
    EXPECT_LE(seen.deadline_left.count(), c.seen + c.seen / 100 + 1) << c.sent;
    // For 86400 the accepted window is 86398 to 87265 s. For 1 it is -1 to 2 s, so there the upper
    // bound does the checking.
    EXPECT_GE(seen.deadline_left.count(), c.seen - 2) << c.sent;
  }
}

TEST_F(PlainNodeTest, NodeErrorKeepsItsOutput) {
  // The test node answers "fail" with the text before the bar as output and the text after it as
  // its error. The call itself succeeds, so the error arrives inside the response and does not
  // pass through MapStatus.
  const Reply r = Run("fail 已导出 3 张表|磁盘已满");
  EXPECT_EQ(r.output, "已导出 3 张表");
  EXPECT_EQ(r.status.message(), "磁盘已满");
}

TEST_F(PlainNodeTest, SlowNodeTimesOut) {
  const auto start = std::chrono::steady_clock::now();
  const Reply r = Run("sleep", 1);
  EXPECT_EQ(r.status.message(), kTimeoutText);
  EXPECT_EQ(r.output, "");
  // Far below any deadline a wrong conversion would give (a minute, a day), far above a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(PlainNodeTest, RunDeadlineEndsTheCallFirst) {
  // 300 ms on the run against 60 s in the request makes CallDeadline pick the run's deadline. The
  // text must be the time-out one: if the polling loop cancelled the call for an expired context,
  // the user would read of a manual stop instead.
  const auto ctx = utils::Context::WithTimeout(Background(), std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  const Reply r = ExecWith(pool_, ctx, "127.0.0.1", node_->port(), Request{"sleep", 60, 1});
  EXPECT_EQ(r.status.message(), kTimeoutText);
  // The node's own 60 s deadline would be later still.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(PlainNodeTest, StoppedRunCancelsTheCall) {
  const auto ctx = utils::Context::WithCancel(Background());
  std::thread stopper([&] {
    // The pause lets the call get under way first, so that the cancel meets RunOnNode in its
    // polling loop, which looks at the context about every 50 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ctx.Cancel();
  });
  const Reply r = ExecWith(pool_, ctx, "127.0.0.1", node_->port(), Request{"sleep", 60, 1});
  // The thread uses ctx by reference, so it must be joined before ctx goes out of scope.
  stopper.join();
  EXPECT_EQ(r.status.message(), kCanceledText);
}

TEST_F(PlainNodeTest, NodeGoneAfterConnectingIsUnavailable) {
  // A first successful call puts a connection into the pool. Without it the next call would fail
  // while dialling, with a different error text.
  ASSERT_TRUE(Run("echo up").status.ok());
  node_->Shutdown();
  const Reply r = Run("echo down");
  EXPECT_EQ(r.status.message(), kUnavailableText);
  // A call that fails as unavailable does not remove the connection from the pool.
  EXPECT_EQ(pool_.Size(), 1u);
}

TEST_F(PlainNodeTest, ConcurrentFirstCallsShareOneConnection) {
  constexpr int kCallers = 8;
  // Holds the threads back until all eight have arrived, so that their first requests for the
  // address overlap while the pool is still empty.
  std::latch go(kCallers);
  // Sized before the threads start: each thread writes its own element, so no lock is needed and
  // nothing is reallocated.
  std::vector<Reply> replies(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i)
    callers.emplace_back([&, i] {
      go.arrive_and_wait();
      replies[i] = Run("echo " + std::to_string(i));
    });
  for (auto& t : callers) t.join();
  for (int i = 0; i < kCallers; ++i) {
    EXPECT_TRUE(replies[i].status.ok()) << replies[i].status.message();
    EXPECT_EQ(replies[i].output, std::to_string(i));
  }
  EXPECT_EQ(pool_.Size(), 1u);
  const auto calls = node_->Calls();
  ASSERT_EQ(calls.size(), static_cast<size_t>(kCallers));
  // Size() tells what the pool holds at the end; the equal peer address shows that the eight calls
  // really came over one connection.
  for (const auto& c : calls) EXPECT_EQ(c.peer, calls[0].peer);
}

TEST(NodeDown, DialFailsWithinTheLimitAndLaterCallsDialAgain) {
  // Find a port that is free now, then use it with nothing listening.
  auto probe = StartNode();
  ASSERT_NE(probe, nullptr);
  const int port = probe->port();
  // Shutting the node down frees the port, so the dial below meets an address where nothing
  // listens.
  probe.reset();

  grpcpool::GRPCPool pool{setting::Setting{}};
  const auto start = std::chrono::steady_clock::now();
  const Reply r = ExecWith(pool, Background(), "127.0.0.1", port, Request{"echo x", 5, 1});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status.message(), utils::Sprintf("dial 127.0.0.1:%d: no connection within 2 s", port));
  // The lower bound shows that a refused connection is not reported at once: the dial goes on
  // until its 2 s limit. The upper bound leaves two more seconds for a slow machine.
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::seconds(4));
  // A failed dial leaves nothing behind in the pool, which is why the call after the node's start
  // on the same port can succeed.
  EXPECT_EQ(pool.Size(), 0u);

  auto node = StartNode(std::nullopt, port);
  ASSERT_NE(node, nullptr);
  const Reply again = ExecWith(pool, Background(), "127.0.0.1", port, Request{"echo back", 5, 1});
  EXPECT_TRUE(again.status.ok()) << again.status.message();
  EXPECT_EQ(again.output, "back");
  EXPECT_EQ(pool.Size(), 1u);
}

// Between calls: short keep-alive and back-off settings, a relay that reads the frames, and the
// node in a process of its own, as the engine meets it (in this process the node's own threads
// would read the client's connections too).
class IdleConnectionTest : public ::testing::Test {
 protected:
  static constexpr std::chrono::seconds kBound{30};  // only against a hang; never a speed goal

  // The node comes first because the relay needs its port to forward to.
  void SetUp() override {
    ASSERT_TRUE(StartNodeProcess(0));
    auto proxy = testsupport::H2Proxy::Start(node_->port());
    ASSERT_TRUE(proxy.ok()) << proxy.message();
    proxy_ = std::move(*proxy);
  }
  // Also used to bring a node back on a known port in the middle of a test, so it reports failure
  // through its result and the caller decides whether to stop.
  bool StartNodeProcess(int port) {
    auto node = testsupport::GrpcNodeProcess::Start(port);
    if (!node.ok()) ADD_FAILURE() << node.message();
    node_ = node.ok() ? std::move(*node) : nullptr;
    return node_ != nullptr;
  }
  // Calls go to the relay's port, which stays the same when the node behind it is replaced.
  Reply Run(const std::string& command) {
    return ExecWith(pool_, Background(), "127.0.0.1", proxy_->port(), Request{command, 10, 1});
  }
  // Waits until the counts satisfy done; false after kBound.
  bool WaitFor(const std::function<bool(const testsupport::H2Counts&)>& done) {
    // The condition is tested before the time, so counts that already satisfy it return without
    // any sleep.
    const auto until = std::chrono::steady_clock::now() + kBound;
    while (!done(proxy_->Counts())) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  // A ping 1.5 s after the last frame (the node accepts one a second), answered within 300 ms.
  grpcpool::GRPCPool pool_{setting::Setting{}, grpcpool::ConnectionSettings{std::chrono::milliseconds(1500),
                                                                             std::chrono::milliseconds(300),
                                                                             std::chrono::milliseconds(100),
                                                                             std::chrono::milliseconds(300),
                                                                             std::chrono::milliseconds(2000)}};
  std::unique_ptr<testsupport::GrpcNodeProcess> node_;
  std::unique_ptr<testsupport::H2Proxy> proxy_;
};

TEST_F(IdleConnectionTest, EveryPingIsAnsweredInTimeAndTheConnectionStaysOpen) {
  ASSERT_TRUE(Run("echo first").status.ok());
  // With a ping about every 1.5 s, four of them take roughly six seconds of idling. A closed
  // connection ends the wait too, so that the checks below report it at once and not after the
  // whole bound.
  ASSERT_TRUE(WaitFor([](const testsupport::H2Counts& c) { return c.pings >= 4 || c.closed > 0; }));
  const testsupport::H2Counts idle = proxy_->Counts();
  EXPECT_EQ(idle.closed, 0);
  EXPECT_EQ(idle.goaways, 0);
  // The newest ping may still be on its way when the counts are read, so one missing answer is
  // allowed: 4 pings with 3 answers pass.
  EXPECT_GE(idle.ping_acks, idle.pings - 1);
  const Reply again = Run("echo again");
  EXPECT_TRUE(again.status.ok()) << again.status.message();
  const testsupport::H2Counts after = proxy_->Counts();
  // Still one connection after the second call, so that call used the one that had been idle.
  EXPECT_EQ(after.connections, 1);
  EXPECT_EQ(after.closed, 0);
  EXPECT_EQ(pool_.Size(), 1u);
}

TEST_F(IdleConnectionTest, LostConnectionIsMadeAgainWithoutWaitingForACall) {
  ASSERT_TRUE(Run("echo first").status.ok());
  // Read before the reset, since the new process must listen where the relay forwards to.
  const int port = node_->port();
  node_.reset();
  // The loss has to be seen before the node returns; otherwise the wait below could start from a
  // connection that had not yet dropped.
  ASSERT_TRUE(WaitFor([](const testsupport::H2Counts& c) { return c.closed >= 1; }));
  ASSERT_TRUE(StartNodeProcess(port));
  // Without any call, the pool dials again after its back-off and the connection stays up.
  EXPECT_TRUE(WaitFor([](const testsupport::H2Counts& c) { return c.connections > c.closed && c.connections >= 2; }))
      << "connections " << proxy_->Counts().connections << ", closed " << proxy_->Counts().closed;
  // Time for a connection that does not last to drop again before the counts are taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const testsupport::H2Counts back = proxy_->Counts();
  // Compares the difference and not a fixed number, because attempts made before the node was back
  // may have added to both counts.
  EXPECT_EQ(back.connections - back.closed, 1);
  const Reply r = Run("echo back");
  EXPECT_TRUE(r.status.ok()) << r.status.message();
  EXPECT_EQ(r.output, "back");
  // The call opened nothing new: it ran on the connection that the pool had restored by itself.
  EXPECT_EQ(proxy_->Counts().connections, back.connections);
}

// Throws from inside RunOnNode before any network use, which is how the test reaches the catch
// block of ExecWith. The host name in that test is therefore never looked up.
class ThrowingSource final : public grpcpool::StubSource {
 public:
  utils::Result<rpc::Task::StubInterface*> Get(const std::string&) override {
    throw std::runtime_error("pool exploded");
  }
};

TEST(ExecFault, ThrownFailureIsAnError) {
  ThrowingSource source;
  const Reply r = ExecWith(source, Background(), "node1", 9, Request{"echo x", 5, 1});
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.status.message(), "remote call to node1:9 failed: pool exploded");
}

// Mutual TLS: the node trusts only client certificates of the test CA, the engine only nodes
// certified by it.
class TlsTest : public ::testing::Test {
 protected:
  // Makes a new set of certificates for each test. The node presents the server pair and accepts
  // clients certified by the same authority.
  void SetUp() override {
    auto dir = testsupport::MakeTempDir("grpc_tls_");
    ASSERT_TRUE(dir.ok()) << dir.message();
    dir_ = *dir;
    auto pki = testsupport::MakeTestPki(dir_);
    ASSERT_TRUE(pki.ok()) << pki.message();
    pki_ = *pki;
    node_ = StartNode(testsupport::GrpcNodeTls{pki_.ca_cert, pki_.server_cert, pki_.server_key});
    ASSERT_NE(node_, nullptr);
  }
  // Runs even when SetUp stopped half-way, so files written up to that point are removed as well.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A complete, working set. Tests start from it and spoil one field, so a failure can be traced
  // to that field.
  setting::Setting TlsSettings() const {
    setting::Setting s;
    s.EnableTLS = true;
    s.CAFile = pki_.ca_cert;
    s.CertFile = pki_.client_cert;
    s.KeyFile = pki_.client_key;
    return s;
  }
  // The default host is one the server certificate names; another host also changes the name the
  // certificate is checked against.
  Reply Run(grpcpool::GRPCPool& pool, const std::string& host = "localhost") {
    return ExecWith(pool, Background(), host, node_->port(), Request{"echo secure", 10, 3});
  }
  std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the path is handed on.
    std::ofstream(path) << text;
    return path;
  }

  std::string dir_;
  testsupport::TestPki pki_;
  std::unique_ptr<testsupport::GrpcNode> node_;
};

TEST_F(TlsTest, MutualTlsCallSucceeds) {
  grpcpool::GRPCPool pool(TlsSettings());
  // One host is a DNS name and the other an IP address, so the certificate check is exercised for
  // both kinds.
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    const Reply r = Run(pool, host);
    EXPECT_TRUE(r.status.ok()) << host << ": " << r.status.message();
    EXPECT_EQ(r.output, "secure");
  }
}

TEST_F(TlsTest, CertificateProblemsFailEveryCall) {
  struct Case {
    std::string name;
    std::function<void(setting::Setting&)> change;
    // Just the beginning is compared, because some of these messages end in text from OpenSSL.
    std::string error_start;
  };
  // The key pair is checked before the CA file is read, so the CA cases keep a valid pair to get
  // that far. A CA file holding a key is well-formed PEM, but UsableCertificates skips blocks that
  // are not certificates, so it ends like a file with no PEM at all.
  const std::vector<Case> cases = {
      {"CA without certificates",
       [&](setting::Setting& s) { s.CAFile = WriteFile("empty-ca.pem", "no certificates in here\n"); },
       "failed to append certs"},
      {"CA holding only a key", [&](setting::Setting& s) { s.CAFile = pki_.ca_key; }, "failed to append certs"},
      {"CA file missing", [&](setting::Setting& s) { s.CAFile = dir_ + "/missing.pem"; },
       "failed to read ca cert: open " + dir_ + "/missing.pem: No such file or directory"},
      {"client key of another pair", [&](setting::Setting& s) { s.KeyFile = pki_.server_key; },
       "client key " + pki_.server_key + " does not match client cert " + pki_.client_cert},
      {"client cert missing", [&](setting::Setting& s) { s.CertFile = dir_ + "/none.pem"; },
       "failed to load client cert: open " + dir_ + "/none.pem"},
      {"client cert not PEM", [&](setting::Setting& s) { s.CertFile = WriteFile("junk.pem", "junk"); },
       "failed to load client cert " + dir_ + "/junk.pem"},
  };
  for (const auto& c : cases) {
    setting::Setting s = TlsSettings();
    c.change(s);
    grpcpool::GRPCPool pool(s);
    // The second attempt shows that a failed load is reported again and does not leave the pool
    // with something half made.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const Reply r = Run(pool);
      EXPECT_THAT(r.status.message(), StartsWith(c.error_start)) << c.name;
      EXPECT_EQ(r.output, "") << c.name;
    }
    EXPECT_EQ(pool.Size(), 0u) << c.name;
  }
  // Checked once after all cases: none of the bad settings let a command through to the node.
  EXPECT_TRUE(node_->Calls().empty());
}

TEST_F(TlsTest, PlaintextClientCannotReachTlsNode) {
  grpcpool::GRPCPool pool{setting::Setting{}};
  EXPECT_THAT(Run(pool).status.message(), StartsWith("dial localhost:"));
}

TEST_F(TlsTest, NodeWhoseCertificateNamesAnotherHostIsRefused) {
  // The certificate names localhost, 127.0.0.1 and 127.0.0.2, not 127.0.0.3.
  auto other = testsupport::GrpcNode::Start(testsupport::GrpcNodeTls{pki_.ca_cert, pki_.server_cert, pki_.server_key}, 0,
                                      "127.0.0.3");
  ASSERT_TRUE(other.ok()) << other.message();
  grpcpool::GRPCPool pool(TlsSettings());
  // The node uses the fixture's own authority and server pair, so the host name is the one thing
  // left that can make the dial fail.
  const Reply r = ExecWith(pool, Background(), "127.0.0.3", (*other)->port(), Request{"echo x", 10, 3});
  EXPECT_THAT(r.status.message(), StartsWith("dial 127.0.0.3:"));
  EXPECT_TRUE((*other)->Calls().empty());
}

TEST_F(TlsTest, NodeCertifiedByAnotherAuthorityIsRefused) {
  // A directory of its own keeps the second set from overwriting the first, and lying under dir_
  // it is removed with it.
  const std::string other_dir = dir_ + "/other";
  std::filesystem::create_directories(other_dir);
  auto other_pki = testsupport::MakeTestPki(other_dir);
  ASSERT_TRUE(other_pki.ok()) << other_pki.message();
  // Same names and a client CA it shares with the engine: only the node's issuer differs.
  auto other = StartNode(testsupport::GrpcNodeTls{pki_.ca_cert, other_pki->server_cert, other_pki->server_key});
  ASSERT_NE(other, nullptr);
  grpcpool::GRPCPool pool(TlsSettings());
  const Reply r = ExecWith(pool, Background(), "localhost", other->port(), Request{"echo x", 10, 3});
  EXPECT_THAT(r.status.message(), StartsWith("dial localhost:"));
  EXPECT_EQ(pool.Size(), 0u);
  EXPECT_TRUE(other->Calls().empty());
}

// OpenSSL's default way of asking for a pass phrase, replaced for the test by one that counts the
// questions (and knows the answer, so that asking would make the key load).
class PassphrasePrompts {
 public:
  static constexpr const char* kPassphrase = "engine-pass";
  // previous_ is declared before method_ and so is initialised first; it holds the method that was
  // in force before this object changed anything.
  PassphrasePrompts() : previous_(UI_get_default_method()), method_(UI_create_method("counting")) {
    UI_method_set_reader(method_, [](UI* ui, UI_STRING* s) {
      ++asked_;
      // The two conventions are opposite: UI_set_result returns 0 on success, while a reader must
      // return 1 for it.
      return UI_set_result(ui, s, kPassphrase) == 0 ? 1 : 0;
    });
    UI_set_default_method(method_);
    // The counter is shared by all objects of the class, so it starts again from zero for each
    // one.
    asked_ = 0;
  }
  ~PassphrasePrompts() {
    // The old default must be back before the method is destroyed, or OpenSSL would be left with a
    // pointer to freed memory.
    UI_set_default_method(previous_);
    UI_destroy_method(method_);
  }
  int asked() const { return asked_; }

 private:
  // Static because the reader is passed to OpenSSL as a plain function pointer, so its lambda
  // cannot capture an object.
  static inline std::atomic<int> asked_{0};
  const UI_METHOD* previous_;
  UI_METHOD* method_;
};

TEST_F(TlsTest, EncryptedClientKeyIsALoadErrorAndNoPassPhraseIsAskedFor) {
  PassphrasePrompts prompts;
  struct Case {
    const char* what;
    const char* options;
  };
  // An encrypted key comes in two PEM forms, one with the encryption inside the PKCS#8 structure
  // and one with it in the PEM header. Both must end in RefusePassphrase.
  const Case cases[] = {{"PKCS#8", ""}, {"traditional", "-traditional "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string key = dir_ + "/encrypted-" + c.what + ".key";
    // Needs the openssl program on the path. The key is encrypted with the phrase that the
    // counting method would answer, so a load that did ask would succeed and fail the message
    // check below.
    const std::string cmd = "openssl pkey -in '" + pki_.client_key + "' " + c.options + "-aes256 -passout pass:" +
                            PassphrasePrompts::kPassphrase + " -out '" + key + "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    setting::Setting s = TlsSettings();
    s.KeyFile = key;
    grpcpool::GRPCPool pool(s);
    const Reply r = Run(pool);
    EXPECT_EQ(r.status.message(), "failed to load client key " + key +
                                      ": the key is encrypted with a pass phrase, which the engine cannot ask for; "
                                      "use an unencrypted key readable only by the engine's account");
    EXPECT_EQ(pool.Size(), 0u);
  }
  // Covers both forms together, as prompts lives through the whole loop.
  EXPECT_EQ(prompts.asked(), 0);
  EXPECT_TRUE(node_->Calls().empty());
}

}  // namespace
}  // namespace rpc::client
