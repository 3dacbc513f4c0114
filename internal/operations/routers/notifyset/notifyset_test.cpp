/*
 * Exercises the notification settings against a real store and local HTTP and SMTP servers.
 * Settings are saved through the route functions and read back both through models::Setting, as
 * the channels see them, and through Load, as the page does. The remaining tests cover refused
 * input with its exact message, overdue rules, template previews and test messages. The order of
 * steps inside a test matters, since each save changes what the next call finds.
 */
#include "internal/operations/routers/notifyset/notifyset.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/connections/notify/channels.h"
#include "internal/store/task.h"
#include "tests/http_server.h"
#include "tests/notify_fixture.h"
#include "tests/smtp_server.h"

namespace routers::notifyset {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kUser = "bot@example.test";
constexpr const char* kPassword = "s3cret-mail-pass";

// The store and the helpers RawOne and LogLines come from the base fixture; address checks need
// neither and use a plain TEST.
class NotifySetTest : public notify::NotifyTest {};

TEST(NotifySetCheckTest, MailAddressesAndUrls) {
  for (const std::string a : {"dba@example.test", "a.b+tag@sub.example.com", "运维@例子.中国", "x@localhost"})
    EXPECT_TRUE(ValidMailAddress(a)) << a;
  // Each entry breaks a rule of its own, among them an empty part, a second @, a hyphen at the
  // start of a label, a leading dot and a line break followed by another header.
  for (const std::string a : {"", "dba", "@example.test", "dba@", "a b@example.test", "a@b@c", "dba@exa mple.test",
                              "<dba@example.test>", "dba@example..test", "dba@-example.test", "a,b@example.test",
                              ".dba@example.test", "dba@example.test\r\nBcc: x@y"})
    EXPECT_FALSE(ValidMailAddress(a)) << a;
  for (const std::string u : {"http://127.0.0.1:8080/hook", "https://hooks.slack.com/services/T/B/X", "HTTPS://a.b/"})
    EXPECT_EQ(ValidHttpUrl(u), u != "HTTPS://a.b/") << u;
  for (const std::string u : {"", "ftp://a.b/", "hooks.slack.com/x", "http://", "javascript:alert(1)", "file:///etc/passwd",
                              "http://a b/", "https://a.b/\n"})
    EXPECT_FALSE(ValidHttpUrl(u)) << u;
}

TEST_F(NotifySetTest, SettingsRoundTripInTheFormatsTheChannelsRead) {
  ASSERT_TRUE(SaveMailServer({" smtp.example.test ", 587, kUser, kPassword}).ok());
  auto dba = AddReceiver("DBA", "dba@example.test");
  auto boss = AddReceiver("老板", "boss@example.test");
  ASSERT_TRUE(dba.ok() && boss.ok());
  // The edit comes before the read-back to show that the receiver keeps its id and its place in
  // the list.
  ASSERT_TRUE(EditReceiver(*boss, "主管", "chief@example.test").ok());
  ASSERT_TRUE(SaveSlackUrl("https://hooks.example.test/slack").ok());
  auto ops = AddChannel("#ops");
  auto gone = AddChannel("#gone");
  ASSERT_TRUE(ops.ok() && gone.ok());
  ASSERT_TRUE(RenameChannel(*ops, "#backup-ops").ok());
  // One of two channels is deleted, so the single channel found later must be the renamed one.
  ASSERT_TRUE(DeleteChannel(*gone).ok());
  ASSERT_TRUE(SaveWebhookUrl("http://127.0.0.1:9/hook").ok());
  ASSERT_TRUE(SaveTemplate(kSlack, "任务{{.TaskName}}{{.Status}}").ok());

  models::Mail mail;
  ASSERT_TRUE(models::Setting::MailSettings(&mail).ok());
  // The host was saved with blanks on both sides and must come back without them.
  EXPECT_EQ(mail.Host, "smtp.example.test");
  EXPECT_EQ(mail.Port, 587);
  EXPECT_EQ(mail.User, kUser);
  EXPECT_EQ(mail.Password, kPassword);
  ASSERT_EQ(mail.MailUsers.size(), 2u);
  EXPECT_EQ(mail.MailUsers[0].Id, *dba);
  EXPECT_EQ(mail.MailUsers[1].Id, *boss);
  EXPECT_EQ(mail.MailUsers[1].Username, "主管");
  EXPECT_EQ(mail.MailUsers[1].Email, "chief@example.test");
  auto slack = models::Setting::Slack();
  ASSERT_TRUE(slack.ok());
  EXPECT_EQ(slack->Url, "https://hooks.example.test/slack");
  ASSERT_EQ(slack->Channels.size(), 1u);
  EXPECT_EQ(slack->Channels[0].Id, *ops);
  EXPECT_EQ(slack->Channels[0].Name, "#backup-ops");
  EXPECT_EQ(slack->Template, "任务{{.TaskName}}{{.Status}}");
  EXPECT_EQ(models::Setting::Webhook()->Url, "http://127.0.0.1:9/hook");

  auto v = Load();
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE(v->MailHasPassword);
  EXPECT_EQ(v->Receivers.size(), 2u);
  EXPECT_EQ(v->Overdue, "off");
  // The password just read back in clear must not occur in any setting value, which shows it is
  // stored in another form.
  EXPECT_EQ(RawOne("SELECT count(*) FROM setting WHERE value LIKE '%" + std::string(kPassword) + "%'"), "0");

  // An edit without a password keeps the stored one.
  ASSERT_TRUE(SaveMailServer({"smtp2.example.test", 465, kUser, ""}).ok());
  ASSERT_TRUE(models::Setting::MailSettings(&mail).ok());
  EXPECT_EQ(mail.Password, kPassword);
  EXPECT_EQ(mail.Port, 465);
}

TEST_F(NotifySetTest, BadInputIsRefusedWithItsMessage) {
  struct Case {
    utils::Status st;
    const char* message;
  };
  // These two rows supply ids that exist but are of the wrong kind, for the cases that edit or
  // delete a receiver by a channel's id and the reverse.
  const int64_t channel = *AddChannel("#ops");
  const int64_t receiver = *AddReceiver("a", "a@example.test");
  // The calls run in order while the array is built. The empty password case relies on the mail
  // saves above it having failed: had one stored a password, an empty one would be accepted.
  const Case cases[] = {
      {SaveMailServer({"", 25, "u", "p"}), kHostEmpty},
      {SaveMailServer({"h", 0, "u", "p"}), kPortRange},
      {SaveMailServer({"h", 70000, "u", "p"}), kPortRange},
      {SaveMailServer({"h", 25, " ", "p"}), kUserEmpty},
      {SaveMailServer({"h", 25, "u", ""}), kPasswordEmpty},
      {AddReceiver("x", "not-an-address").status(), kMailAddressInvalid},
      {AddReceiver("", "x@example.test").status(), kNameEmpty},
      {EditReceiver(receiver, "x", "x@@example.test"), kMailAddressInvalid},
      {EditReceiver(channel, "x", "x@example.test"), kReceiverMissing},
      {DeleteReceiver(channel), kReceiverMissing},
      {DeleteReceiver(999), kReceiverMissing},
      {RenameChannel(receiver, "#x"), kChannelMissing},
      {DeleteChannel(999), kChannelMissing},
      {AddChannel(" ").status(), kNameEmpty},
      {SaveSlackUrl("ftp://example.test/"), kUrlInvalid},
      {SaveWebhookUrl("example.test/hook"), kUrlInvalid},
      {SaveTemplate(kMail, "{{.TaskName"), kTemplateInvalid},
      {SaveTemplate(kMail, std::string(5000, 'x')), kTemplateTooLong},
      {SaveOverdue(0, "soon"), kOverdueInvalid},
      {SaveOverdue(0, "0"), kOverdueInvalid},
      {SaveOverdue(4242, "24"), kTaskMissing},
  };
  // Comparing the messages, not just the failure, proves that the intended check refused the input
  // and not an earlier one.
  for (const auto& c : cases) EXPECT_EQ(c.st.message(), c.message);
  // No refused form may leave a server row behind.
  EXPECT_EQ(RawOne("SELECT count(*) FROM setting WHERE code = 'mail' AND key = 'server'"), "0");
}

TEST_F(NotifySetTest, OverdueRulesGlobalAndPerTask) {
  models::Task t;
  t.Name = "nightly";
  t.Status = 1;
  auto id = t.Create();
  ASSERT_TRUE(id.ok());
  ASSERT_TRUE(SaveOverdue(0, "auto").ok());
  // The task's rule is stored beside the global one, so "auto" must still be read back for the
  // global setting.
  ASSERT_TRUE(SaveOverdue(*id, "48").ok());
  auto v = Load();
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->Overdue, "auto");
  ASSERT_EQ(v->TaskOverdues.size(), 1u);
  EXPECT_EQ(v->TaskOverdues[0].Rule, "48");
  // An empty rule removes the override itself instead of storing a blank one, so the list ends up
  // empty.
  ASSERT_TRUE(SaveOverdue(*id, "").ok());
  EXPECT_TRUE(Load()->TaskOverdues.empty());
}

