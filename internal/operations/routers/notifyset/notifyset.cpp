/*
 * Reads and writes the notification settings as rows told apart by a code and a key. Input is
 * trimmed where blanks don't matter, checked, and only then written; edits and deletes first
 * confirm that the id belongs to the right kind of row. Saving a mail server, Slack address or
 * webhook address also makes sure that channel has a template. Load gathers all of it, with the
 * overdue rules, into one View. Store failures are mostly logged through routes::Fail and answered
 * with a fixed message.
 */
#include "internal/operations/routers/notifyset/notifyset.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "internal/base/logger/logger.h"
#include "internal/base/utils/utils.h"
#include "internal/connections/notify/channels.h"
#include "internal/connections/notify/template.h"
#include "internal/operations/routers/routes/routes.h"
#include "internal/store/migration.h"
#include "internal/store/overdue.h"
#include "internal/store/task.h"

namespace routers::notifyset {
namespace {

constexpr const char* kSubject = "notify";
constexpr size_t kMaxValue = 4096;
constexpr size_t kMaxName = 64;

const char* CodeOf(Channel channel) {
  switch (channel) {
    case kMail: return "mail";
    case kSlack: return "slack";
    case kWebhook: return "webhook";
  }
  return "";
}

std::string Trimmed(const std::string& s) { return std::string(utils::TrimSpace(s)); }

// The cast matters where char is signed: the bytes of a Chinese name would be negative there,
// count as below 0x20 and get the name refused.
bool HasControl(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The limit counts bytes, not characters: 21 Chinese characters of three bytes each make 63 and
// pass, 22 make 66 and are refused. An overlong name or one with control characters gets the same
// message as an empty one.
utils::Status CheckName(const std::string& name) {
  if (name.empty() || name.size() > kMaxName || HasControl(name)) return utils::Status::Error(kNameEmpty);
  return utils::Status::Ok();
}

// The id inside the JSON stays 0, since a receiver's id is that of its row; Load takes it from
// there. The ordered type keeps the fields in the order they are set here.
std::string ReceiverJson(const std::string& name, const std::string& email) {
  nlohmann::ordered_json j;
  j["id"] = 0;
  j["username"] = name;
  j["email"] = email;
  return j.dump();
}

// The row of that id when it is a "mail"/"user" row, or a Slack channel row.
utils::Result<models::Setting> RowOf(int64_t id, bool receiver) {
  models::Setting row;
  auto found = models::Setting::Find(id, &row);
  if (!found.ok()) return routes::Fail(kSaveFailed, kSubject, "读取", found.message());
  const bool is_receiver = row.Code == "mail" && row.Key == "user";
  // AddChannel writes the key "channel", but a Slack row with another key also counts as a channel
  // unless it is the address or the template.
  const bool is_channel = row.Code == "slack" && row.Key != "url" && row.Key != "template";
  // A row of the wrong kind is answered like a missing one. Receivers and channels share one table
  // and one id sequence of rows, so without this a channel's id given to DeleteReceiver would
  // delete the channel.
  if (!*found || (receiver ? !is_receiver : !is_channel)) return utils::Status::Error(receiver ? kReceiverMissing : kChannelMissing);
  return row;
}

utils::Status Saved(const utils::Status& st, const char* step) {
  return st.ok() ? st : routes::Fail(kSaveFailed, kSubject, step, st.message());
}

// A store installed fresh has no template rows (only the upgrade stores them), and an empty
// template sends empty messages: a channel being configured gets the standard one first.
utils::Status EnsureTemplate(Channel channel) {
  // Only the presence of a template row is tested, so a template already stored is left as it is.
  auto rows = models::Setting::Rows(CodeOf(channel));
  if (!rows.ok()) return rows.status();
  for (const auto& r : *rows)
    if (r.Key == "template") return utils::Status::Ok();
  return models::Setting::Put(CodeOf(channel), "template", channel == kWebhook ? models::kJsonTemplate : models::kPlainTemplate);
}

// The channel's setting, then its template when it has none.
utils::Status SavedWithTemplate(Channel channel, const utils::Status& st, const char* step) {
  // When the setting itself could not be written, that failure is reported and no template is
  // added.
  if (!st.ok()) return Saved(st, step);
  return Saved(EnsureTemplate(channel), "模板");
}

// Empty passes because saving an empty address is how a channel's address is cleared.
utils::Status CheckUrl(const std::string& url) {
  if (!url.empty() && !ValidHttpUrl(url)) return utils::Status::Error(kUrlInvalid);
  return utils::Status::Ok();
}

}  // namespace

bool ValidMailAddress(const std::string& address) {
  // Splitting at the last @ leaves an earlier one in the local part, where the forbidden set
  // catches it: "a@b@c" gives "a@b" and "c" and is refused.
  const size_t at = address.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 >= address.size() || address.size() > 254) return false;
  const std::string local = address.substr(0, at);
  const std::string domain = address.substr(at + 1);
  constexpr std::string_view kForbidden = " \t\"(),:;<>@[\\]";
  // Control characters are looked for in the whole address, since a line break in it could begin a
  // new header line in a mail.
  if (HasControl(address) || local.find_first_of(kForbidden) != std::string::npos) return false;
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string::npos) return false;
  // Two dots in a row give an empty label, so "example..test" fails here. A domain without a dot
  // is a single label and passes, as in "x@localhost".
  for (const auto& label : utils::Split(domain, '.')) {
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    // Bytes from 0x80 up are let through so that domains written in other scripts, such as 例子.中国,
    // are accepted.
    for (unsigned char c : label)
      if (!(std::isalnum(c) || c == '-' || c >= 0x80)) return false;
  }
  return true;
}

