/*
 * Sends one message by mail, to Slack or to a webhook, working through the same steps: load
 * settings, give up with a log line if a required one is empty, render the template, deliver
 * through WithRetries. Mail and Slack pick their targets by the ids in the message, while the
 * webhook has a single target. Rendering escapes field values for HTML; mail keeps that form,
 * whereas Slack and the webhook undo it before applying their own. A Send blocks its thread during
 * delivery and the pauses between attempts.
 */
#include "internal/modules/notify/channels.h"

#include <functional>
#include <thread>

#include "internal/models/settings.h"
#include "internal/modules/app/app.h"
#include "internal/modules/httpclient/httpclient.h"
#include "internal/modules/logger/logger.h"
#include "internal/modules/notify/smtp.h"
#include "internal/modules/notify/template.h"
#include "internal/modules/utils/format.h"
#include "internal/modules/utils/utils.h"

namespace notify {
namespace {

// Up to kSendAttempts tries, a pause after each failure; the first two failures are logged as
// "<tag>#发送消息失败#<error>#消息内容-<content>", the last one is not.
bool WithRetries(const char* tag, const std::string& content, std::chrono::milliseconds pause,
                 const std::function<utils::Status()>& attempt) {
  for (int i = 1; i <= kSendAttempts; ++i) {
    const utils::Status st = attempt();
    if (st.ok()) return true;
    if (i < kSendAttempts) logger::Errorf("%s#发送消息失败#%s#消息内容-%s", tag, st.message(), content);
    // Runs after the last failure as well: three failed attempts with the default pause hold the
    // caller for at least six seconds.
    std::this_thread::sleep_for(pause);
  }
  return false;
}

utils::Status PostJson(const std::string& url, const std::string& body) {
  const httpclient::ResponseWrapper resp = httpclient::PostJson(url, body, kPostTimeoutSeconds);
  // Any status other than 200 counts as a failure and is tried again; the response body becomes
  // the error text in the log.
  if (resp.StatusCode == 200) return utils::Status::Ok();
  return utils::Status::Error(resp.Body);
}

// Mail bodies are HTML, where only <br> breaks a line.
std::string LineBreaksToBr(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') out += "<br>";
    else out += c;
  }
  return out;
}

// Receiver ids arrive as text, so the numeric id is compared in decimal form.
bool Selected(const std::vector<std::string>& ids, int64_t id) { return utils::InStringSlice(ids, std::to_string(id)); }

}  // namespace

std::string SlackPayload(const std::string& content, const std::string& channel) {
  // JSON escaping comes first and leaves these three characters alone, and the entities need no
  // JSON escaping themselves. With "&" first in the list, the ampersands of new entities are not
  // escaped again. For example, a<b & "c" becomes a&lt;b &amp; \"c\".
  const std::string text = utils::ReplaceStrings(EscapeJsonString(content), {"&", "<", ">"}, {"&amp;", "&lt;", "&gt;"});
  return utils::Sprintf(R"({"text":"%s","username":"%s", "channel":"%s"})", text, kSlackUsername,
                        EscapeJsonString(channel));
}

std::vector<std::string> ReceiverIds(const Message& msg) { return utils::Split(Field(msg, "task_receiver_id"), ','); }

void Mail::Send(Message msg, std::chrono::milliseconds retry_pause) {
  models::Mail mail;
  if (auto st = models::Setting::MailSettings(&mail); !st.ok()) {
    logger::Error("#mail#从数据库获取mail配置失败", st);
    return;
  }
  // The password is masked and the template is given by size, which keeps both out of the log.
  logger::Debugf("#mail#配置#host:%s port:%d user:%s password:****** receivers:%d template:%d bytes", mail.Host,
                 mail.Port, mail.User, mail.MailUsers.size(), mail.Template.size());
  if (mail.Host.empty()) return logger::Errorf("#mail#Host为空");
  if (mail.Port == 0) return logger::Errorf("#mail#Port为空");
  if (mail.User.empty()) return logger::Errorf("#mail#User为空");
  if (mail.Password.empty()) return logger::Errorf("#mail#Password为空");

  const std::string content = parseNotifyTemplate(mail.Template, msg);
  msg["content"] = content;
  const std::vector<std::string> ids = ReceiverIds(msg);
  // The login name doubles as the sender address. Line breaks are converted in the body alone;
  // content keeps its plain form for the log.
  MailMessage out{mail.User, {}, kMailSubject, LineBreaksToBr(content)};
  for (const auto& user : mail.MailUsers)
    if (Selected(ids, user.Id)) out.to.push_back(user.Email);
  // SendMail refuses an empty receiver list, so going on would just spend all attempts and pauses.
  if (out.to.empty()) return logger::Errorf("#mail#收件人为空#%s", Field(msg, "task_receiver_id"));

  const SmtpServer server{mail.Host, mail.Port, mail.User, mail.Password, app::GetSetting().TrustedCAFile};
  // All receivers share one SendMail call, so a retry addresses the whole list again.
  if (WithRetries("mail", content, retry_pause, [&] { return SendMail(server, out); }))
    logger::Debugf("#mail#已发送#%s", Field(msg, "name"));
}

void Slack::Send(Message msg, std::chrono::milliseconds retry_pause) {
  auto slack = models::Setting::Slack();
  if (!slack.ok()) {
    logger::Error("#slack#从数据库获取slack配置失败", slack.status());
    return;
  }
  if (slack->Url.empty()) return logger::Errorf("#slack#webhook-url为空");
  if (slack->Channels.empty()) return logger::Errorf("#slack#channels配置为空");

  std::string all;
  for (const auto& ch : slack->Channels) all += utils::Sprintf(" %d:%s", ch.Id, ch.Name);
  logger::Debugf("#slack#配置#channels:%s template:%d bytes", all, slack->Template.size());
  const std::vector<std::string> ids = ReceiverIds(msg);
  std::vector<std::string> active;
  for (const auto& ch : slack->Channels)
    if (Selected(ids, ch.Id)) active.push_back(ch.Name);
  std::string names;
  for (const auto& n : active) names += " " + n;
  logger::Debugf("#slack#发送频道#%s", names);

  // Rendering turns a value a<b into a&lt;b. Without undoing that, SlackPayload would escape the
  // ampersand again and the reader would see the entity instead of "<".
  const std::string content = UnescapeHtml(parseNotifyTemplate(slack->Template, msg));
  msg["content"] = content;
  for (const auto& channel : active) {
    const std::string payload = SlackPayload(content, channel);
    // Each channel has its own attempts, and the ignored result lets the next channel be served
    // after a failure.
    WithRetries("slack", content, retry_pause, [&] { return PostJson(slack->Url, payload); });
  }
}

void WebHook::Send(Message msg, std::chrono::milliseconds retry_pause) {
  auto hook = models::Setting::Webhook();
  if (!hook.ok()) {
    logger::Error("#webHook#从数据库获取webHook配置失败", hook.status());
    return;
  }
  if (hook->Url.empty()) return logger::Errorf("#webHook#webhook-url为空");
  logger::Debugf("#webHook#配置#template:%d bytes", hook->Template.size());

  // The values stand inside JSON strings of the template.
  msg["name"] = EscapeJsonString(Field(msg, "name"));
  msg["output"] = EscapeJsonString(Field(msg, "output"));
  const std::string content = UnescapeHtml(parseNotifyTemplate(hook->Template, msg));
  msg["content"] = content;
  WithRetries("webHook", content, retry_pause, [&] { return PostJson(hook->Url, content); });
}

}  // namespace notify
