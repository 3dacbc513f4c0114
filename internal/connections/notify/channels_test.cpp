/*
 * Runs each channel's Send against local HTTP and SMTP servers and checks what arrived and what
 * was logged. The fixtures write settings rows through Row, whose returned ids then serve as the
 * receivers given to FinishedRun, so a test has to configure before it builds such a message. The
 * servers must be started before their address or port goes into a row. Send returns nothing, so
 * failures are read back from the log through Errors. Settings in app are shared by the process
 * and are put back after the tests that change them.
 */
#include "internal/connections/notify/channels.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/base/app/app.h"
#include "internal/base/utils/format.h"
#include "tests/grpc_certs.h"
#include "tests/http_server.h"
#include "tests/notify_fixture.h"
#include "tests/smtp_server.h"

namespace notify {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Replaces the 2000 ms kRetryPause, so a delivery that fails three times costs 60 ms of pauses
// instead of 6 seconds.
constexpr std::chrono::milliseconds kPause{20};
constexpr const char* kMailUser = "robot@morvik.test";
constexpr const char* kMailPassword = "Mail-Pa55word!";
// Quotes, a backslash, line breaks, a tab, markup and an ampersand: everything that must survive.
const std::string kTrickyOutput = "dump \"db1\" ok\\n\n<b>2 warnings</b>\tA&B\r\nend";

// receivers becomes task_receiver_id as written, commas and spaces included; several webhook tests
// pass an empty one, as that channel does not read it.
Message FinishedRun(const std::string& receivers, const std::string& output = kTrickyOutput) {
  return {{"task_type", int64_t{1}}, {"task_receiver_id", receivers}, {"name", std::string("夜间备份")},
          {"output", output},        {"status", std::string("失败")},    {"task_id", int64_t{42}}};
}

class ChannelTest : public NotifyTest {
 protected:
  void SetUp() override {
    NotifyTest::SetUp();
    ASSERT_TRUE(http_.Start().ok());
    // Paths without a handler of their own answer 200, so only the tests that call Handle see a
    // server error.
    http_.SetDefault({200, "ok", {}});
  }
  std::vector<std::string> Errors() const {
    std::vector<std::string> out;
    for (auto& l : LogLines())
      if (l.starts_with("ERR ")) out.push_back(l.substr(4));
    return out;
  }
  testsupport::HttpServer http_;
};

// ---- Slack

class SlackTest : public ChannelTest {
 protected:
  void Configure(const std::string& url_path = "/slack") {
    Row("slack", "url", http_.Url(url_path));
    Row("slack", "template", kPlainTemplate);
    ops_ = Row("slack", "channel", "#ops");
    dba_ = Row("slack", "channel", "#dba");
    // Its id is not kept, so no test selects it on purpose, and a post to #never would show a
    // broken filter.
    Row("slack", "channel", "#never");
  }
  int64_t ops_ = 0;
  int64_t dba_ = 0;
};

TEST_F(SlackTest, PostsOnePayloadPerSelectedChannelInSettingsOrder) {
  Configure();
  // The ids are given as dba, ops with a space and an unknown 999; the posts are expected as ops,
  // dba, since ReadySlack walks the settings' channels and not the task's list.
  Slack::Send(FinishedRun(utils::Sprintf("%d, %d,999", dba_, ops_)), kPause);
  const auto reqs = http_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The body as sent, before JSON parsing. The backslash and n typed in the output become \\n, the
  // real line break becomes \n, and < becomes &lt;.
  const std::string text =
      "\\n任务ID:  42\\n任务名称: 夜间备份\\n状态:    失败\\n执行结果: dump \\\"db1\\\" ok\\\\n\\n&lt;b&gt;2 "
      "warnings&lt;/b&gt;\\tA&amp;B\\r\\nend\\n";
  EXPECT_EQ(reqs[0].body, R"({"text":")" + text + R"(","username":"vesmar", "channel":"#ops"})");
  EXPECT_EQ(reqs[1].body, R"({"text":")" + text + R"(","username":"vesmar", "channel":"#dba"})");
  for (const auto& r : reqs) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/slack");
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    const auto j = nlohmann::json::parse(r.body);
    EXPECT_THAT(j["text"].get<std::string>(), HasSubstr("dump \"db1\" ok\\n\n&lt;b&gt;2 warnings&lt;/b&gt;\tA&amp;B\r\nend"));
  }
  EXPECT_THAT(Errors(), IsEmpty());
}

TEST_F(SlackTest, NoSelectedChannelSendsNothingQuietly) {
  Configure();
  Slack::Send(FinishedRun("999"), kPause);
  EXPECT_TRUE(http_.Requests().empty());
  EXPECT_THAT(Errors(), IsEmpty());
}

TEST_F(SlackTest, ServerErrorIsTriedThreeTimesAndLoggedTwice) {
  Configure("/broken");
  http_.Handle("/broken", {500, "slack is down", {}});
  const auto start = std::chrono::steady_clock::now();
  Slack::Send(FinishedRun(std::to_string(ops_), "short"), kPause);
  // Three pauses, not two: WithRetries also waits after the last failure.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3 * kPause);
  EXPECT_EQ(http_.Requests().size(), 3u);
  const std::string content = "\n任务ID:  42\n任务名称: 夜间备份\n状态:    失败\n执行结果: short\n";
  // The body alone stands in the line, without "HTTP 500: ", because a run uses Audience::kTask.
  const std::string line = "slack#发送消息失败#slack is down#消息内容-" + content;
  EXPECT_THAT(Errors(), ElementsAre(line, line));
}

TEST_F(SlackTest, ThousandsOfLineBreaksStillMakeValidJson) {
  Configure();
  std::string output;
  // Each line has two quotes and a line break to escape, 4500 escapes in all. It has no &, < or >,
  // so the parsed text must contain the output unchanged.
  for (int i = 0; i < 1500; ++i) output += "line \"" + std::to_string(i) + "\"\n";
  Slack::Send(FinishedRun(std::to_string(ops_), output), kPause);
  ASSERT_EQ(http_.Requests().size(), 1u);
  const auto j = nlohmann::json::parse(http_.Requests()[0].body, nullptr, false);
  ASSERT_FALSE(j.is_discarded());
  EXPECT_THAT(j["text"].get<std::string>(), HasSubstr(output));
}

TEST_F(SlackTest, MissingSettingsAreLogged) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> rows;
    std::string error;
  };
  // The second address is never contacted: the send is refused for its empty channel list before a
  // post is made.
  const std::vector<Case> cases = {
      {{{"channel", "#ops"}}, "#slack#webhook-url为空"},
      {{{"url", "http://127.0.0.1:1/x"}}, "#slack#channels配置为空"},
  };
  for (const auto& c : cases) {
    Raw("DELETE FROM setting");
    // Without a fresh log file ElementsAre would also find the errors of the cases before.
    std::filesystem::remove(dir_ + "/log/cron.log");
    logger::InitLogger();
    for (const auto& [key, value] : c.rows) Row("slack", key, value);
    Slack::Send(FinishedRun("1"), kPause);
    EXPECT_THAT(Errors(), ElementsAre(c.error));
  }
  EXPECT_TRUE(http_.Requests().empty());
}