bool ValidHttpUrl(const std::string& url) {
  if (HasControl(url) || url.find(' ') != std::string::npos) return false;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  // With no flags set curl does not guess a missing scheme, so "hooks.slack.com/x" fails here
  // instead of being read as http.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  char* host = nullptr;
  // Both pointers start as null and are read only while ok holds, because a failed first call
  // skips the second. The strings belong to this function and are freed on either outcome.
  bool ok = curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
  ok = ok && (std::string(scheme) == "http" || std::string(scheme) == "https") && *host != '\0';
  curl_free(scheme);
  curl_free(host);
  return ok && (url.starts_with("http://") || url.starts_with("https://"));
}

const std::vector<TemplateVariable>& TemplateVariables() {
  static const std::vector<TemplateVariable> kVars = {
      {"{{.TaskId}}", "任务ID"},
      {"{{.TaskName}}", "任务名称"},
      {"{{.Status}}", "状态（成功/失败）"},
      {"{{.Result}}", "执行结果（输出或错误）"},
  };
  return kVars;
}

utils::Result<View> Load() {
  View v;
  auto rows = models::Setting::Rows("mail");
  if (!rows.ok()) return routes::Fail(routes::kOperationFailed, kSubject, "读取", rows.message());
  // The server row is read here without opening the password: the page only says whether one is stored.
  for (const auto& r : *rows) {
    if (r.Key == "server") {
      // Parsing without exceptions turns broken JSON into a value that is not an object. The
      // server fields then keep their defaults and the page still loads.
      const auto j = nlohmann::json::parse(r.Value, nullptr, false);
      if (!j.is_object()) continue;
      v.MailHost = j.value("host", std::string());
      // A port that is absent or not an integer shows as 0, which SaveMailServer would refuse.
      v.MailPort = j.contains("port") && j["port"].is_number_integer() ? j["port"].get<int>() : 0;
      v.MailUser = j.value("user", std::string());
      v.MailHasPassword = j.contains("password") && j["password"].is_string() && !j["password"].get<std::string>().empty();
    } else if (r.Key == "template") {
      v.MailTemplate = r.Value;
    } else if (r.Key == "user") {
      // A receiver whose JSON can't be read is still listed, with its row id and blank fields, so
      // it can be edited or deleted from the page.
      const auto j = nlohmann::json::parse(r.Value, nullptr, false);
      models::MailUser u;
      u.Id = r.Id;
      if (j.is_object()) {
        u.Username = j.value("username", std::string());
        u.Email = j.value("email", std::string());
      }
      v.Receivers.push_back(std::move(u));
    }
  }
  auto slack = models::Setting::Slack();
  if (!slack.ok()) return routes::Fail(routes::kOperationFailed, kSubject, "读取", slack.message());
  v.SlackUrl = slack->Url;
  v.Channels = slack->Channels;
  v.SlackTemplate = slack->Template;
  auto hook = models::Setting::Webhook();
  if (!hook.ok()) return routes::Fail(routes::kOperationFailed, kSubject, "读取", hook.message());
  v.WebhookUrl = hook->Url;
  v.WebhookTemplate = hook->Template;
  // A channel without a template yet gets the standard one on its first save; show that one.
  for (auto [tpl, standard] : {std::pair{&v.MailTemplate, models::kPlainTemplate},
                               std::pair{&v.SlackTemplate, models::kPlainTemplate},
                               std::pair{&v.WebhookTemplate, models::kJsonTemplate}}) {
    // This fills only the view; nothing is written to the store by loading the page.
    if (tpl->empty()) *tpl = standard;
  }
  auto overdue = models::ReadOverdueSettings();
  if (!overdue.ok()) return routes::Fail(routes::kOperationFailed, kSubject, "读取", overdue.message());
  v.Overdue = models::OverdueRuleText(overdue->global);
  for (const auto& [id, rule] : overdue->tasks) v.TaskOverdues.push_back({id, models::OverdueRuleText(rule)});
  return v;
}

