/*
 * Carries out the notify commands, which show and change how kelvarctl sends mail, Slack and
 * webhook messages and when it warns of overdue backups. One table holds each command's words,
 * arguments, help, options and handler, and both the help text and the dispatch read it. RunNotify
 * answers help first, then finds the command, parses the rest, checks the number of arguments and
 * opens the store, and calls the handler last. Handlers count on that order: they index their
 * words without checking and use the store as already open. They hold no state of their own;
 * settings go through mcservice::notifyset, and results leave through Io as text and an exit code.
 */
#include "kelvarctl/notify.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <istream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

#include "internal/base/utils/format.h"
#include "internal/operations/mcservice/notifyset.h"
#include "kelvarctl/args.h"
#include "kelvarctl/ctl.h"

namespace kelvarctl {
namespace {

namespace ns = mcservice::notifyset;
using Json = nlohmann::ordered_json;

// What a handler needs to answer: the caller's streams, held by reference and so valid just for
// the call, and whether JSON was asked for. Its methods print and return the exit code, so a
// handler can end with a single return.
struct Io {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  bool json;

  // For commands that were well formed but could not be carried out. The message is printed as it
  // comes; callers that want the "kelvarctl: " prefix put it in themselves.
  int Fail(const std::string& message) {
    err << message << "\n";
    return kExitFailed;
  }
  int Usage(const std::string& why) {
    err << "kelvarctl: " << why << " (kelvarctl notify --help shows the commands)\n";
    return kExitUsage;
  }
  // The text in what is printed on success alone; on failure the status message goes to err
  // instead.
  int Done(const utils::Status& st, const std::string& what) {
    if (!st.ok()) return Fail(st.message());
    out << what << "\n";
    return kExitOk;
  }
};

using Handler = int (*)(Io&, const Parsed&);

// One command. The args text is also data: ArgCount counts its spaces, so arguments are separated
// by exactly one space and alternatives are joined by "|" with none.
struct Verb {
  std::vector<std::string> words;  // after "notify"
  const char* args;                // positional arguments, for the help and their count
  const char* summary;
  std::vector<OptionSpec> options;
  Handler run;
};

const std::vector<OptionSpec> kMailOptions = {
    {"host", "HOST", "the SMTP server (port 465: TLS at once; others: STARTTLS when offered)"},
    {"port", "PORT", "its port, 1-65535"},
    {"user", "USER", "login name, also the sender address"},
    {"password", nullptr, "ask for the password on the terminal"},
    {"password-stdin", nullptr, "read the password from the first line of standard input"},
};

const std::vector<OptionSpec> kOverdueOptions = {
    {"task", "ID", "set the rule of one task instead of the global one (\"inherit\" drops its own)"},
};

utils::Result<ns::Channel> ChannelArg(const std::string& word) {
  if (word == "mail") return ns::kMail;
  if (word == "slack") return ns::kSlack;
  if (word == "webhook") return ns::kWebhook;
  return utils::Status::Error("the channel is mail, slack or webhook, not \"" + word + "\"");
}

// A missing word is handed on as empty text instead of being read past the end of the list. IDs
// start at 1, so 0 and negative numbers are refused.
utils::Result<int64_t> IdWord(const Parsed& p, size_t i) {
  return ParseInt(i < p.words().size() ? p.words()[i] : "", "ID", 1, INT64_MAX);
}

// Loads all the settings once and prints them as JSON or as text. For the mail password both forms
// tell just whether one is set.
int Show(Io& io, const Parsed&) {
  auto v = ns::Load();
  if (!v.ok()) return io.Fail(v.message());
  Json receivers = Json::array(), channels = Json::array(), overrides = Json::array();
  for (const auto& r : v->Receivers) receivers.push_back({{"id", r.Id}, {"name", r.Username}, {"email", r.Email}});
  for (const auto& c : v->Channels) channels.push_back({{"id", c.Id}, {"name", c.Name}});
  for (const auto& t : v->TaskOverdues) overrides.push_back({{"task", t.TaskId}, {"overdue", t.Rule}});
  // nlohmann::json turns a braced list into an object when each element is a pair starting with a
  // string, which is how the nested braces become objects here. The ordered_json type keeps the
  // keys in the order written.
  const Json j = {
      {"mail", {{"host", v->MailHost}, {"port", v->MailPort}, {"user", v->MailUser}, {"password_set", v->MailHasPassword},
                {"receivers", receivers}, {"template", v->MailTemplate}}},
      {"slack", {{"url", v->SlackUrl}, {"channels", channels}, {"template", v->SlackTemplate}}},
      {"webhook", {{"url", v->WebhookUrl}, {"template", v->WebhookTemplate}}},
      {"overdue", {{"default", v->Overdue}, {"tasks", overrides}}},
  };
  if (io.json) {
    // The replace handler puts a substitute character where stored text is not valid UTF-8; the
    // default handler would throw. The false before it leaves non-ASCII text unescaped.
    io.out << j.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    return kExitOk;
  }
  io.out << "mail server: " << (v->MailHost.empty() ? "(not set)" : v->MailHost + ":" + std::to_string(v->MailPort))
         << "  user: " << v->MailUser << "  password: " << (v->MailHasPassword ? "set" : "not set") << "\n";
  io.out << "mail receivers:\n";
  for (const auto& r : v->Receivers) io.out << "  " << r.Id << "  " << r.Username << "  <" << r.Email << ">\n";
  io.out << "slack url: " << v->SlackUrl << "\nslack channels:\n";
  for (const auto& c : v->Channels) io.out << "  " << c.Id << "  " << c.Name << "\n";
  io.out << "webhook url: " << v->WebhookUrl << "\n";
  io.out << "无成功备份提醒: " << v->Overdue << "\n";
  for (const auto& t : v->TaskOverdues) io.out << "  task " << t.TaskId << ": " << t.Rule << "\n";
  // The first element is spelled std::pair so that the list has a type to deduce; the other two
  // are converted to it.
  for (const auto& [name, text] : {std::pair{"mail", v->MailTemplate}, {"slack", v->SlackTemplate},
                                   {"webhook", v->WebhookTemplate}})
    io.out << name << " template:\n" << text << "\n";
  return kExitOk;
}

int MailSet(Io& io, const Parsed& p) {
  // The 0 is a placeholder for a missing --port and is not saved, because the next check refuses
  // the command without that option.
  auto port = p.Int("port", 0, 1, 65535);
  if (!port.ok()) return io.Usage(port.message());
  if (!p.Has("host") || !p.Has("port") || !p.Has("user")) return io.Usage("mail set needs --host, --port and --user");
  // The password is read after the other options have been checked, so an incomplete command does
  // not prompt for it.
  SecretSource secrets(io.in);
  auto password = secrets.Read(p, "password", "mail password");
  if (!password.ok()) return io.Usage(password.message());
  return io.Done(ns::SaveMailServer({p.Get("host"), static_cast<int>(*port), p.Get("user"), *password}), "保存成功！");
}

// RunNotify has matched the number of words with "NAME EMAIL" before calling, so both indexes
// exist. The new ID is printed because tasks refer to receivers by it.
int ReceiverAdd(Io& io, const Parsed& p) {
  auto id = ns::AddReceiver(p.words()[0], p.words()[1]);
  if (!id.ok()) return io.Fail(id.message());
  io.out << "receiver " << *id << " saved\n";
  return kExitOk;
}

// A malformed ID is a usage error and ends the command before the settings are touched; a failure
// reported by EditReceiver gives kExitFailed.
int ReceiverEdit(Io& io, const Parsed& p) {
  auto id = IdWord(p, 0);
  if (!id.ok()) return io.Usage(id.message());
  return io.Done(ns::EditReceiver(*id, p.words()[1], p.words()[2]), "receiver " + std::to_string(*id) + " saved");
}

int ReceiverDelete(Io& io, const Parsed& p) {
  auto id = IdWord(p, 0);
  if (!id.ok()) return io.Usage(id.message());
  return io.Done(ns::DeleteReceiver(*id), "receiver " + std::to_string(*id) + " deleted");
}

// An empty word still counts as the one argument, so notify slack set "" passes the count check
// and reaches SaveSlackUrl.
int SlackSet(Io& io, const Parsed& p) { return io.Done(ns::SaveSlackUrl(p.words()[0]), "保存成功！"); }

int ChannelAdd(Io& io, const Parsed& p) {
  auto id = ns::AddChannel(p.words()[0]);
  if (!id.ok()) return io.Fail(id.message());
  io.out << "channel " << *id << " saved\n";
  return kExitOk;
}

int ChannelRename(Io& io, const Parsed& p) {
  auto id = IdWord(p, 0);
  if (!id.ok()) return io.Usage(id.message());
  return io.Done(ns::RenameChannel(*id, p.words()[1]), "channel " + std::to_string(*id) + " saved");
}

int ChannelDelete(Io& io, const Parsed& p) {
  auto id = IdWord(p, 0);
  if (!id.ok()) return io.Usage(id.message());
  return io.Done(ns::DeleteChannel(*id), "channel " + std::to_string(*id) + " deleted");
}

int WebhookSet(Io& io, const Parsed& p) { return io.Done(ns::SaveWebhookUrl(p.words()[0]), "保存成功！"); }

int TemplateSet(Io& io, const Parsed& p) {
  auto channel = ChannelArg(p.words()[0]);
  if (!channel.ok()) return io.Usage(channel.message());
  const std::string& file = p.words()[1];
  // Binary mode passes the file's bytes on as they are, line endings included.
  std::ifstream f(file, std::ios::binary);
  std::ostringstream text;
  if (!f || !(text << f.rdbuf())) return io.Fail("kelvarctl: cannot read the template file " + file);
  return io.Done(ns::SaveTemplate(*channel, text.str()), "保存成功！");
}

int Test(Io& io, const Parsed& p) {
  auto channel = ChannelArg(p.words()[0]);
  if (!channel.ok()) return io.Usage(channel.message());
  auto answer = ns::SendTest(*channel);
  if (!answer.ok()) return io.Fail("发送失败: " + answer.message());
  io.out << "发送成功: " << *answer << "\n";
  return kExitOk;
}

// Task 0 stands for the global rule, and --task accepts IDs from 1, so the two cannot be confused.
// "overdue set 24" calls SaveOverdue(0, "24"), and "overdue set inherit --task 7" calls
// SaveOverdue(7, ""), the empty rule dropping the task's own. Other words go to SaveOverdue as
// typed, which has to judge them.
int OverdueSet(Io& io, const Parsed& p) {
  int64_t task = 0;
  if (p.Has("task")) {
    auto id = ParseInt(p.Get("task"), "--task", 1, INT64_MAX);
    if (!id.ok()) return io.Usage(id.message());
    task = *id;
  }
  std::string rule = p.words()[0];
  if (rule == "inherit") {
    if (task == 0) return io.Usage("inherit is for a task's own rule (--task ID)");
    rule.clear();
  }
  return io.Done(ns::SaveOverdue(task, rule), "保存成功！");
}

// The single table behind Match, the help and the argument count. To add a command, add a row; its
// args text must name as many arguments as the handler indexes.
const std::vector<Verb>& Verbs() {
  static const std::vector<Verb> kVerbs = {
      {{"show"}, "", "show the notification settings (whether a mail password is stored, never it)", {}, Show},
      {{"mail", "set"}, "", "set the mail server; no password option keeps the stored one", kMailOptions, MailSet},
      {{"mail", "receiver", "add"}, "NAME EMAIL", "add a mail receiver (its ID is what tasks list)", {}, ReceiverAdd},
      {{"mail", "receiver", "edit"}, "ID NAME EMAIL", "rename a mail receiver or change its address", {}, ReceiverEdit},
      {{"mail", "receiver", "delete"}, "ID", "delete a mail receiver", {}, ReceiverDelete},
      {{"slack", "set"}, "URL", "set the Slack incoming-webhook address (\"\" clears it)", {}, SlackSet},
      {{"slack", "channel", "add"}, "NAME", "add a Slack channel (its ID is what tasks list)", {}, ChannelAdd},
      {{"slack", "channel", "rename"}, "ID NAME", "rename a Slack channel", {}, ChannelRename},
      {{"slack", "channel", "delete"}, "ID", "delete a Slack channel", {}, ChannelDelete},
      {{"webhook", "set"}, "URL", "set the address the webhook POSTs to (\"\" clears it)", {}, WebhookSet},
      {{"template", "set"}, "mail|slack|webhook FILE", "set a channel's template from FILE", {}, TemplateSet},
      {{"test"}, "mail|slack|webhook", "send a test message to every receiver or channel; prints the server's answer",
       {}, Test},
      {{"overdue", "set"}, "HOURS|auto|off|inherit",
       "alert once when a backup task has had no successful run for HOURS (auto: two schedule intervals)",
       kOverdueOptions, OverdueSet},
  };
  return kVerbs;
}

// Arguments are the spaces plus one: "ID NAME EMAIL" has two spaces and gives 3,
// "mail|slack|webhook FILE" gives 2, and an empty text gives 0.
size_t ArgCount(const Verb& v) {
  const std::string a = v.args;
  if (a.empty()) return 0;
  return static_cast<size_t>(std::count(a.begin(), a.end(), ' ')) + 1;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

// The verb whose words start args; the longest wins.
const Verb* Match(const std::vector<std::string>& args) {
  const Verb* best = nullptr;
  for (const auto& v : Verbs()) {
    // The size test must come first, since std::equal with three iterators would read past the end
    // of a shorter args. {"mail", "receiver"} matches nothing, while {"mail", "receiver", "add",
    // "X", "Y"} matches the three-word command.
    if (v.words.size() > args.size() || !std::equal(v.words.begin(), v.words.end(), args.begin())) continue;
    // No command in the table is the beginning of another, so length decides nothing until such a
    // pair is added. The pointer leads into the static table and stays valid after the return.
    if (best == nullptr || v.words.size() > best->words.size()) best = &v;
  }
  return best;
}

}  // namespace

// Gives one command's help when the words name it, the list of commands when there are no words,
// and an empty string for unknown words, which RunNotify reports as an error. Words starting with
// "-" are dropped first, so --help may stand anywhere. Option values are not dropped, but they
// follow the command's words and so do not disturb the match.
std::string NotifyHelp(const std::vector<std::string>& words) {
  std::vector<std::string> plain;
  for (const auto& w : words)
    if (!w.starts_with("-")) plain.push_back(w);
  if (const Verb* v = plain.empty() ? nullptr : Match(plain); v != nullptr) {
    std::string out = "usage: kelvarctl notify " + Joined(v->words) + (*v->args ? std::string(" ") + v->args : "") +
                      "\n\n" + v->summary + "\n";
    if (!v->options.empty()) {
      out += "\noptions:\n";
      for (const auto& o : v->options) {
        std::string left = std::string("  --") + o.name + (o.value ? std::string(" ") + o.value : "");
        // Pads the left column to 30 characters, or adds two spaces when it is already that wide:
        // "  --port PORT" has 13 characters and gets 17 spaces.
        left += left.size() < 30 ? std::string(30 - left.size(), ' ') : "  ";
        out += left + o.help + "\n";
      }
    }
    return out;
  }
  if (!plain.empty()) return "";
  std::string out = "usage: kelvarctl notify COMMAND [ARGS] [OPTIONS]\n\ncommands:\n";
  for (const auto& v : Verbs()) {
    std::string left = "  " + Joined(v.words) + (*v.args ? std::string(" ") + v.args : "");
    left += left.size() < 40 ? std::string(40 - left.size(), ' ') : "  ";
    out += left + v.summary + "\n";
  }
  return out +
         "\nTemplates may use {{.TaskId}}, {{.TaskName}}, {{.Status}} and {{.Result}}.\n"
         "examples:\n"
         "  echo \"$MAILPASS\" | kelvarctl notify mail set --host smtp.example.com --port 465 --user bot@example.com "
         "--password-stdin\n"
         "  kelvarctl notify mail receiver add DBA dba@example.com\n"
         "  kelvarctl notify test mail\n"
         "  kelvarctl notify overdue set 24\n";
}

// The store is opened last before the handler runs, so help and usage errors work even where it
// cannot be opened.
int RunNotify(const std::vector<std::string>& args, const Globals& globals,
              const std::function<utils::Status()>& open_store, std::istream& in, std::ostream& out, std::ostream& err) {
  Io io{in, out, err, globals.json};
  if (std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; })) {
    const std::string text = NotifyHelp(args);
    if (text.empty()) return io.Usage("unknown command \"notify " + Joined(args) + "\"");
    out << text;
    return kExitOk;
  }
  const Verb* v = Match(args);
  if (v == nullptr) return io.Usage(args.empty() ? "missing command after \"notify\"" : "unknown command \"notify " + Joined(args) + "\"");
  // Parsing starts after the command's own words, so options have to follow them: "overdue set 24
  // --task 3" is understood, while "--task 3 overdue set 24" matches no command.
  auto parsed = Parsed::Parse(std::vector<std::string>(args.begin() + static_cast<long>(v->words.size()), args.end()), v->options);
  if (!parsed.ok()) return io.Usage(parsed.message());
  // The count must be exact, so extra words are refused as well as missing ones. Handlers rely on
  // this check when they index words().
  if (parsed->words().size() != ArgCount(*v))
    return io.Usage(utils::Sprintf("notify %s takes %s", Joined(v->words), *v->args ? v->args : "no arguments"));
  if (auto st = open_store(); !st.ok()) return io.Fail("kelvarctl: cannot open the store: " + st.message());
  return v->run(io, *parsed);
}

}  // namespace kelvarctl