TEST_F(NotifySetTest, PreviewShowsEachChannelsRendering) {
  // The mail preview keeps the angle brackets as they are, with the sample run's name and output
  // filled in.
  EXPECT_EQ(Preview(kMail, "{{.TaskName}}: {{.Status}} <{{.Result}}>"),
            std::string(notify::kSampleTaskName) + ": 成功 <" + notify::kSampleOutput + ">");
  // The sample run has task id 0.
  EXPECT_EQ(Preview(kWebhook, R"({"id":"{{.TaskId}}"})"), R"({"id":"0"})");
  // A template that doesn't parse gives the error text as its preview, since Preview has no status
  // to return.
  EXPECT_THAT(Preview(kSlack, "{{.Nope"), StartsWith("解析通知模板失败"));
}

TEST_F(NotifySetTest, TestMessagesReportTheServersAnswerOrTheFailure) {
  testsupport::HttpServer http;
  ASSERT_TRUE(http.Start().ok());
  // The two paths answer differently, so one server serves both the success and the failure case.
  http.Handle("/slack", {200, "ok", {}});
  http.Handle("/hook", {503, "maintenance", {}});

  // With nothing configured the missing address is reported first; the missing channels show up
  // only once the address is saved.
  EXPECT_EQ(SendTest(kSlack).message(), "#slack#webhook-url为空");
  ASSERT_TRUE(SaveSlackUrl(http.Url("/slack")).ok());
  EXPECT_EQ(SendTest(kSlack).message(), "#slack#channels配置为空");
  ASSERT_TRUE(AddChannel("#ops").ok());
  ASSERT_TRUE(AddChannel("#dba").ok());
  auto slack = SendTest(kSlack);
  ASSERT_TRUE(slack.ok()) << slack.message();
  // Each channel gets its own request, and the two answers are joined by a line break.
  EXPECT_EQ(*slack, "HTTP 200: ok\nHTTP 200: ok");
  ASSERT_EQ(http.Requests().size(), 2u);
  EXPECT_THAT(http.Requests()[1].body, HasSubstr(R"("channel":"#dba")"));
  EXPECT_THAT(http.Requests()[0].body, HasSubstr(notify::kSampleTaskName));

  ASSERT_TRUE(SaveWebhookUrl(http.Url("/hook")).ok());
  EXPECT_EQ(SendTest(kWebhook).message(), "HTTP 503: maintenance");
  // Two Slack requests plus one for the webhook make 3, so the 503 was not retried.
  EXPECT_EQ(http.Requests().size(), 3u) << "a test is one attempt";
  ASSERT_TRUE(SaveWebhookUrl(http.Url("/missing")).ok());
  EXPECT_EQ(SendTest(kWebhook).message(), "HTTP 404: not found");

  testsupport::SmtpServerOptions o;
  o.user = kUser;
  o.password = kPassword;
  o.auth_required = true;
  auto smtp = testsupport::SmtpServer::Start(o);
  ASSERT_TRUE(smtp.ok()) << smtp.message();
  // The password is wrong on purpose, yet the first error below is about the missing receivers.
  ASSERT_TRUE(SaveMailServer({"127.0.0.1", (*smtp)->port(), kUser, "wrong"}).ok());
  EXPECT_EQ(SendTest(kMail).message(), "#mail#收件人为空#");
  ASSERT_TRUE(AddReceiver("DBA", "dba@example.test").ok());
  auto refused = SendTest(kMail);
  // The failure has to name the server and carry its 535 reply, so that the user can tell a
  // refused login from an unreachable host, but must not repeat the password.
  EXPECT_THAT(refused.message(), HasSubstr(utils::Sprintf("smtp://127.0.0.1:%d", (*smtp)->port())));
  EXPECT_THAT(refused.message(), HasSubstr("535"));
  EXPECT_THAT(refused.message(), ::testing::Not(HasSubstr("wrong")));

  ASSERT_TRUE(SaveMailServer({"127.0.0.1", (*smtp)->port(), kUser, kPassword}).ok());
  auto sent = SendTest(kMail);
  ASSERT_TRUE(sent.ok()) << sent.message();
  EXPECT_THAT(*sent, StartsWith("250"));
  // The message is read only after the server reports it as received, as the two run
  // independently.
  ASSERT_TRUE((*smtp)->WaitForMessages(1, std::chrono::seconds(30)));
  const auto m = (*smtp)->Messages()[0];
  EXPECT_EQ(m["rcpt_tos"], nlohmann::json({"dba@example.test"}));
  EXPECT_THAT(m["body"].get<std::string>(), HasSubstr(notify::kSampleOutput));
  // By now both a refused and a successful login have been logged, and no line may hold the real
  // password.
  for (const auto& l : LogLines()) EXPECT_THAT(l, ::testing::Not(HasSubstr(kPassword)));
}

}  // namespace
}  // namespace routers::notifyset
