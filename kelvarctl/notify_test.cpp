// kelvarctl's notification commands on a real store in a temporary program folder, with test
// messages sent to a loopback SMTP server and HTTP server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "internal/store/settings.h"
#include "kelvarctl/ctl.h"
#include "tests/http_server.h"
#include "tests/smtp_server.h"
#include "tests/store_fixture.h"

namespace kelvarctl {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kMailPassword = "Mail-pw-9f3";

struct Outcome {
  int status;
  std::string out, err;
};

class NotifyCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = testsupport::MakeTempDir("kelvarctl_notify_");
    ASSERT_TRUE(dir.ok()) << dir.message();
    dir_ = *dir;
    fs::create_directories(fs::path(dir_) / "conf");
    std::ofstream(fs::path(dir_) / "conf" / "set.ini") << "[server]\nip=127.0.0.1\nport=1\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  Outcome Ctl(const std::vector<std::string>& args, const std::string& stdin_text = "") {
    std::istringstream in(stdin_text);
    std::ostringstream out, err;
    const int status = kelvarctl::Run(args, dir_, in, out, err);
    const Outcome o{status, out.str(), err.str()};
    EXPECT_EQ(o.out.find(kMailPassword), std::string::npos) << ::testing::PrintToString(args);
    EXPECT_EQ(o.err.find(kMailPassword), std::string::npos) << ::testing::PrintToString(args);
    return o;
  }

  std::string dir_;
};

TEST_F(NotifyCommandsTest, SettingsRoundTripAndShowNeverPrintsThePassword) {
  ASSERT_EQ(Ctl({"notify", "mail", "set", "--host", "127.0.0.1", "--port", "2525", "--user", "bot@example.test",
                 "--password-stdin"},
                std::string(kMailPassword) + "\n")
                .status,
            kExitOk);
  EXPECT_THAT(Ctl({"notify", "mail", "receiver", "add", "DBA", "dba@example.test"}).out,
              ::testing::MatchesRegex("receiver [0-9]+ saved\n"));
  auto added = Ctl({"notify", "mail", "receiver", "add", "值班", "oncall@example.test"});
  ASSERT_EQ(added.status, kExitOk) << added.err;
  ASSERT_EQ(Ctl({"notify", "slack", "set", "https://hooks.example.test/services/x"}).status, kExitOk);
  auto channel = Ctl({"notify", "slack", "channel", "add", "#ops"});
  ASSERT_EQ(channel.status, kExitOk) << channel.err;
  ASSERT_EQ(Ctl({"notify", "webhook", "set", "http://127.0.0.1:9/hook"}).status, kExitOk);
  const std::string tpl = (fs::path(dir_) / "tpl.txt").string();
  std::ofstream(tpl) << "{{.TaskName}} {{.Status}}";
  ASSERT_EQ(Ctl({"notify", "template", "set", "slack", tpl}).status, kExitOk);
  ASSERT_EQ(Ctl({"notify", "overdue", "set", "auto"}).status, kExitOk);

  auto shown = Ctl({"--json", "notify", "show"});
  ASSERT_EQ(shown.status, kExitOk) << shown.err;
  const auto j = nlohmann::json::parse(shown.out);
  EXPECT_EQ(j["mail"]["host"], "127.0.0.1");
  EXPECT_EQ(j["mail"]["port"], 2525);
  EXPECT_EQ(j["mail"]["password_set"], true);
  EXPECT_FALSE(j["mail"].contains("password"));
  ASSERT_EQ(j["mail"]["receivers"].size(), 2u);
  EXPECT_EQ(j["mail"]["receivers"][1]["name"], "值班");
  EXPECT_EQ(j["slack"]["channels"][0]["name"], "#ops");
  EXPECT_EQ(j["slack"]["template"], "{{.TaskName}} {{.Status}}");
  EXPECT_EQ(j["webhook"]["url"], "http://127.0.0.1:9/hook");
  EXPECT_EQ(j["overdue"]["default"], "auto");
  EXPECT_THAT(Ctl({"notify", "show"}).out, HasSubstr("password: set"));

  const std::string id = std::to_string(j["mail"]["receivers"][0]["id"].get<int64_t>());
  EXPECT_EQ(Ctl({"notify", "mail", "receiver", "delete", id}).status, kExitOk);
  EXPECT_EQ(Ctl({"notify", "mail", "receiver", "delete", id}).err, "收件人不存在\n");
  const std::string ch = std::to_string(j["slack"]["channels"][0]["id"].get<int64_t>());
  EXPECT_EQ(Ctl({"notify", "slack", "channel", "delete", ch}).status, kExitOk);
  auto after = nlohmann::json::parse(Ctl({"--json", "notify", "show"}).out);
  EXPECT_EQ(after["mail"]["receivers"].size(), 1u);
  EXPECT_TRUE(after["slack"]["channels"].empty());
}