// ---- Webhook

class WebHookTest : public ChannelTest {
 protected:
  void Configure(const std::string& path = "/hook") {
    Row("webhook", "url", http_.Url(path));
    Row("webhook", "template", kJsonTemplate);
  }
};

TEST_F(WebHookTest, DeliversTheRenderedTemplateAsValidJson) {
  Configure();
  const std::string name = "备份 \"prod\" <主库>";
  Message msg = FinishedRun("", kTrickyOutput);
  msg["name"] = name;
  WebHook::Send(msg, kPause);
  ASSERT_EQ(http_.Requests().size(), 1u);
  const auto req = http_.Requests()[0];
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  const auto j = nlohmann::json::parse(req.body, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << req.body;
  // task_id is a string because the template puts it in quotes. Name and output must come back
  // exactly, which shows that the JSON escaping and the HTML escaping were each undone once.
  EXPECT_EQ(j, nlohmann::json({{"task_id", "42"}, {"task_name", name}, {"status", "失败"}, {"result", kTrickyOutput}}));
  EXPECT_THAT(Errors(), IsEmpty());
}

TEST_F(WebHookTest, ControlCharactersAndLongOutputsStayValid) {
  Configure();
  // The NUL is added as a char, because inside the literal it would end the string at that point.
  std::string output = std::string("bell\x07 esc\x1b[0m nul") + '\0' + "end\n";
  // Each round adds a backslash, a quote and a line break, 3600 characters that all need escaping.
  for (int i = 0; i < 1200; ++i) output += "\\\"\n";
  WebHook::Send(FinishedRun("", output), kPause);
  ASSERT_EQ(http_.Requests().size(), 1u);
  const auto j = nlohmann::json::parse(http_.Requests()[0].body, nullptr, false);
  ASSERT_FALSE(j.is_discarded());
  EXPECT_TRUE(j["result"] == output);
}

TEST_F(WebHookTest, ServerErrorIsTriedThreeTimesAndLoggedTwice) {
  Configure("/down");
  http_.Handle("/down", {500, "oops", {}});
  WebHook::Send(FinishedRun("", "x"), kPause);
  EXPECT_EQ(http_.Requests().size(), 3u);
  const auto errors = Errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_THAT(errors[0], StartsWith("webHook#发送消息失败#oops#消息内容-\n{\n  \"task_id\": \"42\""));
  EXPECT_EQ(errors[0], errors[1]);
}

TEST_F(WebHookTest, UnreachableAddressLogsTheClientError) {
  Row("webhook", "url", "http://127.0.0.1:1/hook");
  Row("webhook", "template", kJsonTemplate);
  WebHook::Send(FinishedRun("", "x"), kPause);
  const auto errors = Errors();
  // Three attempts fail to connect and two are logged; with no HTTP status the message is the
  // client's own text.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_THAT(errors[0], StartsWith("webHook#发送消息失败#执行HTTP请求错误-"));
}

TEST_F(WebHookTest, MissingAddressIsLogged) {
  Row("webhook", "template", kJsonTemplate);
  WebHook::Send(FinishedRun(""), kPause);
  EXPECT_THAT(Errors(), ElementsAre("#webHook#webhook-url为空"));
}

// ---- All channels

TEST_F(ChannelTest, UnreadableSettingsAreLogged) {
  // Loading the settings then fails in each channel. That is not retried, so each Send leaves a
  // single line.
  Raw("DROP TABLE setting");
  Mail::Send(FinishedRun("1"), kPause);
  Slack::Send(FinishedRun("1"), kPause);
  WebHook::Send(FinishedRun("1"), kPause);
  const auto errors = Errors();
  ASSERT_EQ(errors.size(), 3u);
  // The leading bracket comes from logger::Error, which Unreadable calls; the refusals go through
  // Errorf and have none.
  EXPECT_THAT(errors[0], StartsWith("[#mail#从数据库获取mail配置失败 "));
  EXPECT_THAT(errors[1], StartsWith("[#slack#从数据库获取slack配置失败 "));
  EXPECT_THAT(errors[2], StartsWith("[#webHook#从数据库获取webHook配置失败 "));
}

// ---- Mail

class MailTest : public ChannelTest {
 protected:
  void StartSmtp(const std::string& password = kMailPassword) {
    testsupport::SmtpServerOptions o;
    o.user = kMailUser;
    o.password = password;
    auto s = testsupport::SmtpServer::Start(o);
    ASSERT_TRUE(s.ok()) << s.message();
    smtp_ = std::move(*s);
  }
  // Server settings, the template and three receivers; returns the receivers' ids.
  std::vector<int64_t> Configure(const std::string& tpl = kPlainTemplate) {
    // Reads the port from smtp_, so StartSmtp has to run first.
    Row("mail", "server",
        utils::Sprintf(R"({"host":"127.0.0.1","port":%d,"user":"%s","password":"%s"})", smtp_->port(), kMailUser,
                       kMailPassword));
    Row("mail", "template", tpl);
    // A braced list is evaluated from left to right, so ids[0] is DBA, ids[1] Ops and ids[2] Boss.
    return {Row("mail", "user", R"({"username":"DBA","email":"dba@example.test"})"),
            Row("mail", "user", R"({"username":"Ops","email":"ops@example.test"})"),
            Row("mail", "user", R"({"username":"Boss","email":"boss@example.test"})")};
  }
  std::unique_ptr<testsupport::SmtpServer> smtp_;
};

TEST_F(MailTest, SendsTheEscapedTemplateToTheSelectedReceivers) {
  StartSmtp();
  const auto ids = Configure();
  // Boss is named before DBA, with stray spaces and an unknown id; the recipients still come in
  // the order of the settings rows.
  Mail::Send(FinishedRun(utils::Sprintf("%d, %d , 12345", ids[2], ids[0])), kPause);
  ASSERT_TRUE(smtp_->WaitForMessages(1, std::chrono::seconds(5)));
  const auto m = smtp_->Messages()[0];
  EXPECT_EQ(m["rcpt_tos"], nlohmann::json({"dba@example.test", "boss@example.test"}));
  EXPECT_EQ(m["headers"]["From"], kMailUser);
  EXPECT_EQ(m["headers"]["To"], "dba@example.test, boss@example.test");
  EXPECT_EQ(m["headers"]["Subject"], "vesmar-定时任务通知");
  EXPECT_EQ(m["content_type"], "text/html");
  // Mail keeps the template's entities, such as &#34; for a quote. Of the "\r\n" only the line
  // feed is replaced, leaving \r<br>.
  EXPECT_EQ(m["body"],
            "<br>任务ID:  42<br>任务名称: 夜间备份<br>状态:    失败<br>执行结果: dump &#34;db1&#34; ok\\n<br>&lt;b&gt;2 "
            "warnings&lt;/b&gt;\tA&amp;B\r<br>end<br>");
  EXPECT_THAT(Errors(), IsEmpty());
}

TEST_F(MailTest, EmptyTemplateSendsAnEmptyBody) {
  StartSmtp();
  const auto ids = Configure("");
  // ReadyMail does not refuse an empty template, unlike an empty host or user, so a message is
  // still sent.
  Mail::Send(FinishedRun(std::to_string(ids[1])), kPause);
  ASSERT_TRUE(smtp_->WaitForMessages(1, std::chrono::seconds(5)));
  EXPECT_EQ(smtp_->Messages()[0]["body"], "");
}

TEST_F(MailTest, FailedLoginIsTriedThreeTimesAndThePasswordNeverLogged) {
  StartSmtp("the-server-wants-another");
  const auto ids = Configure();
  logger::SetRunMode("development");
  logger::InitLogger();
  ::testing::internal::CaptureStdout();
  Mail::Send(FinishedRun(std::to_string(ids[0]), "x"), kPause);
  const std::string console = ::testing::internal::GetCapturedStdout();
  // Proves the settings line was printed at all; without it the next check would pass on empty
  // output.
  EXPECT_THAT(console, HasSubstr("password:******"));
  EXPECT_THAT(console, Not(HasSubstr(kMailPassword)));
  int logins = 0;
  for (const auto& e : smtp_->Events()) logins += e["event"] == "auth" ? 1 : 0;
  // Each attempt logs in anew, so the count of auth events is the count of attempts.
  EXPECT_EQ(logins, 3);
  EXPECT_TRUE(smtp_->Messages().empty());
  const auto errors = Errors();
  ASSERT_EQ(errors.size(), 2u);
  for (const auto& e : errors) {
    EXPECT_THAT(e, HasSubstr(utils::Sprintf("mail#发送消息失败#smtp://127.0.0.1:%d: ", smtp_->port())));
    EXPECT_THAT(e, HasSubstr("#消息内容-\n任务ID:  42\n"));
  }
  for (const auto& l : LogLines()) EXPECT_THAT(l, Not(HasSubstr(kMailPassword)));
}

TEST_F(MailTest, IncompleteServerSettingsAreLoggedInOrder) {
  struct Case {
    std::string server;
    std::string error;
  };
  // Every case but the last lacks one value. The empty object lacks all and reports the host,
  // which is checked first.
  const Case cases[] = {
      {R"({"port":25,"user":"u","password":"p"})", "#mail#Host为空"},
      {R"({"host":"h","user":"u","password":"p"})", "#mail#Port为空"},
      {R"({"host":"h","port":25,"password":"p"})", "#mail#User为空"},
      {R"({"host":"h","port":25,"user":"u"})", "#mail#Password为空"},
      {R"({})", "#mail#Host为空"},
  };
  for (const auto& c : cases) {
    Raw("DELETE FROM setting");
    std::filesystem::remove(dir_ + "/log/cron.log");
    logger::InitLogger();
    Row("mail", "server", c.server);
    Mail::Send(FinishedRun("1"), kPause);
    EXPECT_THAT(Errors(), ElementsAre(c.error)) << c.server;
  }
}

TEST_F(MailTest, NoMatchingReceiverIsLoggedOnce) {
  StartSmtp();
  Configure();
  Mail::Send(FinishedRun("777, 778"), kPause);
  // The refusal quotes the receiver list as the task gave it and comes before any connection, so
  // the server sees no event.
  EXPECT_THAT(Errors(), ElementsAre("#mail#收件人为空#777, 778"));
  EXPECT_TRUE(smtp_->Events().empty());
}

// A server whose certificate the engine trusts only through the trusted CA file setting.
TEST_F(MailTest, StartTlsServerIsTrustedThroughTheCaSetting) {
  auto pki_dir = testsupport::MakeTempDir("mail_pki_");
  ASSERT_TRUE(pki_dir.ok());
  auto pki = testsupport::MakeTestPki(*pki_dir);
  ASSERT_TRUE(pki.ok()) << pki.message();
  testsupport::SmtpServerOptions o;
  o.mode = "starttls";
  o.cert_file = pki->server_cert;
  o.key_file = pki->server_key;
  o.user = kMailUser;
  o.password = kMailPassword;
  auto s = testsupport::SmtpServer::Start(o);
  ASSERT_TRUE(s.ok()) << s.message();
  smtp_ = std::move(*s);
  Row("mail", "server",
      utils::Sprintf(R"({"host":"localhost","port":%d,"user":"%s","password":"%s"})", smtp_->port(), kMailUser,
                     kMailPassword));
  const int64_t id = Row("mail", "user", R"({"username":"DBA","email":"dba@example.test"})");
  setting::Setting settings;
  settings.TrustedCAFile = pki->ca_cert;
  app::SetSetting(settings);
  // ReadyMail reads TrustedCAFile while it prepares the message, so the setting has to be in place
  // for this call.
  Mail::Send(FinishedRun(std::to_string(id), "x"), kPause);
  // Reset before the next ASSERT, since a failed one leaves the test at once and later tests would
  // inherit the setting.
  app::SetSetting(setting::Setting{});
  ASSERT_TRUE(smtp_->WaitForMessages(1, std::chrono::seconds(5))) << ::testing::PrintToString(Errors());
  EXPECT_EQ(smtp_->Messages()[0]["tls"], true);
  std::filesystem::remove_all(*pki_dir);
}

// Slack and webhooks over HTTPS: the receiver's certificate is verified against the trusted CA
// file; a receiver the engine cannot trust gets nothing.
class HttpsChannelTest : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    const std::string pki_dir = dir_ + "/pki";
    std::filesystem::create_directories(pki_dir);
    auto pki = testsupport::MakeTestPki(pki_dir);
    ASSERT_TRUE(pki.ok()) << pki.message();
    ca_file_ = pki->ca_cert;
    ASSERT_TRUE(https_.StartTls(pki->server_cert, pki->server_key).ok());
    https_.SetDefault({200, "ok", {}});
    const int64_t channel = Row("slack", "channel", "#ops");
    receivers_ = std::to_string(channel);
    Row("slack", "url", https_.Url("/slack"));
    // A literal entity of the template reaches the receiver decoded.
    Row("slack", "template", "&copy; {{.TaskName}}");
    Row("webhook", "url", https_.Url("/hook"));
    // A named and a hexadecimal entity; Render decodes both, so the receiver gets § and ✓.
    Row("webhook", "template", R"({"task_name":"{{.TaskName}}","mark":"&sect;&#x2713;"})");
  }
  void TearDown() override {
    // Settings are process-wide, so the trusted file must not outlive the test.
    app::SetSetting(setting::Setting{});
    ChannelTest::TearDown();
  }
  void Trust(const std::string& ca_file) {
    setting::Setting s;
    s.TrustedCAFile = ca_file;
    app::SetSetting(s);
  }
  testsupport::HttpServer https_;
  std::string ca_file_;
  std::string receivers_;
};

