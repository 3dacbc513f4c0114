/*
 * Turns a finished run's message into mail, Slack posts or a webhook call. For each channel a
 * Ready... function loads the settings, refuses incomplete ones, renders the template and returns
 * the content with its deliveries as callables that have not run yet. A run's Send passes them to
 * Deliver, which retries and logs; SendTest calls each once and returns the answers or the first
 * error. Audience decides whether receivers are filtered by the task's ids.
 */
#include "internal/connections/notify/channels.h"

#include <functional>
#include <thread>

#include "internal/base/app/app.h"
#include "internal/base/logger/logger.h"
#include "internal/base/utils/format.h"
#include "internal/base/utils/utils.h"
#include "internal/clients/httpclient/httpclient.h"
#include "internal/connections/notify/smtp.h"
#include "internal/connections/notify/template.h"
#include "internal/store/settings.h"

namespace notify {
namespace {

// Who a message goes to: the receivers the run's task names, or (a test message) every one
// configured.
enum class Audience { kTask, kEveryone };

// A message made ready for its channel: the rendered content and one delivery per destination,
// each giving the server's answer.
using Delivery = std::function<utils::Result<std::string>()>;
struct Ready {
  std::string content;
  std::vector<Delivery> deliveries;
};

// Settings that stop a send are logged where they are found, and the error carries the same text.
utils::Status Refuse(const std::string& text) {
  logger::Errorf("%s", text);
  return utils::Status::Error(text);
}

utils::Status Unreadable(const char* what, const utils::Status& st) {
  logger::Error(what, st);
  return utils::Status::Error(std::string(what) + ": " + st.message());
}

// Up to kSendAttempts tries, a pause after each failure; the first two failures are logged as
// "<tag>#发送消息失败#<error>#消息内容-<content>", the last one is not.
bool WithRetries(const char* tag, const std::string& content, std::chrono::milliseconds pause,
                 const Delivery& attempt) {
  // The pause follows the last failure as well, so three failed attempts at 2000 ms hold the
  // caller for 6 seconds plus the time of the attempts themselves.
  for (int i = 1; i <= kSendAttempts; ++i) {
    const auto answer = attempt();
    if (answer.ok()) return true;
    if (i < kSendAttempts) logger::Errorf("%s#发送消息失败#%s#消息内容-%s", tag, answer.message(), content);
    std::this_thread::sleep_for(pause);
  }
  return false;
}

// A test shows the status with the body; the log of a run has always carried the body alone.
Delivery PostJson(const std::string& url, const std::string& body, Audience who) {
  // url and body are captured by value because the delivery runs after the caller's strings may be
  // gone.
  return [url, body, who]() -> utils::Result<std::string> {
    const httpclient::ResponseWrapper resp = httpclient::PostJson(url, body, kPostTimeoutSeconds);
    // StatusCode 0 means no HTTP answer came; the body then holds the client's error text and gets
    // no "HTTP 0" prefix.
    const std::string answer = resp.StatusCode == 0 ? resp.Body : utils::Sprintf("HTTP %d: %s", resp.StatusCode, resp.Body);
    // Only 200 counts as success: in a run, a 204 would be retried like a 500.
    if (resp.StatusCode == 200) return answer;
    return utils::Status::Error(who == Audience::kEveryone ? answer : resp.Body);
  };
}

// Mail bodies are HTML, where only <br> breaks a line.
std::string LineBreaksToBr(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // A carriage return is kept, so "\r\n" becomes "\r<br>".
    if (c == '\n') out += "<br>";
    else out += c;
  }
  return out;
}

// Mail is HTML and keeps the template's escaping; Slack and webhooks take the text back out of
// it. A webhook's name and output stand inside JSON strings of its template.
std::string Render(int64_t type, const std::string& tpl, Message& msg) {
  if (type == kWebhookChannel) {
    // Escaped before the template is filled, so that the template's own quotes stay JSON syntax.
    // This changes msg in place: rendering the same message twice for a webhook would escape it
    // twice, a"b becoming a\"b and then a\\\"b.
    msg["name"] = EscapeJsonString(Field(msg, "name"));
    msg["output"] = EscapeJsonString(Field(msg, "output"));
  }
  const std::string text = parseNotifyTemplate(tpl, msg);
  // An output of a<b is a&lt;b in the filled template and a<b again here; entities written in the
  // template itself are decoded too, &copy; to ©.
  return type == kMailChannel ? text : UnescapeHtml(text);
}

bool Selected(const std::vector<std::string>& ids, int64_t id, Audience who) {
  return who == Audience::kEveryone || utils::InStringSlice(ids, std::to_string(id));
}

utils::Result<Ready> ReadyMail(Message& msg, Audience who) {
  models::Mail mail;
  if (auto st = models::Setting::MailSettings(&mail); !st.ok()) return Unreadable("#mail#从数据库获取mail配置失败", st);
  logger::Debugf("#mail#配置#host:%s port:%d user:%s password:****** receivers:%d template:%d bytes", mail.Host,
                 mail.Port, mail.User, mail.MailUsers.size(), mail.Template.size());
  // The checks stop at the first missing value, so only one refusal is logged per message.
  if (mail.Host.empty()) return Refuse("#mail#Host为空");
  if (mail.Port == 0) return Refuse("#mail#Port为空");
  if (mail.User.empty()) return Refuse("#mail#User为空");
  if (mail.Password.empty()) return Refuse("#mail#Password为空");

  const std::string content = Render(kMailChannel, mail.Template, msg);
  msg["content"] = content;
  const std::vector<std::string> ids = ReceiverIds(msg);
  MailMessage out{mail.User, {}, kMailSubject, LineBreaksToBr(content)};
  for (const auto& user : mail.MailUsers)
    if (Selected(ids, user.Id, who)) out.to.push_back(user.Email);
  if (out.to.empty()) return Refuse("#mail#收件人为空#" + Field(msg, "task_receiver_id"));

  const SmtpServer server{mail.Host, mail.Port, mail.User, mail.Password, app::GetSetting().TrustedCAFile};
  Delivery send = [server, out]() -> utils::Result<std::string> {
    std::string reply;
    if (auto st = SendMail(server, out, &reply); !st.ok()) return st;
    return reply;
  };
  // One delivery covers all receivers, so a retry addresses them all again. content still has
  // plain line breaks; only the mail body has <br>.
  return Ready{content, {std::move(send)}};
}

utils::Result<Ready> ReadySlack(Message& msg, Audience who) {
  auto slack = models::Setting::Slack();
  if (!slack.ok()) return Unreadable("#slack#从数据库获取slack配置失败", slack.status());
  if (slack->Url.empty()) return Refuse("#slack#webhook-url为空");
  if (slack->Channels.empty()) return Refuse("#slack#channels配置为空");

  std::string all;
  for (const auto& ch : slack->Channels) all += utils::Sprintf(" %d:%s", ch.Id, ch.Name);
  logger::Debugf("#slack#配置#channels:%s template:%d bytes", all, slack->Template.size());
  const std::vector<std::string> ids = ReceiverIds(msg);
  std::vector<std::string> active;
  for (const auto& ch : slack->Channels)
    if (Selected(ids, ch.Id, who)) active.push_back(ch.Name);
  std::string names;
  for (const auto& n : active) names += " " + n;
  logger::Debugf("#slack#发送频道#%s", names);

  Ready ready{Render(kSlackChannel, slack->Template, msg), {}};
  msg["content"] = ready.content;
  // Each channel gets its own delivery and so its own retries. With no channel selected the list
  // stays empty and the run ends without a request or an error, unlike mail, which refuses.
  for (const auto& channel : active) ready.deliveries.push_back(PostJson(slack->Url, SlackPayload(ready.content, channel), who));
  return ready;
}

// The task's receiver ids are not read here; who only sets the form of a failure's text.
utils::Result<Ready> ReadyWebHook(Message& msg, Audience who) {
  auto hook = models::Setting::Webhook();
  if (!hook.ok()) return Unreadable("#webHook#从数据库获取webHook配置失败", hook.status());
  if (hook->Url.empty()) return Refuse("#webHook#webhook-url为空");
  logger::Debugf("#webHook#配置#template:%d bytes", hook->Template.size());

  Ready ready{Render(kWebhookChannel, hook->Template, msg), {}};
  msg["content"] = ready.content;
  ready.deliveries.push_back(PostJson(hook->Url, ready.content, who));
  return ready;
}

void Deliver(const char* tag, const utils::Result<Ready>& ready, std::chrono::milliseconds pause) {
  if (!ready.ok()) return;  // logged where it was found
  // The returned bool is ignored: a delivery that failed every attempt does not keep the next one
  // from being tried.
  for (const auto& d : ready->deliveries) WithRetries(tag, ready->content, pause, d);
}

}  // namespace

