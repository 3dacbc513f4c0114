/*
 * Sends mail through SendMail to a local test SMTP server and checks both what the server recorded
 * and the status the client got back. StartServer brings up a server from the options that Plain
 * or the TLS fixture builds, a test sends Sample() to server->port(), and ExpectDelivered or the
 * recorded events tell what crossed the wire. The plain tests cover the choice of login mechanism
 * and when a password may go unencrypted; the fixture tests cover STARTTLS, implicit TLS and
 * certificate checks. The cases that must fail before any delivery use port 1 or a server that has
 * been shut down, and compare the error text.
 */
#include "internal/connections/notify/smtp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/base/utils/format.h"
#include "tests/grpc_certs.h"
#include "tests/smtp_server.h"

namespace notify {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Serves as login name, envelope sender and From header at once, so ExpectDelivered can compare
// all of them with one constant.
constexpr const char* kUser = "backup@morvik.test";
constexpr const char* kPassword = "s3cret-Passw0rd";

// Two receivers show how the To header is joined, and the Chinese subject and body show that
// non-ASCII text survives the trip. ExpectDelivered repeats these literals, so change both
// together.
MailMessage Sample() {
  return {kUser, {"dba@example.test", "ops@example.test"}, "vesmar-定时任务通知", "任务名称: 夜间备份<br>状态: 成功<br>"};
}

// The password here is the one the server accepts; tests log in with kPassword, so passing another
// value makes the login fail. An empty mechanisms list gives a server that offers no login.
testsupport::SmtpServerOptions Plain(const std::string& mechanisms = "CRAM-MD5,LOGIN,PLAIN",
                               const std::string& password = kPassword) {
  testsupport::SmtpServerOptions o;
  o.user = kUser;
  o.password = password;
  o.mechanisms = mechanisms;
  return o;
}

// Returns null after recording a failure, because the ASSERT macros cannot be used in a function
// that returns a value. ADD_FAILURE does not stop the test, so callers check for null before using
// the server.
std::unique_ptr<testsupport::SmtpServer> StartServer(const testsupport::SmtpServerOptions& o) {
  auto server = testsupport::SmtpServer::Start(o);
  if (!server.ok()) ADD_FAILURE() << server.message();
  return server.ok() ? std::move(*server) : nullptr;
}

// A fatal assertion here leaves only this helper, not the calling test, which goes on with its
// next line. The first one keeps at(0) from running on an empty list when nothing arrives within
// five seconds.
void ExpectDelivered(const testsupport::SmtpServer& server, bool tls) {
  ASSERT_TRUE(server.WaitForMessages(1, std::chrono::seconds(5)));
  const auto m = server.Messages().at(0);
  EXPECT_EQ(m["tls"], tls);
  EXPECT_EQ(m["authenticated"], true);
  EXPECT_EQ(m["mail_from"], kUser);
  EXPECT_EQ(m["rcpt_tos"], nlohmann::json({"dba@example.test", "ops@example.test"}));
  EXPECT_EQ(m["headers"]["From"], kUser);
  EXPECT_EQ(m["headers"]["To"], "dba@example.test, ops@example.test");
  EXPECT_EQ(m["headers"]["Subject"], "vesmar-定时任务通知");
  EXPECT_EQ(m["content_type"], "text/html");
  EXPECT_EQ(m["charset"], "utf-8");
  EXPECT_EQ(m["body"], "任务名称: 夜间备份<br>状态: 成功<br>");
}

// The preference is CRAM-MD5, then PLAIN, then LOGIN, whatever order the server lists them in:
// "LOGIN,PLAIN" must still end in PLAIN. Each case gets its own server, so events[0] is the login
// of that case.
TEST(SmtpPlain, PicksTheStrongestOfferedMechanism) {
  struct Case {
    std::string offered;
    std::string used;
  };
  const Case cases[] = {
      {"CRAM-MD5,LOGIN,PLAIN", "CRAM-MD5"}, {"LOGIN,PLAIN", "PLAIN"}, {"LOGIN", "LOGIN"}, {"PLAIN", "PLAIN"}};
  for (const auto& c : cases) {
    auto server = StartServer(Plain(c.offered));
    ASSERT_NE(server, nullptr);
    const auto st = SendMail({"127.0.0.1", server->port(), kUser, kPassword, ""}, Sample());
    ASSERT_TRUE(st.ok()) << c.offered << ": " << st.message();
    ExpectDelivered(*server, false);
    const auto events = server->Events();
    // Stops before events[0] is read from an empty list.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0]["event"], "auth") << c.offered;
    EXPECT_EQ(events[0]["mechanism"], c.used) << c.offered;
    EXPECT_EQ(events[0]["ok"], true) << c.offered;
  }
}

TEST(SmtpPlain, ServerWithoutAuthTakesTheMessageUnauthenticated) {
  auto server = StartServer(Plain(""));
  ASSERT_NE(server, nullptr);
  // Credentials are passed although the server offers no login; they must be left unused rather
  // than turn the delivery into an error.
  const auto st = SendMail({"127.0.0.1", server->port(), kUser, kPassword, ""}, Sample());
  ASSERT_TRUE(st.ok()) << st.message();
  ASSERT_TRUE(server->WaitForMessages(1, std::chrono::seconds(5)));
  EXPECT_EQ(server->Messages()[0]["authenticated"], false);
}

TEST(SmtpPlain, WrongPasswordIsAnErrorWithoutThePassword) {
  // The server expects "another" while the client sends kPassword, so the login is refused with
  // 535, the SMTP reply for failed authentication.
  auto server = StartServer(Plain("CRAM-MD5,LOGIN,PLAIN", "another"));
  ASSERT_NE(server, nullptr);
  const auto st = SendMail({"127.0.0.1", server->port(), kUser, kPassword, ""}, Sample());
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.message(), HasSubstr(utils::Sprintf("smtp://127.0.0.1:%d: ", server->port())));
  EXPECT_THAT(st.message(), HasSubstr("535"));
  // Error texts get shown and stored, so the password must not appear in them even when it is the
  // cause of the failure.
  EXPECT_THAT(st.message(), Not(HasSubstr(kPassword)));
  EXPECT_TRUE(server->Messages().empty());
}