TEST_F(HttpsChannelTest, TrustedReceiversGetThePosts) {
  Trust(ca_file_);
  Slack::Send(FinishedRun(receivers_, "x"), kPause);
  WebHook::Send(FinishedRun(receivers_, "x"), kPause);
  const auto reqs = https_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/slack");
  EXPECT_EQ(nlohmann::json::parse(reqs[0].body)["text"], "© 夜间备份");
  EXPECT_EQ(reqs[1].path, "/hook");
  EXPECT_EQ(nlohmann::json::parse(reqs[1].body), nlohmann::json({{"task_name", "夜间备份"}, {"mark", "§✓"}}));
  EXPECT_THAT(Errors(), IsEmpty());
}

TEST_F(HttpsChannelTest, UntrustedReceiversGetNothing) {
  Trust("");
  Slack::Send(FinishedRun(receivers_, "x"), kPause);
  WebHook::Send(FinishedRun(receivers_, "x"), kPause);
  // The connection fails at the certificate check, before a request is sent, so the server records
  // none.
  EXPECT_TRUE(https_.Requests().empty());
  const auto errors = Errors();
  // Two channels with two logged failures each; the first two lines are Slack's, so index 2 is the
  // webhook's first.
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_THAT(errors[0], StartsWith("slack#发送消息失败#执行HTTP请求错误-POST https://127.0.0.1:"));
  EXPECT_THAT(errors[2], StartsWith("webHook#发送消息失败#执行HTTP请求错误-POST https://127.0.0.1:"));
}

}  // namespace
}  // namespace notify
