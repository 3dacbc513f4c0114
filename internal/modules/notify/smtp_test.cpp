/*
 * Sends mail to a recording SMTP server on loopback and checks the returned status, the stored
 * message and the login events. The first group runs without encryption, the last with
 * certificates made for the test; two tests between them check address rules and RequiresTls
 * without a server. ExpectDelivered spells out what Sample must look like on arrival, so those two
 * have to change together.
 */
#include "internal/modules/notify/smtp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/modules/utils/format.h"
#include "tests/grpc_certs.h"
#include "tests/smtp_server.h"

namespace notify {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kUser = "backup@morvik.test";
constexpr const char* kPassword = "s3cret-Passw0rd";

// Subject and body hold non-ASCII text, so a delivery also proves that both survive encoding.
MailMessage Sample() {
  return {kUser, {"dba@example.test", "ops@example.test"}, "vesmar-定时任务通知", "任务名称: 夜间备份<br>状态: 成功<br>"};
}

// The password given here is the one the server accepts. Clients in these tests send kPassword, so
// passing another value makes the login fail.
tests::SmtpServerOptions Plain(const std::string& mechanisms = "CRAM-MD5,LOGIN,PLAIN",
                               const std::string& password = kPassword) {
  tests::SmtpServerOptions o;
  o.user = kUser;
  o.password = password;
  o.mechanisms = mechanisms;
  return o;
}

std::unique_ptr<tests::SmtpServer> StartServer(const tests::SmtpServerOptions& o) {
  auto server = tests::SmtpServer::Start(o);
  // ASSERT macros cannot be used in a function that returns a value. The failure is recorded and
  // null returned, so callers must check for null before using the server.
  if (!server.ok()) ADD_FAILURE() << server.message();
  return server.ok() ? std::move(*server) : nullptr;
}

// A failed ASSERT leaves just this helper; the calling test carries on after it.
void ExpectDelivered(const tests::SmtpServer& server, bool tls) {
  // Waits up to five seconds for the message to be recorded, because reading index 0 below needs
  // it to be there.
  ASSERT_TRUE(server.WaitForMessages(1, std::chrono::seconds(5)));
  const auto m = server.Messages().at(0);
  EXPECT_EQ(m["tls"], tls);
  EXPECT_EQ(m["authenticated"], true);
  EXPECT_EQ(m["mail_from"], kUser);
  // The envelope receivers form a list while the To header is a single line; both have to name the
  // two addresses in order.
  EXPECT_EQ(m["rcpt_tos"], nlohmann::json({"dba@example.test", "ops@example.test"}));
  EXPECT_EQ(m["headers"]["From"], kUser);
  EXPECT_EQ(m["headers"]["To"], "dba@example.test, ops@example.test");
  EXPECT_EQ(m["headers"]["Subject"], "vesmar-定时任务通知");
  EXPECT_EQ(m["content_type"], "text/html");
  EXPECT_EQ(m["charset"], "utf-8");
  EXPECT_EQ(m["body"], "任务名称: 夜间备份<br>状态: 成功<br>");
}

TEST(SmtpPlain, PicksTheStrongestOfferedMechanism) {
  struct Case {
    std::string offered;
    std::string used;
  };
  // CRAM-MD5 is preferred because it answers a challenge instead of sending the password. The
  // offer "LOGIN,PLAIN" ends in PLAIN, which shows that the choice does not follow the order
  // offered.
  const Case cases[] = {
      {"CRAM-MD5,LOGIN,PLAIN", "CRAM-MD5"}, {"LOGIN,PLAIN", "PLAIN"}, {"LOGIN", "LOGIN"}, {"PLAIN", "PLAIN"}};
  for (const auto& c : cases) {
    auto server = StartServer(Plain(c.offered));
    ASSERT_NE(server, nullptr);
    const auto st = SendMail({"127.0.0.1", server->port(), kUser, kPassword, ""}, Sample());
    ASSERT_TRUE(st.ok()) << c.offered << ": " << st.message();
    ExpectDelivered(*server, false);
    const auto events = server->Events();
    ASSERT_FALSE(events.empty());
    // Looking at the first event also shows that no other mechanism was tried before the expected
    // one.
    EXPECT_EQ(events[0]["event"], "auth") << c.offered;
    EXPECT_EQ(events[0]["mechanism"], c.used) << c.offered;
    EXPECT_EQ(events[0]["ok"], true) << c.offered;
  }
}

// An empty mechanism list means the server offers no login. The credentials then go unused and the
// mail is still delivered.
TEST(SmtpPlain, ServerWithoutAuthTakesTheMessageUnauthenticated) {
  auto server = StartServer(Plain(""));
  ASSERT_NE(server, nullptr);
  const auto st = SendMail({"127.0.0.1", server->port(), kUser, kPassword, ""}, Sample());
  ASSERT_TRUE(st.ok()) << st.message();
  ASSERT_TRUE(server->WaitForMessages(1, std::chrono::seconds(5)));
  EXPECT_EQ(server->Messages()[0]["authenticated"], false);
}

TEST(SmtpPlain, WrongPasswordIsAnErrorWithoutThePassword) {
  auto server = StartServer(Plain("CRAM-MD5,LOGIN,PLAIN", "another"));
  ASSERT_NE(server, nullptr);
  const auto st = SendMail({"127.0.0.1", server->port(), kUser, kPassword, ""}, Sample());
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.message(), HasSubstr(utils::Sprintf("smtp://127.0.0.1:%d: ", server->port())));
  // 535 is the SMTP reply code for rejected credentials.
  EXPECT_THAT(st.message(), HasSubstr("535"));
  EXPECT_THAT(st.message(), Not(HasSubstr(kPassword)));
  EXPECT_TRUE(server->Messages().empty());
}