std::string SlackPayload(const std::string& content, const std::string& channel) {
  // JSON escaping runs first and the entities second, which leaves the added backslashes alone: a
  // quoted "<" becomes \"&lt;\". The channel name gets the JSON escaping only.
  const std::string text = utils::ReplaceStrings(EscapeJsonString(content), {"&", "<", ">"}, {"&amp;", "&lt;", "&gt;"});
  return utils::Sprintf(R"({"text":"%s","username":"%s", "channel":"%s"})", text, kSlackUsername,
                        EscapeJsonString(channel));
}

std::vector<std::string> ReceiverIds(const Message& msg) { return utils::Split(Field(msg, "task_receiver_id"), ','); }

void Mail::Send(Message msg, std::chrono::milliseconds retry_pause) {
  Deliver("mail", ReadyMail(msg, Audience::kTask), retry_pause);
}

void Slack::Send(Message msg, std::chrono::milliseconds retry_pause) {
  Deliver("slack", ReadySlack(msg, Audience::kTask), retry_pause);
}

void WebHook::Send(Message msg, std::chrono::milliseconds retry_pause) {
  Deliver("webHook", ReadyWebHook(msg, Audience::kTask), retry_pause);
}

Message SampleRun() {
  return {{"task_type", int64_t{0}},
          {"task_receiver_id", std::string()},
          {"task_id", int64_t{0}},
          {"name", std::string(kSampleTaskName)},
          {"status", std::string("成功")},
          {"output", std::string(kSampleOutput)}};
}

// Reads no settings and sends nothing: the template comes from the caller, so it need not be
// stored.
std::string Preview(int64_t type, const std::string& tpl) {
  Message msg = SampleRun();
  return Render(type, tpl, msg);
}

utils::Result<std::string> SendTest(int64_t type) {
  Message msg = SampleRun();
  msg["task_type"] = type;
  // Starts as an error, which is what a type outside the cases returns.
  utils::Result<Ready> ready = utils::Status::Error(utils::Sprintf("unknown channel %d", type));
  switch (type) {
    case kMailChannel: ready = ReadyMail(msg, Audience::kEveryone); break;
    case kSlackChannel: ready = ReadySlack(msg, Audience::kEveryone); break;
    case kWebhookChannel: ready = ReadyWebHook(msg, Audience::kEveryone); break;
    default: break;
  }
  if (!ready.ok()) return ready.status();
  std::string answers;
  for (const auto& d : ready->deliveries) {
    auto answer = d();
    // The first failure ends the test: later deliveries are not made and answers already collected
    // are dropped.
    if (!answer.ok()) return answer.status();
    answers += (answers.empty() ? "" : "\n") + *answer;
  }
  return answers;
}

}  // namespace notify