utils::Status SaveMailServer(const MailServerForm& form) {
  const std::string host = Trimmed(form.Host);
  const std::string user = Trimmed(form.User);
  if (host.empty() || HasControl(host) || host.find(' ') != std::string::npos) return utils::Status::Error(kHostEmpty);
  if (form.Port < 1 || form.Port > 65535) return utils::Status::Error(kPortRange);
  if (user.empty() || HasControl(user)) return utils::Status::Error(kUserEmpty);
  // An empty password is acceptable only when there is one to keep. Load reads the other settings
  // as well, so a failure in any of those reads also stops this save.
  if (form.Password.empty()) {
    auto v = Load();
    if (!v.ok()) return v.status();
    if (!v->MailHasPassword) return utils::Status::Error(kPasswordEmpty);
  }
  // The server row is written while the arguments are evaluated, so the template step comes after
  // it and only if it succeeded.
  return SavedWithTemplate(kMail, models::Setting::UpdateMailServer(host, form.Port, user, form.Password), "邮件服务器");
}

utils::Result<int64_t> AddReceiver(const std::string& name, const std::string& email) {
  const std::string n = Trimmed(name), e = Trimmed(email);
  MORVIK_RETURN_IF_ERROR(CheckName(n));
  if (!ValidMailAddress(e)) return utils::Status::Error(kMailAddressInvalid);
  models::Setting row;
  row.Code = "mail";
  row.Key = "user";
  row.Value = ReceiverJson(n, e);
  auto id = row.Create();
  if (!id.ok()) return routes::Fail(kSaveFailed, kSubject, "收件人", id.message());
  return id;
}

// The input is checked before the row is looked up, so a bad address is reported even for an id
// that doesn't exist. The row's whole value is then replaced and its id stays the same, which
// keeps tasks that list the receiver pointing at it.
utils::Status EditReceiver(int64_t id, const std::string& name, const std::string& email) {
  const std::string n = Trimmed(name), e = Trimmed(email);
  MORVIK_RETURN_IF_ERROR(CheckName(n));
  if (!ValidMailAddress(e)) return utils::Status::Error(kMailAddressInvalid);
  auto row = RowOf(id, true);
  if (!row.ok()) return row.status();
  return Saved(models::Setting::UpdateValue(id, ReceiverJson(n, e)), "收件人");
}