TEST(SmtpPlain, RefusedConnectionNamesTheServer) {
  auto server = StartServer(Plain());
  ASSERT_NE(server, nullptr);
  // The port has to be read before the server is destroyed; afterwards nothing of the test listens
  // there, so the connection fails.
  const int port = server->port();
  server.reset();
  const auto st = SendMail({"127.0.0.1", port, kUser, kPassword, ""}, Sample());
  EXPECT_THAT(st.message(), HasSubstr(utils::Sprintf("smtp://127.0.0.1:%d: ", port)));
}

TEST(SmtpMessage, BadAddressesAreRefusedBeforeConnecting) {
  struct Case {
    MailMessage msg;
    std::string error;
  };
  // Nothing is started on port 1, so getting these exact texts instead of a connection error shows
  // that the check came first. A line break in an address would begin a new header, and a comma
  // would make two receivers out of one. The error writes the line break as the characters \r\n
  // and so stays on one line.
  const Case cases[] = {
      {{kUser, {}, "s", "b"}, "smtp://127.0.0.1:1: no receivers"},
      {{kUser, {"a@x\r\nBcc: evil@x"}, "s", "b"}, "smtp://127.0.0.1:1: mail receiver \"a@x\\r\\nBcc: evil@x\" is not a single address"},
      {{kUser, {"a@x, b@y"}, "s", "b"}, "smtp://127.0.0.1:1: mail receiver \"a@x, b@y\" is not a single address"},
      {{"me@x\nX-Evil: 1", {"a@x"}, "s", "b"}, "smtp://127.0.0.1:1: mail sender or subject holds a line break"},
  };
  for (const auto& c : cases) EXPECT_EQ(SendMail({"127.0.0.1", 1, kUser, kPassword, ""}, c.msg).message(), c.error);
}