TEST(SmtpPlain, RefusedConnectionNamesTheServer) {
  auto server = StartServer(Plain());
  ASSERT_NE(server, nullptr);
  // The port has to be read before reset() destroys the server; afterwards nothing listens there
  // and the connection fails.
  const int port = server->port();
  server.reset();
  const auto st = SendMail({"127.0.0.1", port, kUser, kPassword, ""}, Sample());
  EXPECT_THAT(st.message(), HasSubstr(utils::Sprintf("smtp://127.0.0.1:%d: ", port)));
}

// Port 1 has no test server behind it, and the errors are compared in full, so a connection
// attempt would show up as a different text. The line break in the second case would add a Bcc
// header if it reached the message; the error prints it escaped as \r\n and so stays on one line.
TEST(SmtpMessage, BadAddressesAreRefusedBeforeConnecting) {
  struct Case {
    MailMessage msg;
    std::string error;
  };
  const Case cases[] = {
      {{kUser, {}, "s", "b"}, "smtp://127.0.0.1:1: no receivers"},
      {{kUser, {"a@x\r\nBcc: evil@x"}, "s", "b"}, "smtp://127.0.0.1:1: mail receiver \"a@x\\r\\nBcc: evil@x\" is not a single address"},
      {{kUser, {"a@x, b@y"}, "s", "b"}, "smtp://127.0.0.1:1: mail receiver \"a@x, b@y\" is not a single address"},
      {{"me@x\nX-Evil: 1", {"a@x"}, "s", "b"}, "smtp://127.0.0.1:1: mail sender or subject holds a line break"},
  };
  for (const auto& c : cases) EXPECT_EQ(SendMail({"127.0.0.1", 1, kUser, kPassword, ""}, c.msg).message(), c.error);
}

// The decision rests on the host as written: all of 127.x.x.x counts, as does ::1 with or without
// brackets, while "relay.localhost" does not, even if it resolves to loopback. The relay tests
// below depend on that last case.
TEST(SmtpRules, OnlyLoopbackServersMayTakeAPasswordInClear) {
  struct Case {
    std::string host;
    bool in_clear;
  };
  const Case cases[] = {{"127.0.0.1", true},        {"127.9.9.9", true},         {"localhost", true},
                        {"::1", true},              {"[::1]", true},             {"10.0.0.5", false},
                        {"mail.example.com", false}, {"relay.localhost", false}, {"[fe80::1]", false}};
  for (const auto& c : cases) EXPECT_EQ(PasswordMayCrossInClear(c.host), c.in_clear) << c.host;
}