TEST_F(NotifyCommandsTest, BadInputIsRefused) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"notify", "mail", "receiver", "add", "x", "not-mail"}, kExitFailed, "邮箱地址格式不正确\n"},
      {{"notify", "slack", "set", "ftp://x/"}, kExitFailed, "地址必须以 http:// 或 https:// 开头\n"},
      {{"notify", "webhook", "set", "example.test"}, kExitFailed, "地址必须以 http:// 或 https:// 开头\n"},
      {{"notify", "overdue", "set", "soon"}, kExitFailed, "无成功备份提醒取值：关闭、自动或1-8784小时\n"},
      {{"notify", "overdue", "set", "24", "--task", "77"}, kExitFailed, "任务不存在\n"},
      {{"notify", "mail", "set", "--host", "h", "--port", "25", "--user", "u"}, kExitFailed, "邮件密码不能为空\n"},
      {{"notify", "mail", "set", "--password=x"}, kExitUsage, ""},
      {{"notify", "test", "fax"}, kExitUsage, ""},
      {{"notify", "mail", "receiver", "add", "onlyname"}, kExitUsage, ""},
      {{"notify", "bogus"}, kExitUsage, ""},
      {{"notify", "template", "set", "mail", "/nonexistent/tpl"}, kExitFailed, ""},
  };
  for (const auto& c : cases) {
    const auto o = Ctl(c.args);
    EXPECT_EQ(o.status, c.status) << ::testing::PrintToString(c.args) << o.err;
    if (!c.err.empty()) {
      EXPECT_EQ(o.err, c.err) << ::testing::PrintToString(c.args);
    }
  }
  EXPECT_THAT(Ctl({"notify", "--help"}).out, HasSubstr("mail receiver add NAME EMAIL"));
  EXPECT_THAT(Ctl({"notify", "mail", "set", "--help"}).out, HasSubstr("--password-stdin"));
  EXPECT_THAT(Ctl({"--help"}).out, HasSubstr("notify"));
}

TEST_F(NotifyCommandsTest, TestMessagesPrintTheServersAnswer) {
  testsupport::SmtpServerOptions o;
  o.user = "bot@example.test";
  o.password = kMailPassword;
  o.auth_required = true;
  auto smtp = testsupport::SmtpServer::Start(o);
  ASSERT_TRUE(smtp.ok()) << smtp.message();
  ASSERT_EQ(Ctl({"notify", "mail", "set", "--host", "127.0.0.1", "--port", std::to_string((*smtp)->port()), "--user",
                 "bot@example.test", "--password-stdin"},
                std::string(kMailPassword) + "\n")
                .status,
            kExitOk);
  ASSERT_EQ(Ctl({"notify", "mail", "receiver", "add", "DBA", "dba@example.test"}).status, kExitOk);
  auto mail = Ctl({"notify", "test", "mail"});
  EXPECT_EQ(mail.status, kExitOk) << mail.err;
  EXPECT_THAT(mail.out, StartsWith("发送成功: 250"));
  ASSERT_TRUE((*smtp)->WaitForMessages(1, std::chrono::seconds(30)));

  testsupport::HttpServer http;
  ASSERT_TRUE(http.Start().ok());
  http.Handle("/hook", {500, "boom", {}});
  ASSERT_EQ(Ctl({"notify", "webhook", "set", http.Url("/hook")}).status, kExitOk);
  auto hook = Ctl({"notify", "test", "webhook"});
  EXPECT_EQ(hook.status, kExitFailed);
  EXPECT_EQ(hook.err, "发送失败: HTTP 500: boom\n");
  auto slack = Ctl({"notify", "test", "slack"});
  EXPECT_EQ(slack.status, kExitFailed);
  EXPECT_EQ(slack.err, "发送失败: #slack#webhook-url为空\n");
}

}  // namespace
}  // namespace kelvarctl