TEST(SmtpRules, OnlyLoopbackServersMayTakeAPasswordInClear) {
  struct Case {
    std::string host;
    int port;
    bool requires_tls;
  };
  const Case cases[] = {{"127.0.0.1", 25, false}, {"127.9.9.9", 587, false}, {"localhost", 25, false},
                        {"::1", 25, false},       {"10.0.0.5", 25, true},     {"mail.example.com", 587, true},
                        {"mail.example.com", 465, false}};
  for (const auto& c : cases) EXPECT_EQ(RequiresTls(c.host, c.port), c.requires_tls) << c.host << ":" << c.port;
}

// A CA and server certificate made for the test, trusted only through the extra CA file.
class SmtpTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = tests::MakeTempDir("smtp_tls_");
    ASSERT_TRUE(dir.ok()) << dir.message();
    dir_ = *dir;
    auto pki = tests::MakeTestPki(dir_);
    ASSERT_TRUE(pki.ok()) << pki.message();
    pki_ = *pki;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // With port 0 the server's real port is not known in advance, so tests ask server->port() for
  // it.
  tests::SmtpServerOptions Options(const std::string& mode, const std::string& ip = "127.0.0.1", int port = 0) const {
    tests::SmtpServerOptions o = Plain();
    o.mode = mode;
    o.ip = ip;
    o.port = port;
    o.cert_file = pki_.server_cert;
    o.key_file = pki_.server_key;
    return o;
  }
  std::string dir_;
  tests::TestPki pki_;
};

TEST_F(SmtpTlsTest, StartTlsUpgradesBeforeLoggingIn) {
  auto server = StartServer(Options("starttls"));
  ASSERT_NE(server, nullptr);
  const auto st = SendMail({"localhost", server->port(), kUser, kPassword, pki_.ca_cert}, Sample());
  ASSERT_TRUE(st.ok()) << st.message();
  ExpectDelivered(*server, true);
  // ExpectDelivered looks at the message; this checks that the login itself already took place
  // under TLS.
  EXPECT_EQ(server->Events().at(0)["tls"], true);
}

TEST_F(SmtpTlsTest, UntrustedCertificateIsRefused) {
  auto server = StartServer(Options("starttls"));
  ASSERT_NE(server, nullptr);
  // Differs from the successful case just in the empty CA file, so the refusal comes from missing
  // trust and not from the name.
  const auto st = SendMail({"localhost", server->port(), kUser, kPassword, ""}, Sample());
  EXPECT_THAT(st.message(), HasSubstr("certificate"));
  EXPECT_TRUE(server->Messages().empty());
}

TEST_F(SmtpTlsTest, CertificateForAnotherNameIsRefused) {
  auto server = StartServer(Options("starttls", "127.0.0.3"));
  ASSERT_NE(server, nullptr);
  const auto st = SendMail({"127.0.0.3", server->port(), kUser, kPassword, pki_.ca_cert}, Sample());
  EXPECT_FALSE(st.ok());
  EXPECT_TRUE(server->Messages().empty());
}

TEST_F(SmtpTlsTest, MissingCaFileIsNamed) {
  // No server is started: the error has to name the unreadable file.
  const auto st = SendMail({"localhost", 25, kUser, kPassword, dir_ + "/none.pem"}, Sample());
  EXPECT_THAT(st.message(), HasSubstr(dir_ + "/none.pem"));
}

// Port 465 means TLS from the first byte. A private loopback address keeps the fixed port clear
// of anything else on the machine; binding it needs root.
TEST_F(SmtpTlsTest, Port465UsesImplicitTls) {
  // The client chooses implicit TLS by the port number, so a free port picked at run time would
  // not exercise this path.
  auto server = StartServer(Options("tls", "127.0.0.2", kImplicitTlsPort));
  ASSERT_NE(server, nullptr);
  const auto st = SendMail({"127.0.0.2", kImplicitTlsPort, kUser, kPassword, pki_.ca_cert}, Sample());
  ASSERT_TRUE(st.ok()) << st.message();
  ExpectDelivered(*server, true);
}

}  // namespace
}  // namespace notify