// A relay that is not this machine by its name (curl resolves *.localhost to loopback by itself)
// and offers no STARTTLS: the password never crosses in clear, yet the mail still goes.
TEST(SmtpRelayWithoutTls, PasswordOnlyByCramMd5ElseNoLogin) {
  struct Case {
    std::string offered;
    // When set, the server takes no mail without a login and answers 530.
    bool auth_required;
    std::string used;  // the mechanism the server saw; empty: no login
    bool delivered;
  };
  const Case cases[] = {
      {"", false, "", true},                   // a LAN relay without login
      {"LOGIN,PLAIN", false, "", true},        // it offers login but takes mail without
      {"CRAM-MD5,LOGIN,PLAIN", false, "CRAM-MD5", true},
      {"LOGIN,PLAIN", true, "", false},        // it insists on a login the password cannot safely give
  };
  for (const auto& c : cases) {
    // Names the failing case in every assertion of this pass, since two cases share the same offer
    // and differ only in auth_required.
    SCOPED_TRACE(c.offered + (c.auth_required ? " (login required)" : ""));
    testsupport::SmtpServerOptions o = Plain(c.offered);
    o.auth_required = c.auth_required;
    auto server = StartServer(o);
    ASSERT_NE(server, nullptr);
    const auto st = SendMail({"relay.localhost", server->port(), kUser, kPassword, ""}, Sample());
    // Collects just the login attempts. Comparing the whole list with one expected entry also
    // shows that no second mechanism was tried.
    std::vector<std::string> mechanisms;
    for (const auto& e : server->Events())
      if (e["event"] == "auth") mechanisms.push_back(e["mechanism"]);
    if (c.used.empty()) {
      EXPECT_TRUE(mechanisms.empty());
    } else {
      EXPECT_EQ(mechanisms, std::vector<std::string>{c.used});
    }
    if (c.delivered) {
      ASSERT_TRUE(st.ok()) << st.message();
      ASSERT_TRUE(server->WaitForMessages(1, std::chrono::seconds(5)));
      EXPECT_EQ(server->Messages()[0]["authenticated"], !c.used.empty());
      EXPECT_EQ(server->Messages()[0]["tls"], false);
    } else {
      // An undelivered mail has to explain itself: which server, its 530 reply, and that the
      // client held the password back instead of having it rejected.
      EXPECT_THAT(st.message(), HasSubstr(utils::Sprintf("smtp://relay.localhost:%d: ", server->port())));
      EXPECT_THAT(st.message(), HasSubstr("530"));
      EXPECT_THAT(st.message(), HasSubstr("the password was not sent in clear"));
      EXPECT_TRUE(server->Messages().empty());
    }
  }
}

// Both spellings must reach the same server, hence the wait for two messages. In the error the
// address is bracketed even when given bare, because "::1:1" would not show where the port begins.
TEST(SmtpIpv6, LiteralHostsWithAndWithoutBrackets) {
  testsupport::SmtpServerOptions o = Plain();
  o.ip = "::1";
  auto server = StartServer(o);
  ASSERT_NE(server, nullptr);
  for (const std::string host : {"[::1]", "::1"}) {
    const auto st = SendMail({host, server->port(), kUser, kPassword, ""}, Sample());
    ASSERT_TRUE(st.ok()) << host << ": " << st.message();
  }
  ASSERT_TRUE(server->WaitForMessages(2, std::chrono::seconds(5)));
  // Errors name the server in URL form.
  EXPECT_THAT(SendMail({"::1", 1, kUser, kPassword, ""}, Sample()).message(), StartsWith("smtp://[::1]:1: "));
}

