// The console's routes for the notification settings ("综合设置"): the mail server and
// receivers, the Slack address and channels, the webhook address, the three templates, test
// messages and "无成功备份提醒". They write the setting rows the engine's channels read, in the
// formats those read; the mail password is sealed and never handed back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/store/settings.h"

namespace routers::notifyset {

inline constexpr const char* kMailAddressInvalid = "邮箱地址格式不正确";
inline constexpr const char* kUrlInvalid = "地址必须以 http:// 或 https:// 开头";
inline constexpr const char* kHostEmpty = "邮件服务器地址不能为空";
inline constexpr const char* kPortRange = "端口取值1-65535";
inline constexpr const char* kUserEmpty = "邮件账号不能为空";
inline constexpr const char* kPasswordEmpty = "邮件密码不能为空";
inline constexpr const char* kNameEmpty = "名称不能为空";
inline constexpr const char* kReceiverMissing = "收件人不存在";
inline constexpr const char* kChannelMissing = "Slack频道不存在";
inline constexpr const char* kTemplateTooLong = "模板不能超过4096字节";
inline constexpr const char* kTemplateInvalid = "模板解析失败";
inline constexpr const char* kOverdueInvalid = "无成功备份提醒取值：关闭、自动或1-8784小时";
inline constexpr const char* kTaskMissing = "任务不存在";
inline constexpr const char* kSaveFailed = "保存失败！";
inline constexpr const char* kDeleteFailed = "删除失败";

// Channel numbers, as tasks store them.
enum Channel : int { kMail = 1, kSlack = 2, kWebhook = 3 };

struct MailServerForm {
  std::string Host;
  int Port = 0;
  std::string User;
  std::string Password;  // empty keeps the stored one
};

// Everything the page shows. The mail password is never in it, only whether one is stored.
struct View {
  std::string MailHost;
  int MailPort = 0;
  std::string MailUser;
  bool MailHasPassword = false;
  std::vector<models::MailUser> Receivers;  // ids are what tasks list
  std::string SlackUrl;
  std::vector<models::Channel> Channels;    // ids are what tasks list
  std::string WebhookUrl;
  std::string MailTemplate;
  std::string SlackTemplate;
  std::string WebhookTemplate;
  std::string Overdue;  // "off", "auto" or hours
  struct TaskOverdue {
    int64_t TaskId = 0;
    std::string Rule;
  };
  std::vector<TaskOverdue> TaskOverdues;
};

struct TemplateVariable {
  const char* name;     // as written in a template
  const char* meaning;  // what it stands for, for the page
};
const std::vector<TemplateVariable>& TemplateVariables();

// A stored mail password that does not decrypt still counts as stored; the read never fails on it.
utils::Result<View> Load();

utils::Status SaveMailServer(const MailServerForm& form);
utils::Result<int64_t> AddReceiver(const std::string& name, const std::string& email);
utils::Status EditReceiver(int64_t id, const std::string& name, const std::string& email);
utils::Status DeleteReceiver(int64_t id);

// An empty address clears it.
utils::Status SaveSlackUrl(const std::string& url);
utils::Result<int64_t> AddChannel(const std::string& name);
utils::Status RenameChannel(int64_t id, const std::string& name);
utils::Status DeleteChannel(int64_t id);

// An empty address clears it.
utils::Status SaveWebhookUrl(const std::string& url);

// A template that does not parse is refused, so no run's message becomes the parse error.
utils::Status SaveTemplate(Channel channel, const std::string& text);
// The template filled from a sample run as the channel would send it.
std::string Preview(Channel channel, const std::string& text);

// Sends the sample run through the channel as configured now; the servers' answer, or why not.
utils::Result<std::string> SendTest(Channel channel);

// task_id 0: the global rule ("off", "auto" or hours); for a task, an empty rule removes its
// override.
utils::Status SaveOverdue(int64_t task_id, const std::string& rule);

// The checks on save, for the page and kelvarctl alike.
bool ValidMailAddress(const std::string& address);
bool ValidHttpUrl(const std::string& url);

}  // namespace routers::notifyset