utils::Status DeleteReceiver(int64_t id) {
  auto row = RowOf(id, true);
  if (!row.ok()) return row.status();
  auto st = models::Setting::Delete(id);
  return st.ok() ? st : routes::Fail(kDeleteFailed, kSubject, "删除收件人", st.message());
}

utils::Status SaveSlackUrl(const std::string& url) {
  const std::string u = Trimmed(url);
  MORVIK_RETURN_IF_ERROR(CheckUrl(u));
  return SavedWithTemplate(kSlack, models::Setting::Put("slack", "url", u), "Slack地址");
}

utils::Result<int64_t> AddChannel(const std::string& name) {
  const std::string n = Trimmed(name);
  MORVIK_RETURN_IF_ERROR(CheckName(n));
  models::Setting row;
  row.Code = "slack";
  row.Key = "channel";
  row.Value = n;
  auto id = row.Create();
  if (!id.ok()) return routes::Fail(kSaveFailed, kSubject, "Slack频道", id.message());
  return id;
}

utils::Status RenameChannel(int64_t id, const std::string& name) {
  const std::string n = Trimmed(name);
  MORVIK_RETURN_IF_ERROR(CheckName(n));
  // The value of a channel row is the bare name, so the wrong row here would lose its JSON or its
  // address.
  auto row = RowOf(id, false);
  if (!row.ok()) return row.status();
  return Saved(models::Setting::UpdateValue(id, n), "Slack频道");
}

utils::Status DeleteChannel(int64_t id) {
  auto row = RowOf(id, false);
  if (!row.ok()) return row.status();
  auto st = models::Setting::Delete(id);
  return st.ok() ? st : routes::Fail(kDeleteFailed, kSubject, "删除Slack频道", st.message());
}

utils::Status SaveWebhookUrl(const std::string& url) {
  const std::string u = Trimmed(url);
  MORVIK_RETURN_IF_ERROR(CheckUrl(u));
  return SavedWithTemplate(kWebhook, models::Setting::Put("webhook", "url", u), "webhook地址");
}

utils::Status SaveTemplate(Channel channel, const std::string& text) {
  // The text is stored untrimmed, as blanks and line breaks are part of the message. The limit is
  // in bytes, and exactly 4096 is still accepted.
  if (text.size() > kMaxValue) return utils::Status::Error(kTemplateTooLong);
  if (!notify::CheckTemplate(text).ok()) return utils::Status::Invalid(kTemplateInvalid);
  return Saved(models::Setting::Put(CodeOf(channel), "template", text), "模板");
}

std::string Preview(Channel channel, const std::string& text) { return notify::Preview(channel, text); }

utils::Result<std::string> SendTest(Channel channel) {
  auto answer = notify::SendTest(channel);
  // Success logs just the channel's code and failure adds the reason; the caller gets the answer
  // unchanged either way.
  if (answer.ok()) logger::Infof("#notify#测试消息已发送#%s", CodeOf(channel));
  else logger::Errorf("#notify#测试消息发送失败#%s#%s", CodeOf(channel), answer.message());
  return answer;
}

utils::Status SaveOverdue(int64_t task_id, const std::string& rule) {
  const std::string r = Trimmed(rule);
  if (task_id > 0) {
    // The id is compared as well as the status, so a lookup that returns another or a blank record
    // counts as a missing task. Removing an override needs an existing task too.
    auto task = models::Task::Detail(task_id);
    if (!task.ok() || task->Id != task_id) return utils::Status::Error(kTaskMissing);
  }
  // An empty rule skips the parser only for a task: with task 7 and "" it goes on to
  // WriteOverdueRule, which drops the override. For task_id 0 an empty rule has to pass the parser
  // like any other text.
  if (!(task_id > 0 && r.empty()) && !models::ParseOverdueRule(r).ok()) return utils::Status::Error(kOverdueInvalid);
  return Saved(models::WriteOverdueRule(task_id, r), "无成功备份提醒");
}

}  // namespace routers::notifyset