// A CA and server certificate made for the test, trusted only through the extra CA file.
class SmtpTlsTest : public ::testing::Test {
 protected:
  // dir_ is set before the certificates are made, so TearDown removes the directory even when
  // making them fails; gtest runs TearDown after a fatal failure in SetUp too.
  void SetUp() override {
    auto dir = testsupport::MakeTempDir("smtp_tls_");
    ASSERT_TRUE(dir.ok()) << dir.message();
    dir_ = *dir;
    auto pki = testsupport::MakeTestPki(dir_);
    ASSERT_TRUE(pki.ok()) << pki.message();
    pki_ = *pki;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Builds on Plain, so user, password and mechanisms match the plain tests. Port 0 names no fixed
  // port, which is why callers read server->port(); only the implicit TLS test passes one.
  testsupport::SmtpServerOptions Options(const std::string& mode, const std::string& ip = "127.0.0.1", int port = 0) const {
    testsupport::SmtpServerOptions o = Plain();
    o.mode = mode;
    o.ip = ip;
    o.port = port;
    o.cert_file = pki_.server_cert;
    o.key_file = pki_.server_key;
    return o;
  }
  std::string dir_;
  testsupport::TestPki pki_;
};

// The tls flag on the first event belongs to the login itself, so it shows that the upgrade came
// before the credentials and not just before the message.
TEST_F(SmtpTlsTest, StartTlsUpgradesBeforeLoggingIn) {
  auto server = StartServer(Options("starttls"));
  ASSERT_NE(server, nullptr);
  const auto st = SendMail({"localhost", server->port(), kUser, kPassword, pki_.ca_cert}, Sample());
  ASSERT_TRUE(st.ok()) << st.message();
  ExpectDelivered(*server, true);
  EXPECT_EQ(server->Events().at(0)["tls"], true);
}

// A relay by name, reached over STARTTLS: any mechanism may be used once the line is encrypted.
TEST_F(SmtpTlsTest, StartTlsToARelayByNameAllowsEveryMechanism) {
  testsupport::SmtpServerOptions o = Options("starttls");
  // CRAM-MD5 is left out on purpose: without TLS this host gets no password by LOGIN or PLAIN, so
  // a PLAIN login here can only come from the encrypted line.
  o.mechanisms = "LOGIN,PLAIN";
  auto server = StartServer(o);
  ASSERT_NE(server, nullptr);
  const auto st = SendMail({"relay.localhost", server->port(), kUser, kPassword, pki_.ca_cert}, Sample());
  ASSERT_TRUE(st.ok()) << st.message();
  ExpectDelivered(*server, true);
  EXPECT_EQ(server->Events().at(0)["mechanism"], "PLAIN");
  EXPECT_EQ(server->Events().at(0)["tls"], true);
}

TEST_F(SmtpTlsTest, StartTlsToAnIpv6Literal) {
  auto server = StartServer(Options("starttls", "::1"));
  ASSERT_NE(server, nullptr);
  const auto st = SendMail({"[::1]", server->port(), kUser, kPassword, pki_.ca_cert}, Sample());
  ASSERT_TRUE(st.ok()) << st.message();
  ExpectDelivered(*server, true);
}

// The same server and host as in StartTlsUpgradesBeforeLoggingIn, but without ca_cert, so the
// missing trust is what makes the difference.
TEST_F(SmtpTlsTest, UntrustedCertificateIsRefused) {
  auto server = StartServer(Options("starttls"));
  ASSERT_NE(server, nullptr);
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

// No server is started: the error must name the missing file, not a failed connection to port 25.
TEST_F(SmtpTlsTest, MissingCaFileIsNamed) {
  const auto st = SendMail({"localhost", 25, kUser, kPassword, dir_ + "/none.pem"}, Sample());
  EXPECT_THAT(st.message(), HasSubstr(dir_ + "/none.pem"));
}

// Port 465 means TLS from the first byte. A private loopback address keeps the fixed port clear
// of anything else on the machine; binding it needs root.
TEST_F(SmtpTlsTest, Port465UsesImplicitTls) {
  auto server = StartServer(Options("tls", "127.0.0.2", kImplicitTlsPort));
  ASSERT_NE(server, nullptr);
  const auto st = SendMail({"127.0.0.2", kImplicitTlsPort, kUser, kPassword, pki_.ca_cert}, Sample());
  ASSERT_TRUE(st.ok()) << st.message();
  ExpectDelivered(*server, true);
}

}  // namespace
}  // namespace notify
