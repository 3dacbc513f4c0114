#include "kelvarctl/console.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <limits>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

#include "internal/models/bakdata.h"
#include "internal/models/migration.h"
#include "internal/models/store.h"
#include "internal/modules/app/app.h"
#include "internal/modules/ctlchan/client.h"
#include "internal/modules/setting/setting.h"
#include "internal/modules/utils/format.h"
#include "internal/modules/utils/utils.h"
#include "internal/routers/install/install.h"
#include "kelvarconsole/mcservice/destpages.h"
#include "kelvarconsole/mcservice/engine.h"
#include "kelvarconsole/mcservice/hello.h"
#include "kelvarconsole/mcservice/hosteditor.h"
#include "kelvarconsole/mcservice/nodes.h"
#include "kelvarconsole/mcservice/retention.h"
#include "kelvarconsole/mcservice/taskchecks.h"
#include "kelvarconsole/mcservice/storepage.h"
#include "kelvarctl/args.h"
#include "kelvarctl/ctl.h"
#include "kelvarctl/notify.h"
#include "kelvarctl/retention.h"
#include "kelvarctl/schedule.h"

namespace kelvarctl {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// ---- codes: the names kelvarctl takes and shows for the stored numbers ----

struct Code {
  const char* name;
  int value;
};
using Codes = std::vector<Code>;

const Codes kDbTypes = {{"sqlserver", 1}, {"mysql", 2}, {"oracle", 3}, {"postgresql", 4}};
const Codes kConnectModes = {{"local", 1}, {"remote", 2}};
const Codes kAuthModes = {{"windows", 1}, {"login", 2}};
const Codes kFtpConnect = {{"plain", 1}, {"implicit", 2}, {"explicit", 3}};
const Codes kFtpModes = {{"passive", 0}, {"active", 1}};
const Codes kYesNo = {{"no", 0}, {"yes", 1}};
const Codes kLinkKinds = {{"share", 1}, {"ftp", 2}, {"qiniu", 3}};
const Codes kTaskTypes = {{"backup", 1}, {"sql", 2}};
const Codes kProtocols = {{"backup", 1}, {"sql", 2}, {"http", 3}, {"remote", 4}};
const Codes kHttpMethods = {{"get", 1}, {"post", 2}};
const Codes kSelections = {{"all", 1}, {"user", 2}, {"chosen", 3}};
// The editor's notification choices are sent one above the stored value.
const Codes kNotify = {{"none", 1}, {"failure", 2}, {"always", 3}, {"keyword", 4}};
const Codes kNotifyTypes = {{"none", 1}, {"mail", 2}, {"slack", 3}, {"webhook", 4}};
const Codes kFormats = {{"7z", 1}, {"zip", 2}};
// The level shown (and taken) is the stored code minus one.
const Codes kLevels = {{"0", 1}, {"1", 2}, {"3", 4}, {"5", 6}, {"7", 8}, {"9", 10}};
const Codes kMethods7z = {{"lzma2", 1}, {"lzma", 2}, {"ppmd", 3}, {"bzip2", 4}};
const Codes kMethodsZip = {{"deflate", 1}, {"deflate64", 2}, {"bzip2", 3}, {"lzma", 4}, {"ppmd", 5}};
const Codes kEncryption7z = {{"aes256", 1}};
const Codes kEncryptionZip = {{"crypto", 1}, {"aes256", 2}};
const Codes kLogStatus = {{"failed", 0}, {"running", 1}, {"finished", 2}, {"skipped", 3}};

std::string NameOf(const Codes& codes, int value) {
  for (const auto& c : codes)
    if (c.value == value) return c.name;
  return std::to_string(value);
}

std::string Names(const Codes& codes) {
  std::string out;
  for (const auto& c : codes) out += (out.empty() ? "" : "|") + std::string(c.name);
  return out;
}

// The code of a name (any letter case) or, where names are not numbers themselves, of the
// number itself.
utils::Result<int> CodeOf(const Codes& codes, const std::string& option, const std::string& text) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& c : codes)
    if (lower == c.name || (!std::isdigit(static_cast<unsigned char>(codes[0].name[0])) && lower == std::to_string(c.value)))
      return c.value;
  return utils::Status::Error(utils::Sprintf("--%s takes %s, not \"%s\"", option, Names(codes), text));
}

// ---- the command context ----

struct Ctx {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  Globals globals;
  std::string program_dir;
  SecretSource secrets{in};
  mcservice::HelloServiceClient c = mcservice::DialHelloService("tcp", "");

  // The operation set's (or a check's) message, as it is.
  int Fail(const std::string& message) {
    err << message << "\n";
    return kExitFailed;
  }
  int Usage(const std::string& why) {
    err << "kelvarctl: " << why << " (kelvarctl --help shows the commands)\n";
    return kExitUsage;
  }
  std::string EngineAddress() const {
    return globals.server.empty() ? mcservice::EngineAddress(app::GetSetting()) : globals.server;
  }
  // The store holds the change already; an engine that cannot be told learns of it at its next
  // start, so this is a warning and the command still succeeds.
  void TellEngine(mcservice::TaskChange change, int64_t task_id) {
    if (auto st = mcservice::TellEngine(EngineAddress(), change, task_id); !st.ok())
      err << "kelvarctl: warning: the engine was not told: " << st.message()
          << " (the store holds the change; the engine reads it at its next start)\n";
  }
  void Print(const Json& j) { out << j.dump(2, ' ', false, Json::error_handler_t::replace) << "\n"; }
  // Saved as asked, but something the user should know about now rather than at the first run.
  void Warn(const std::string& message) { err << "kelvarctl: warning: " << message << "\n"; }
};

using Handler = int (*)(Ctx&, const Parsed&);

struct Command {
  const char* group;
  const char* verb;
  const char* args;     // positional arguments, for the help
  const char* summary;  // one line
  std::vector<OptionSpec> options;
  Handler run;
};

// ---- output ----

// Columns in a terminal: characters from the wide East Asian blocks take two.
size_t Width(const std::string& s) {
  size_t w = 0;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    w += (len >= 3) ? 2 : 1;
    i += len;
  }
  return w;
}

void Table(std::ostream& out, const std::vector<std::string>& head, const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths(head.size());
  for (size_t i = 0; i < head.size(); ++i) widths[i] = Width(head[i]);
  for (const auto& r : rows)
    for (size_t i = 0; i < r.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], Width(r[i]));
  auto line = [&](const std::vector<std::string>& cells) {
    std::string s;
    for (size_t i = 0; i < cells.size(); ++i) {
      s += cells[i];
      if (i + 1 < cells.size()) s += std::string(widths[i] - Width(cells[i]) + 2, ' ');
    }
    out << s << "\n";
  };
  line(head);
  for (const auto& r : rows) line(r);
}

// A record shown as "Key: value" lines, or as its JSON object.
void Show(Ctx& ctx, const Json& j) {
  if (ctx.globals.json) return ctx.Print(j);
  for (const auto& [key, value] : j.items()) {
    ctx.out << key << ": ";
    if (value.is_string()) ctx.out << value.get<std::string>();
    else ctx.out << value.dump(-1, ' ', false, Json::error_handler_t::replace);
    ctx.out << "\n";
  }
}

void Listing(Ctx& ctx, const Json& list, const std::vector<std::string>& keys) {
  if (ctx.globals.json) return ctx.Print(list);
  std::vector<std::vector<std::string>> rows;
  for (const auto& item : list) {
    std::vector<std::string> row;
    for (const auto& k : keys) {
      const Json& v = item.contains(k) ? item.at(k) : Json();
      row.push_back(v.is_string() ? v.get<std::string>() : v.is_null() ? "" : v.dump());
    }
    rows.push_back(std::move(row));
  }
  std::vector<std::string> head;
  for (std::string k : keys) {
    std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return std::toupper(c); });
    head.push_back(std::move(k));
  }
  Table(ctx.out, head, rows);
}

// The record's secret as the output may name it: whether one is stored, never its value.
void SecretState(Json& j, const char* key, const std::string& secret) { j[key] = !secret.empty(); }

Json InstanceJson(const models::DHost& h) {
  Json j;
  j["id"] = h.Id;
  j["name"] = h.Name;
  j["type"] = NameOf(kDbTypes, h.Databasetype);
  j["host"] = h.Host;
  j["port"] = h.Port;
  j["user"] = h.User;
  j["connect"] = NameOf(kConnectModes, h.Local);
  j["auth"] = NameOf(kAuthModes, h.Wmode);
  j["remark"] = h.Remark;
  // The stored secret does not decrypt (a lost key): it must be entered again.
  j["secret_unreadable"] = h.SecretUnreadable;
  return j;
}

// The next run time of a task, empty when it has none (disabled, a child, or its schedule has run
// its course), computed here so that it shows whether or not the engine runs.
std::string NextRun(const models::Task& t) {
  if (t.Status != models::Enabled || t.Level != models::TaskLevelParent) return "";
  const auto next = NextRunTexts(t.Spec, std::chrono::system_clock::now(), 1);
  return next.empty() ? "" : next[0];
}

Json TaskJson(const models::Task& t) {
  Json j;
  j["id"] = t.Id;
  j["name"] = t.Name;
  j["status"] = t.Status == models::Enabled ? "enabled" : "disabled";
  j["level"] = t.Level == models::TaskLevelParent ? "main" : "child";
  j["schedule"] = t.Spec;
  j["date_type"] = t.DateType;
  j["next_run"] = NextRun(t);
  j["type"] = NameOf(kTaskTypes, t.TaskType);
  j["protocol"] = NameOf(kProtocols, t.Protocol);
  j["instance"] = t.DhostId;
  if (t.Protocol == models::TaskHTTP) {
    j["url"] = t.Command;
    j["method"] = NameOf(kHttpMethods, t.HttpMethod == models::TaskHTTPMethodGet ? 1 : 2);
  }
  if (t.Protocol == models::TaskRPC) j["command"] = t.Command;
  if (t.Protocol == models::TaskRPC || !t.Hosts.empty()) {
    Json nodes = Json::array();
    for (const auto& h : t.Hosts) nodes.push_back(h.HostId);
    j["nodes"] = nodes;
  }
  models::TBakBobData sel;
  if (!t.BakData.empty() && models::Getbakdata(&sel, t.BakData).ok()) {
    j["databases"] = NameOf(kSelections, sel.DBType);
    j["database_names"] = sel.DBnames;
  }
  j["retries"] = t.RetryTimes;
  j["retry_interval"] = t.RetryInterval;
  j["timeout"] = t.Timeout;
  j["parallel"] = t.Multi == 1;
  j["notify"] = NameOf(kNotify, t.NotifyStatus + 1);
  j["notify_type"] = NameOf(kNotifyTypes, t.NotifyType + 1);
  j["receivers"] = t.NotifyReceiverId;
  j["keyword"] = t.NotifyKeyword;
  j["tag"] = t.Tag;
  j["remark"] = t.Remark;
  j["created"] = t.Created;
  if (!t.SqlText.empty()) j["sql"] = t.SqlText;
  return j;
}

Json NodeJson(const models::Node& n) {
  Json j;
  j["id"] = n.Id;
  j["host"] = n.Name;
  j["port"] = n.Port;
  j["alias"] = n.Alias;
  j["remark"] = n.Remark;
  return j;
}

Json FtpJson(const models::Ftp& f) {
  Json j;
  j["id"] = f.Id;
  j["name"] = f.Name;
  j["host"] = f.IpAddress;
  j["port"] = f.Port;
  j["path"] = f.Path;
  j["connect"] = NameOf(kFtpConnect, f.ConnectType);
  j["user"] = f.FtpUser;
  j["anonymous"] = f.Anonymous != 0;
  j["timeout"] = f.Timeout;
  j["mode"] = NameOf(kFtpModes, f.TransferMode);
  // The stored secret does not decrypt (a lost key): it must be entered again.
  j["secret_unreadable"] = f.SecretUnreadable;
  return j;
}

Json ShareJson(const models::NetShare& s) {
  Json j;
  j["id"] = s.Id;
  j["name"] = s.Name;
  j["path"] = s.Host;
  j["user"] = s.User;
  // The stored secret does not decrypt (a lost key): it must be entered again.
  j["secret_unreadable"] = s.SecretUnreadable;
  return j;
}

Json QiNiuJson(const models::QiNiu& q) {
  Json j;
  j["id"] = q.Id;
  j["name"] = q.Name;
  j["bucket"] = q.SpaceName;
  // The stored secret does not decrypt (a lost key): it must be entered again.
  j["secret_unreadable"] = q.SecretUnreadable;
  return j;
}

// ---- shared steps ----

utils::Result<int64_t> IdArg(const Parsed& p, size_t index, const char* what) {
  if (p.words().size() <= index) return utils::Status::Error(utils::Sprintf("missing %s", what));
  return ParseInt(p.words()[index], what, 1, std::numeric_limits<int64_t>::max());
}

// A code option's value, or the fallback when it was not given.
utils::Result<int> CodeOpt(const Parsed& p, const char* option, const Codes& codes, int fallback) {
  if (!p.Has(option)) return fallback;
  return CodeOf(codes, option, p.Get(option));
}

int Saved(Ctx& ctx, const char* what, int64_t id) {
  if (ctx.globals.json) ctx.Print(Json{{"id", id}});
  else ctx.out << what << " " << id << " saved\n";
  return kExitOk;
}

int Done(Ctx& ctx, const char* what, int64_t id, const char* verb) {
  ctx.out << what << " " << id << " " << verb << "\n";
  return kExitOk;
}

#define KELVARCTL_TRY(var, expr)                    \
  auto var = (expr);                                \
  if (!var.ok()) return ctx.Usage(var.message())

// ---- instance ----

int InstanceList(Ctx& ctx, const Parsed&) {
  Json list = Json::array();
  for (const auto& h : ctx.c.HostAll()) list.push_back(InstanceJson(h));
  Listing(ctx, list, {"id", "name", "type", "host", "port", "user"});
  return kExitOk;
}

int InstanceShow(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "instance ID"));
  auto h = ctx.c.HostInfo(*id);
  if (!h.ok()) return ctx.Fail(h.message());
  Json j = InstanceJson(*h);
  SecretState(j, "password_set", h->Password);
  Show(ctx, j);
  return kExitOk;
}

int InstanceStore(Ctx& ctx, const Parsed& p, models::DHost h) {
  if (p.Has("name")) h.Name = p.Get("name");
  if (p.Has("host")) h.Host = p.Get("host");
  if (p.Has("user")) h.User = p.Get("user");
  if (p.Has("remark")) h.Remark = p.Get("remark");
  KELVARCTL_TRY(port, p.Int("port", h.Port, 0, 65535));
  KELVARCTL_TRY(type, CodeOpt(p, "type", kDbTypes, h.Databasetype));
  KELVARCTL_TRY(connect, CodeOpt(p, "connect", kConnectModes, h.Local));
  KELVARCTL_TRY(auth, CodeOpt(p, "auth", kAuthModes, h.Wmode));
  h.Port = *port;
  h.Databasetype = *type;
  h.Local = *connect;
  h.Wmode = *auth;
  // The instance editor's own checks, before anything is sent.
  if (utils::TrimSpace(h.Name).empty()) return ctx.Usage("实例名称不能为空！");
  if (h.Databasetype == 0) return ctx.Usage("请选择数据库类型！");
  if (h.Databasetype == models::DbTypeMssql && h.Wmode == 0) return ctx.Usage("请选择sql验证方式");
  auto password = ctx.secrets.Read(p, "password", "password of " + h.User + " on " + h.Host);
  if (!password.ok()) return ctx.Usage(password.message());
  h.Password = *password;  // empty keeps the stored one on an edit
  auto id = ctx.c.HostStory(h);
  if (!id.ok()) return ctx.Fail(id.message());
  if (auto stored = ctx.c.HostInfo(*id); stored.ok()) {
    if (auto warning = mcservice::LoginWarning(*stored)) ctx.Warn(*warning);
  }
  return Saved(ctx, "instance", *id);
}

int InstanceAdd(Ctx& ctx, const Parsed& p) {
  models::DHost h;
  h.Port = 0;
  h.Local = 2;
  h.Wmode = 2;
  return InstanceStore(ctx, p, h);
}

int InstanceEdit(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "instance ID"));
  auto h = ctx.c.HostInfo(*id);
  if (!h.ok()) return ctx.Fail(h.message());
  h->Password.clear();
  return InstanceStore(ctx, p, *h);
}

int InstanceDelete(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "instance ID"));
  if (auto st = ctx.c.DeHost(*id); !st.ok()) return ctx.Fail(st.message());
  return Done(ctx, "instance", *id, "deleted");
}

int InstanceDatabases(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "instance ID"));
  KELVARCTL_TRY(selection, CodeOpt(p, "selection", kSelections, 1));
  auto dbs = ctx.c.GetDatabaseInfo(*id, *selection);
  if (!dbs.ok()) return ctx.Fail(dbs.message());
  Json list = Json::array();
  for (const auto& d : *dbs)
    list.push_back(Json{{"name", d.Dbname}, {"created", d.CreateTime}, {"level", d.CompaLevel}, {"file", d.FileName}});
  Listing(ctx, list, {"name", "created", "level", "file"});
  return kExitOk;
}

// ---- node ----

// The tasks that run on the node, by id.
std::vector<int64_t> TasksOnNode(Ctx& ctx, int64_t node) { return mcservice::TasksOnNode(ctx.c.TaskAll(), node); }

// The engine keeps each task with its nodes: a task whose node changed or went is read again.
void TellEngineAbout(Ctx& ctx, const std::vector<int64_t>& tasks) {
  for (int64_t task : tasks) ctx.TellEngine(mcservice::TaskChange::kStored, task);
}

int NodeList(Ctx& ctx, const Parsed&) {
  Json list = Json::array();
  for (const auto& n : ctx.c.NodeAll()) {
    Json j = NodeJson(n);
    j["tasks"] = TasksOnNode(ctx, n.Id);
    list.push_back(std::move(j));
  }
  Listing(ctx, list, {"id", "host", "port", "alias", "tasks", "remark"});
  return kExitOk;
}

int NodeStore(Ctx& ctx, const Parsed& p, models::Node n) {
  if (p.Has("host")) n.Name = p.Get("host");
  if (p.Has("alias")) n.Alias = p.Get("alias");
  if (p.Has("remark")) n.Remark = p.Get("remark");
  KELVARCTL_TRY(port, p.Int("port", n.Port, 1, 65535));
  n.Port = *port;
  const mcservice::NodeChange saved = mcservice::SaveNode(ctx.c, n);
  if (!saved.ok) return ctx.Fail(saved.message);
  TellEngineAbout(ctx, saved.tasks);
  return Saved(ctx, "node", saved.id);
}

int NodeAdd(Ctx& ctx, const Parsed& p) {
  if (!p.Has("host") || !p.Has("port")) return ctx.Usage("a node needs --host and --port");
  return NodeStore(ctx, p, {});
}

int NodeEdit(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "node ID"));
  auto n = ctx.c.NodeInfo(*id);
  if (!n.ok()) return ctx.Fail(n.message());
  return NodeStore(ctx, p, *n);
}

int NodeDelete(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "node ID"));
  const mcservice::NodeChange gone = mcservice::DeleteNode(ctx.c, *id);
  if (!gone.ok) return ctx.Fail(gone.message);
  TellEngineAbout(ctx, gone.tasks);
  return Done(ctx, "node", *id, "deleted");
}

// ---- task ----

utils::Result<models::Task> FindTask(Ctx& ctx, int64_t id) {
  for (auto& t : ctx.c.TaskAll())
    if (t.Id == id) return t;
  return utils::Status::Error(utils::Sprintf("task %d does not exist", id));
}

mcservice::TaskForm FormOf(const models::Task& t) {
  mcservice::TaskForm f;
  f.Id = t.Id;
  f.Name = t.Name;
  f.Level = t.Level;
  f.Spec = t.Spec;
  f.Protocol = t.Protocol;
  f.Command = t.Command;
  f.HttpMethod = t.HttpMethod;
  f.Timeout = t.Timeout;
  f.Multi = t.Multi;
  f.RetryTimes = t.RetryTimes;
  f.RetryInterval = t.RetryInterval;
  f.NotifyStatus = t.NotifyStatus + 1;
  f.NotifyType = t.NotifyType + 1;
  f.NotifyReceiverId = t.NotifyReceiverId;
  f.NotifyKeyword = t.NotifyKeyword;
  f.Tag = t.Tag;
  f.Remark = t.Remark;
  f.DhostId = t.DhostId;
  f.TaskType = t.TaskType;
  f.DateType = t.DateType;
  if (!t.BakData.empty()) (void)models::Getbakdata(&f.BakData, t.BakData);
  f.SqlText = t.SqlText;
  return f;
}

// The schedule options; none given leaves the form's schedule as it is.
utils::Status ApplySchedule(const Parsed& p, mcservice::TaskForm* f) {
  const std::vector<std::pair<const char*, utils::Result<Schedule> (*)(const std::string&)>> kinds = {
      {"every", EverySchedule}, {"daily", DailySchedule}, {"weekly", WeeklySchedule}, {"monthly", MonthlySchedule}};
  int given = p.Has("cron") ? 1 : 0;
  for (const auto& k : kinds) given += p.Has(k.first) ? 1 : 0;
  if (given > 1) return utils::Status::Error("give one schedule: --cron, --every, --daily, --weekly or --monthly");
  if (p.Has("cron")) {
    if (auto st = CheckCronFields(p.Get("cron")); !st.ok()) return st;
    f->Spec = p.Get("cron");
    f->DateType = 0;
  }
  for (const auto& [name, build] : kinds) {
    if (!p.Has(name)) continue;
    auto s = build(p.Get(name));
    if (!s.ok()) return s.status();
    f->Spec = s->Spec;
    f->DateType = s->DateType;
  }
  return utils::Status::Ok();
}

utils::Status ApplyDatabases(const Parsed& p, mcservice::TaskForm* f) {
  const int given = (p.Has("all-databases") ? 1 : 0) + (p.Has("user-databases") ? 1 : 0) + (p.Has("databases") ? 1 : 0);
  if (given > 1) return utils::Status::Error("give one of --all-databases, --user-databases and --databases");
  if (p.Has("all-databases")) f->BakData = {{}, models::BakAllDatabases, {}};
  if (p.Has("user-databases")) f->BakData = {{}, models::BakUserDatabases, {}};
  if (p.Has("databases")) {
    f->BakData = {{}, models::BakListedDatabases, {}};
    for (const auto& name : utils::Split(p.Get("databases"), ','))
      if (!utils::TrimSpace(name).empty()) f->BakData.DBnames.emplace_back(utils::TrimSpace(name));
  }
  return utils::Status::Ok();
}

// What an HTTP or remote task runs: the URL and method, or the command and nodes.
utils::Status ApplyRequest(const Parsed& p, mcservice::TaskForm* f) {
  const bool http = f->Protocol == models::TaskHTTP;
  const bool remote = f->Protocol == models::TaskRPC;
  if ((p.Has("url") || p.Has("method")) && !http) return utils::Status::Error("--url and --method are for http tasks");
  if ((p.Has("command") || p.Has("node")) && !remote)
    return utils::Status::Error("--command and --node are for remote tasks");
  if (p.Has("url")) {
    const std::string url(utils::TrimSpace(p.Get("url")));
    if (!url.starts_with("http://") && !url.starts_with("https://"))
      return utils::Status::Error("--url takes an http:// or https:// address, not \"" + url + "\"");
    f->Command = url;
  }
  if (p.Has("method")) {
    auto method = CodeOf(kHttpMethods, "method", p.Get("method"));
    if (!method.ok()) return method.status();
    f->HttpMethod = *method;
  }
  if (p.Has("command")) f->Command = p.Get("command");
  if (p.Has("node")) {
    std::vector<int64_t> nodes;
    for (const auto& piece : utils::Split(p.Get("node"), ',')) {
      auto id = ParseInt(std::string(utils::TrimSpace(piece)), "node ID", 1, std::numeric_limits<int64_t>::max());
      if (!id.ok()) return id.status();
      nodes.push_back(*id);
    }
    f->NodeIds = std::move(nodes);
  }
  if (http && utils::TrimSpace(f->Command).empty()) return utils::Status::Error("an http task needs --url");
  if (remote && utils::TrimSpace(f->Command).empty()) return utils::Status::Error("a remote task needs --command");
  if (remote && f->Id == 0 && !f->NodeIds) return utils::Status::Error("a remote task needs --node ID,...");
  return utils::Status::Ok();
}

// "task N saved" and, for a main task, when it runs next: a schedule that means something else than
// intended shows at once.
int TaskSaved(Ctx& ctx, int64_t id) {
  auto t = FindTask(ctx, id);
  if (!t.ok() || t->Level != models::TaskLevelParent) return Saved(ctx, "task", id);
  const std::vector<std::string> next =
      t->Status == models::Enabled ? NextRunTexts(t->Spec, std::chrono::system_clock::now(), 3) : std::vector<std::string>{};
  if (ctx.globals.json) {
    ctx.Print(Json{{"id", id}, {"next_runs", next}});
    return kExitOk;
  }
  ctx.out << "task " << id << " saved\n";
  if (t->Status != models::Enabled) ctx.out << "next runs: none, the task is disabled\n";
  else {
    std::string list;
    for (const auto& n : next) list += (list.empty() ? "" : ", ") + n;
    ctx.out << "next runs: " << (list.empty() ? "none" : list) << "\n";
  }
  return kExitOk;
}

int TaskStore(Ctx& ctx, const Parsed& p, mcservice::TaskForm f) {
  if (p.Has("name")) f.Name = std::string(utils::TrimSpace(p.Get("name")));
  KELVARCTL_TRY(type, CodeOpt(p, "type", kTaskTypes, f.TaskType));
  KELVARCTL_TRY(protocol, CodeOpt(p, "protocol", kProtocols, f.Protocol));
  if (p.Has("type") && p.Has("protocol") && *type != *protocol)
    return ctx.Usage("--type " + p.Get("type") + " and --protocol " + p.Get("protocol") + " disagree");
  if (p.Has("protocol")) {
    // Only backup and script tasks have an execution type in the editor.
    f.Protocol = *protocol;
    f.TaskType = *protocol == models::TaskDataBase || *protocol == models::TaskDoSql ? *protocol : models::TaskExeNone;
  } else if (f.Id == 0 || p.Has("type")) {
    // The editor's execution type decides the handler; other kinds of task keep theirs.
    f.TaskType = *type;
    f.Protocol = f.TaskType;
  }
  if (auto st = ApplyRequest(p, &f); !st.ok()) return ctx.Usage(st.message());
  KELVARCTL_TRY(instance, p.Int("instance", f.DhostId, 1, std::numeric_limits<int64_t>::max()));
  f.DhostId = *instance;
  if (p.Has("child")) f.Level = models::TaskLevelChild;
  if (auto st = ApplySchedule(p, &f); !st.ok()) return ctx.Usage(st.message());
  if (auto st = ApplyDatabases(p, &f); !st.ok()) return ctx.Usage(st.message());
  if (p.Has("sql") && p.Has("sql-file")) return ctx.Usage("give either --sql or --sql-file");
  if (p.Has("sql")) f.SqlText = p.Get("sql");
  if (p.Has("sql-file")) {
    std::ifstream file(p.Get("sql-file"), std::ios::binary);
    if (!file) return ctx.Usage("cannot read --sql-file " + p.Get("sql-file"));
    f.SqlText.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  // Out-of-range retries and intervals go to the operation set, whose messages are the ones shown.
  KELVARCTL_TRY(retries, p.Int("retries", f.RetryTimes, -100000, 100000));
  KELVARCTL_TRY(interval, p.Int("retry-interval", f.RetryInterval, -100000, 100000));
  KELVARCTL_TRY(timeout, p.Int("timeout", f.Timeout, 0, 86400));
  KELVARCTL_TRY(notify, CodeOpt(p, "notify", kNotify, f.NotifyStatus));
  KELVARCTL_TRY(notify_type, CodeOpt(p, "notify-type", kNotifyTypes, f.NotifyType));
  f.RetryTimes = static_cast<int>(*retries);
  f.RetryInterval = static_cast<int>(*interval);
  f.Timeout = static_cast<int>(*timeout);
  f.NotifyStatus = *notify;
  f.NotifyType = *notify_type;
  if (p.Has("parallel")) f.Multi = 1;
  if (p.Has("no-parallel")) f.Multi = 0;
  if (p.Has("receivers")) f.NotifyReceiverId = p.Get("receivers");
  if (p.Has("keyword")) f.NotifyKeyword = p.Get("keyword");
  if (p.Has("tag")) f.Tag = p.Get("tag");
  if (p.Has("remark")) f.Remark = p.Get("remark");
  // The task editor's own checks, before anything is sent.
  if (f.Name.empty()) return ctx.Usage("任务名称不能为空！");
  if (f.Protocol <= 0) return ctx.Usage("请选择执行模式！");
  const bool on_instance = f.Protocol == models::TaskDataBase || f.Protocol == models::TaskDoSql;
  if (on_instance && f.DhostId <= 0) return ctx.Usage("请选择实例！");
  if (auto refused = mcservice::CheckTaskDatabases(f))
    return ctx.Usage(*refused + " (give --all-databases, --user-databases or --databases NAME,...)");
  if (auto st = mcservice::CheckTaskInstance(ctx.c, f); !st.ok()) return ctx.Fail(st.message());
  auto id = ctx.c.TaskStory(f);
  if (!id.ok()) return ctx.Fail(id.message());
  ctx.TellEngine(mcservice::TaskChange::kStored, *id);
  if (auto warning = mcservice::UnlistedDatabasesWarning(ctx.c, f)) ctx.Warn(*warning);
  return TaskSaved(ctx, *id);
}

int TaskAdd(Ctx& ctx, const Parsed& p) {
  // The editor's fixed defaults for what it does not ask.
  mcservice::TaskForm f;
  f.TaskType = models::TaskExeBackup;
  f.Multi = 0;
  f.RetryTimes = 1;
  f.RetryInterval = 1000;
  f.NotifyStatus = 1;
  f.NotifyType = 1;
  if (!p.Has("child") && !p.Has("cron") && !p.Has("every") && !p.Has("daily") && !p.Has("weekly") && !p.Has("monthly"))
    return ctx.Usage("a main task needs a schedule: --cron, --every, --daily, --weekly or --monthly");
  return TaskStore(ctx, p, f);
}

int TaskEdit(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "task ID"));
  auto t = FindTask(ctx, *id);
  if (!t.ok()) return ctx.Fail(t.message());
  std::optional<models::RetentionPolicy> keep;
  if (p.Has("keep")) {
    auto parsed = mcservice::ParseKeep(p.Get("keep"));
    if (!parsed.ok()) return ctx.Usage("--keep: " + parsed.message());
    keep = *parsed;
  }
  if (const int rc = TaskStore(ctx, p, FormOf(*t)); rc != kExitOk || !p.Has("keep")) return rc;
  if (auto st = mcservice::SaveTaskRetention(*id, keep); !st.ok()) return ctx.Fail(st.message());
  return kExitOk;
}

int TaskList(Ctx& ctx, const Parsed&) {
  Json list = Json::array();
  for (const auto& t : ctx.c.TaskAll()) list.push_back(TaskJson(t));
  Listing(ctx, list, {"id", "name", "status", "level", "schedule", "next_run", "protocol", "type", "instance"});
  return kExitOk;
}

int TaskShow(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "task ID"));
  auto t = FindTask(ctx, *id);
  if (!t.ok()) return ctx.Fail(t.message());
  Json j = TaskJson(*t);
  Json links = Json::array();
  for (const auto& l : ctx.c.GetControlCenterAll(*id))
    links.push_back(Json{{"id", l.Id}, {"kind", NameOf(kLinkKinds, l.Type)}, {"destination", l.Tid}});
  j["links"] = links;
  Show(ctx, j);
  return kExitOk;
}

// Delete, enable and disable: the store first, then the engine, as the task panel does.
int TaskChange(Ctx& ctx, const Parsed& p, utils::Status (mcservice::HelloServiceClient::*op)(int64_t),
               mcservice::TaskChange change, const char* done) {
  KELVARCTL_TRY(id, IdArg(p, 0, "task ID"));
  if (auto t = FindTask(ctx, *id); !t.ok()) return ctx.Fail(t.message());
  if (auto st = (ctx.c.*op)(*id); !st.ok()) return ctx.Fail(st.message());
  ctx.TellEngine(change, *id);
  return Done(ctx, "task", *id, done);
}
int TaskDelete(Ctx& ctx, const Parsed& p) {
  return TaskChange(ctx, p, &mcservice::HelloServiceClient::DeTask, mcservice::TaskChange::kDeleted, "deleted");
}
int TaskEnable(Ctx& ctx, const Parsed& p) {
  return TaskChange(ctx, p, &mcservice::HelloServiceClient::TaskNO11, mcservice::TaskChange::kEnabled, "enabled");
}
int TaskDisable(Ctx& ctx, const Parsed& p) {
  return TaskChange(ctx, p, &mcservice::HelloServiceClient::TaskNO00, mcservice::TaskChange::kDisabled, "disabled");
}

int TaskRun(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "task ID"));
  auto started = mcservice::RunTaskNow(ctx.EngineAddress(), *id);
  if (!started.ok()) return ctx.Fail("kelvarctl: " + started.message());
  if (*started == ctlchan::kRetryWoken) return Done(ctx, "task", *id, "was waiting to retry and retries now (see kelvarctl log list)");
  return Done(ctx, "task", *id, "started (see kelvarctl log list)");
}

int TaskCancel(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "task ID"));
  auto cancelled = mcservice::CancelTaskRuns(ctx.EngineAddress(), *id);
  if (!cancelled.ok()) return ctx.Fail("kelvarctl: " + cancelled.message());
  return Done(ctx, "task", *id, "cancelled (its run is recorded as 已取消)");
}

// ---- log ----

int LogList(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(page, p.Int("page", 1, 1, std::numeric_limits<int>::max()));
  KELVARCTL_TRY(size, p.Int("size", 20, 1, 100000));
  auto logs = ctx.c.GetTaskLogIndex(*page, *size);
  if (!logs.ok()) return ctx.Fail(logs.message());
  Json list = Json::array();
  for (const auto& l : logs->Logs) {
    const std::string first_line = l.Result.substr(0, l.Result.find('\n'));
    list.push_back(Json{{"id", l.Id},
                        {"task", l.TaskId},
                        {"name", l.Name},
                        {"status", NameOf(kLogStatus, l.Status)},
                        {"start", l.StartTime},
                        {"end", l.EndTime},
                        {"seconds", l.TotalTime},
                        {"retries", l.RetryTimes},
                        {"result", ctx.globals.json ? l.Result : first_line}});
  }
  if (ctx.globals.json) {
    ctx.Print(Json{{"total", logs->Total}, {"page", *page}, {"size", *size}, {"logs", list}});
    return kExitOk;
  }
  Listing(ctx, list, {"id", "task", "name", "status", "start", "end", "seconds", "result"});
  ctx.out << "page " << *page << ", " << logs->Logs.size() << " of " << logs->Total << " runs\n";
  return kExitOk;
}

int LogPrune(Ctx& ctx, const Parsed& p) {
  if (p.words().empty()) return ctx.Usage("missing MONTHS");
  // Any whole number goes to the operation set, whose message tells the range.
  KELVARCTL_TRY(months, ParseInt(p.words()[0], "MONTHS", -1000000, 1000000));
  auto done = ctx.c.DelTaskLogMonth(static_cast<int>(*months));
  if (!done.ok()) return ctx.Fail(done.message());
  ctx.out << "runs that started " << *months << " months ago or earlier deleted\n";
  return kExitOk;
}

// ---- destinations ----

int FtpList(Ctx& ctx, const Parsed&) {
  Json list = Json::array();
  for (const auto& f : ctx.c.GetFtpAll()) list.push_back(FtpJson(f));
  Listing(ctx, list, {"id", "name", "host", "port", "path", "connect", "user"});
  return kExitOk;
}

int FtpShow(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "FTP ID"));
  auto f = ctx.c.GetFtpInfo(*id);
  if (!f.ok()) return ctx.Fail(f.message());
  Json j = FtpJson(*f);
  SecretState(j, "password_set", f->FtpPass);
  Show(ctx, j);
  return kExitOk;
}

// The form from the options over a starting point; the password only from its secret options.
utils::Result<mcservice::FtpForm> FtpFormOf(Ctx& ctx, const Parsed& p, mcservice::FtpForm f) {
  if (p.Has("name")) f.Name = p.Get("name");
  if (p.Has("host")) f.IpAddress = p.Get("host");
  if (p.Has("path")) f.Path = p.Get("path");
  if (p.Has("user")) f.FtpUser = p.Get("user");
  auto port = p.Int("port", f.Port, 0, 65535);
  if (!port.ok()) return port.status();
  auto connect = CodeOpt(p, "connect", kFtpConnect, f.ConnectType);
  if (!connect.ok()) return connect.status();
  auto timeout = p.Int("timeout", f.Timeout, 0, 600);
  if (!timeout.ok()) return timeout.status();
  auto mode = CodeOpt(p, "mode", kFtpModes, f.TransferMode);
  if (!mode.ok()) return mode.status();
  auto anonymous = CodeOpt(p, "anonymous", kYesNo, f.Anonymous);
  if (!anonymous.ok()) return anonymous.status();
  f.Port = static_cast<int>(*port);
  f.ConnectType = *connect;
  f.Timeout = static_cast<int>(*timeout);
  f.TransferMode = *mode;
  f.Anonymous = *anonymous;
  auto password = ctx.secrets.Read(p, "password", "FTP password of " + f.FtpUser + " on " + f.IpAddress);
  if (!password.ok()) return password.status();
  f.FtpPass = *password;
  return f;
}

int FtpStore(Ctx& ctx, const Parsed& p, const mcservice::FtpForm& start) {
  KELVARCTL_TRY(f, FtpFormOf(ctx, p, start));
  // The FTP editor's own checks, before anything is sent.
  if (const std::string problem = mcservice::CheckFtp(*f, f->Id == 0); !problem.empty()) return ctx.Usage(problem);
  auto id = ctx.c.FtpStore(*f);
  if (!id.ok()) return ctx.Fail(id.message());
  return Saved(ctx, "ftp", *id);
}

int FtpAdd(Ctx& ctx, const Parsed& p) { return FtpStore(ctx, p, mcservice::FtpForm{0, "", "", 21, "/", 1, "", ""}); }

int FtpEdit(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "FTP ID"));
  auto f = ctx.c.GetFtpInfo(*id);
  if (!f.ok()) return ctx.Fail(f.message());
  return FtpStore(ctx, p,
                  {f->Id, f->Name, f->IpAddress, f->Port, f->Path, f->ConnectType, f->FtpUser, "", f->Anonymous,
                   f->Timeout, f->TransferMode});
}

int FtpDelete(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "FTP ID"));
  if (auto st = ctx.c.DeFtp(*id); !st.ok()) return ctx.Fail(st.message());
  return Done(ctx, "ftp", *id, "deleted");
}

int Tested(Ctx& ctx, const utils::Status& st) {
  if (!st.ok()) return ctx.Fail(st.message());
  ctx.out << "测试连接成功！\n";
  return kExitOk;
}

// With an ID the stored destination; without one exactly the options given.
int FtpTest(Ctx& ctx, const Parsed& p) {
  if (!p.words().empty()) {
    KELVARCTL_TRY(id, IdArg(p, 0, "FTP ID"));
    return Tested(ctx, ctx.c.FtpTest(mcservice::FtpForm{*id, "", "", 0, "", 0, "", ""}));
  }
  KELVARCTL_TRY(f, FtpFormOf(ctx, p, mcservice::FtpForm{0, "", "", 21, "/", 1, "", ""}));
  return Tested(ctx, ctx.c.FtpTest(*f));
}

int ShareList(Ctx& ctx, const Parsed&) {
  Json list = Json::array();
  for (const auto& s : ctx.c.GetNetShareAll()) list.push_back(ShareJson(s));
  Listing(ctx, list, {"id", "name", "path", "user"});
  return kExitOk;
}

int ShareShow(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "share ID"));
  auto s = ctx.c.GetNetShareInfo(*id);
  if (!s.ok()) return ctx.Fail(s.message());
  Json j = ShareJson(*s);
  SecretState(j, "password_set", s->Pass);
  Show(ctx, j);
  return kExitOk;
}

utils::Result<mcservice::NetShareForm> ShareFormOf(Ctx& ctx, const Parsed& p, mcservice::NetShareForm f) {
  if (p.Has("name")) f.Name = p.Get("name");
  if (p.Has("path")) f.Host = p.Get("path");
  if (p.Has("user")) f.User = p.Get("user");
  auto password = ctx.secrets.Read(p, "password", "password of " + f.User + " on " + f.Host);
  if (!password.ok()) return password.status();
  f.Pass = *password;
  return f;
}

int ShareStore(Ctx& ctx, const Parsed& p, const mcservice::NetShareForm& start) {
  KELVARCTL_TRY(f, ShareFormOf(ctx, p, start));
  auto id = ctx.c.NetShareStore(*f);
  if (!id.ok()) return ctx.Fail(id.message());
  return Saved(ctx, "share", *id);
}

int ShareAdd(Ctx& ctx, const Parsed& p) { return ShareStore(ctx, p, {}); }

int ShareEdit(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "share ID"));
  auto s = ctx.c.GetNetShareInfo(*id);
  if (!s.ok()) return ctx.Fail(s.message());
  return ShareStore(ctx, p, {s->Id, s->Name, s->Host, s->User, ""});
}

int ShareDelete(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "share ID"));
  if (auto st = ctx.c.DeNetShare(*id); !st.ok()) return ctx.Fail(st.message());
  return Done(ctx, "share", *id, "deleted");
}

// With an ID the stored share; without one exactly the options given.
int ShareTest(Ctx& ctx, const Parsed& p) {
  if (!p.words().empty()) {
    KELVARCTL_TRY(id, IdArg(p, 0, "share ID"));
    return Tested(ctx, ctx.c.NetShareTest(mcservice::NetShareForm{*id, "", "", "", ""}));
  }
  KELVARCTL_TRY(f, ShareFormOf(ctx, p, {}));
  return Tested(ctx, ctx.c.NetShareTest(*f));
}

int QiNiuList(Ctx& ctx, const Parsed&) {
  Json list = Json::array();
  for (const auto& q : ctx.c.GetQiNiuAll()) list.push_back(QiNiuJson(q));
  Listing(ctx, list, {"id", "name", "bucket"});
  return kExitOk;
}

int QiNiuShow(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "Qiniu ID"));
  auto q = ctx.c.GetQiNiuInfo(*id);
  if (!q.ok()) return ctx.Fail(q.message());
  Json j = QiNiuJson(*q);
  j["access_key"] = q->AccessKey;
  SecretState(j, "secret_key_set", q->SecretKey);
  Show(ctx, j);
  return kExitOk;
}

utils::Result<mcservice::QiNiuForm> QiNiuFormOf(Ctx& ctx, const Parsed& p, mcservice::QiNiuForm f) {
  if (p.Has("name")) f.Name = p.Get("name");
  if (p.Has("bucket")) f.SpaceName = std::string(utils::TrimSpace(p.Get("bucket")));
  if (p.Has("access-key")) f.AccessKey = std::string(utils::TrimSpace(p.Get("access-key")));
  auto secret = ctx.secrets.Read(p, "secret-key", "secret key of " + (f.AccessKey.empty() ? f.SpaceName : f.AccessKey));
  if (!secret.ok()) return secret.status();
  f.SecretKey = std::string(utils::TrimSpace(*secret));
  return f;
}

int QiNiuStore(Ctx& ctx, const Parsed& p, const mcservice::QiNiuForm& start) {
  KELVARCTL_TRY(f, QiNiuFormOf(ctx, p, start));
  auto id = ctx.c.QiNiuStore(*f);
  if (!id.ok()) return ctx.Fail(id.message());
  return Saved(ctx, "qiniu", *id);
}

int QiNiuAdd(Ctx& ctx, const Parsed& p) { return QiNiuStore(ctx, p, {}); }

int QiNiuEdit(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "Qiniu ID"));
  auto q = ctx.c.GetQiNiuInfo(*id);
  if (!q.ok()) return ctx.Fail(q.message());
  return QiNiuStore(ctx, p, {q->Id, q->Name, q->SpaceName, "", ""});
}

int QiNiuDelete(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "Qiniu ID"));
  if (auto st = ctx.c.DeQiNiu(*id); !st.ok()) return ctx.Fail(st.message());
  return Done(ctx, "qiniu", *id, "deleted");
}

int QiNiuTest(Ctx& ctx, const Parsed& p) {
  if (!p.words().empty()) {
    KELVARCTL_TRY(id, IdArg(p, 0, "Qiniu ID"));
    return Tested(ctx, ctx.c.QiNiuTest({*id, "", "", "", ""}));
  }
  KELVARCTL_TRY(f, QiNiuFormOf(ctx, p, {}));
  return Tested(ctx, ctx.c.QiNiuTest(*f));
}

// ---- links ----

// Name and where of a linked destination, empty when it is gone.
std::pair<std::string, std::string> Destination(Ctx& ctx, int kind, int64_t id) {
  if (kind == models::DestNetShare)
    if (auto s = ctx.c.GetNetShareInfo(id); s.ok()) return {s->Name, s->Host};
  if (kind == models::DestFtp)
    if (auto f = ctx.c.GetFtpInfo(id); f.ok()) return {f->Name, f->IpAddress + ":" + std::to_string(f->Port) + f->Path};
  if (kind == models::DestQiNiu)
    if (auto q = ctx.c.GetQiNiuInfo(id); q.ok()) return {q->Name, q->SpaceName};
  return {};
}

int LinkList(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(task, IdArg(p, 0, "task ID"));
  Json list = Json::array();
  for (const auto& l : ctx.c.GetControlCenterAll(*task)) {
    const auto [name, where] = Destination(ctx, l.Type, l.Tid);
    list.push_back(Json{{"id", l.Id},
                        {"task", l.Xid},
                        {"kind", NameOf(kLinkKinds, l.Type)},
                        {"destination", l.Tid},
                        {"name", name},
                        {"where", where}});
  }
  Listing(ctx, list, {"id", "kind", "destination", "name", "where"});
  return kExitOk;
}

int LinkAdd(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(task, IdArg(p, 0, "task ID"));
  if (p.words().size() < 2) return ctx.Usage("missing KIND (" + Names(kLinkKinds) + ")");
  KELVARCTL_TRY(kind, CodeOf(kLinkKinds, "KIND", p.words()[1]));
  KELVARCTL_TRY(dest, IdArg(p, 2, "destination ID"));
  auto id = ctx.c.ControlCenterStore({0, *task, *kind, *dest});
  if (!id.ok()) return ctx.Fail(id.message());
  return Saved(ctx, "link", *id);
}

int LinkDelete(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "link ID"));
  if (auto st = ctx.c.DeControlCenter(*id); !st.ok()) return ctx.Fail(st.message());
  return Done(ctx, "link", *id, "deleted");
}

// ---- storage ----

const Codes& MethodsOf(int format) { return format == 2 ? kMethodsZip : kMethods7z; }
const Codes& EncryptionsOf(int format) { return format == 2 ? kEncryptionZip : kEncryption7z; }

int StorageShow(Ctx& ctx, const Parsed&) {
  mcservice::StorepathForm f;
  if (auto st = ctx.c.GetStorePathInfo(&f); !st.ok()) return ctx.Fail(st.message());
  const auto& c = f.Compact;
  Show(ctx, Json{{"path", f.Path},
                 {"compress", f.IsCompress == "1" ? "on" : "off"},
                 {"verify", f.IsVerify == "1" ? "on" : "off"},
                 {"keep_plain", f.KeepPlain == "1" ? "on" : "off"},
                 {"format", NameOf(kFormats, c.CptType)},
                 {"level", NameOf(kLevels, c.CptLevel)},
                 {"method", c.CptLevel == 1 ? "none" : NameOf(MethodsOf(c.CptType), c.Cptmethod)},
                 {"encryption", NameOf(EncryptionsOf(c.CptType), c.EncSuanfa)},
                 {"password_set", f.BHasPaw}});
  return kExitOk;
}

// An on|off option into a "1"/"0" switch left as it is when the option is not given; false for
// another value.
bool SwitchOpt(const Parsed& p, const char* name, std::string* value) {
  if (!p.Has(name)) return true;
  const std::string on = p.Get(name);
  if (on != "on" && on != "off") return false;
  *value = on == "on" ? "1" : "0";
  return true;
}

int StorageSet(Ctx& ctx, const Parsed& p) {
  mcservice::StorepathForm f;
  if (auto st = ctx.c.GetStorePathInfo(&f); !st.ok()) return ctx.Fail(st.message());
  auto& c = f.Compact;
  for (auto [name, value] : {std::pair{"compress", &f.IsCompress}, std::pair{"verify", &f.IsVerify},
                             std::pair{"keep-plain", &f.KeepPlain}}) {
    if (!SwitchOpt(p, name, value))
      return ctx.Usage(std::string("--") + name + " takes on|off, not \"" + p.Get(name) + "\"");
  }
  std::string folder_warning;
  if (p.Has("path")) {
    f.Path = p.Get("path");
    // The engine writes the backups: its user, not this one, must be able to make and write the
    // folder, and nothing is created here.
    if (auto problem = mcservice::CheckFolderIsAbsolute(f.Path); !problem.empty()) return ctx.Fail(problem);
    const mcservice::FolderAnswer answer = mcservice::AskEngineAboutFolder(ctx.EngineAddress(), f.Path);
    if (!answer.refusal.empty()) return ctx.Fail(answer.refusal);
    folder_warning = answer.warning;
  }
  KELVARCTL_TRY(format, CodeOpt(p, "format", kFormats, c.CptType));
  if (*format != c.CptType) {
    // A new format starts from its first method and encryption at level 5, as the page does.
    c.CptType = *format;
    c.Cptmethod = 1;
    c.EncSuanfa = 1;
    c.CptLevel = 6;
  }
  KELVARCTL_TRY(level, CodeOpt(p, "level", kLevels, c.CptLevel));
  KELVARCTL_TRY(method, CodeOpt(p, "method", MethodsOf(c.CptType), c.Cptmethod == 0 ? 1 : c.Cptmethod));
  KELVARCTL_TRY(encryption, CodeOpt(p, "encryption", EncryptionsOf(c.CptType), c.EncSuanfa));
  c.CptLevel = *level;
  c.Cptmethod = *level == 1 ? 0 : *method;  // store only: no method
  c.EncSuanfa = *encryption;
  if (p.Has("no-password") && SecretSource::Given(p, "password"))
    return ctx.Usage("give either a password or --no-password");
  f.BPawNull = p.Has("no-password");
  auto password = ctx.secrets.Read(p, "password", "archive password", true);
  if (!password.ok()) return ctx.Usage(password.message());
  c.Pasd = *password;  // empty keeps the stored one unless --no-password
  f.BHasPaw = false;
  if (auto st = ctx.c.StorePathInfo(f); !st.ok()) return ctx.Fail(st.message());
  ctx.out << "保存成功！\n";
  if (!folder_warning.empty()) ctx.err << "kelvarctl: warning: " << folder_warning << "\n";
  return kExitOk;
}

// ---- admin ----

int AdminCreate(Ctx& ctx, const Parsed& p) {
  auto password = ctx.secrets.Read(p, "password", "password of " + p.Get("name", "admin"), true);
  if (!password.ok()) return ctx.Usage(password.message());
  if (auto st = routers::install::CreateAdminUser(p.Get("name", "admin"), *password, p.Get("email")); !st.ok())
    return ctx.Fail(st.message());
  ctx.out << "administrator " << p.Get("name", "admin") << " created\n";
  return kExitOk;
}

// ---- the command table ----

const std::vector<OptionSpec> kInstanceOptions = {
    {"name", "NAME", "instance name (unique)"},
    {"type", "TYPE", "database type: sqlserver|mysql (oracle|postgresql are stored but not run)"},
    {"host", "HOST", "server address"},
    {"port", "PORT", "server port (0: the server's default)"},
    {"user", "USER", "login name"},
    {"password", nullptr, "ask for the login password on the terminal"},
    {"password-stdin", nullptr, "read the login password from the first line of standard input"},
    {"connect", "MODE", "connection mode: local|remote"},
    {"auth", "MODE", "SQL Server authentication: windows|login"},
    {"remark", "TEXT", "free remark"},
};

const std::vector<OptionSpec> kTaskOptions = {
    {"name", "NAME", "task name (unique among enabled tasks; also a folder name of the backups)"},
    {"type", "TYPE", "backup (back up databases, the default) or sql (run an SQL script)"},
    {"protocol", "KIND", "backup|sql|http|remote: what the task runs (default backup)"},
    {"instance", "ID", "the instance a backup or sql task works on (kelvarctl instance list)"},
    {"url", "URL", "the http:// or https:// address an http task calls"},
    {"method", "get|post", "an http task's request: get (default) or post (the URL's query part as the form)"},
    {"command", "TEXT", "the command a remote task runs on each of its nodes"},
    {"node", "ID,...", "the nodes a remote task runs on, replacing its nodes (kelvarctl node list)"},
    {"cron", "EXPR", "schedule as a cron expression with seconds: \"S M H DOM MON DOW\""},
    {"every", "N{m|h|d}[@HH:MM]", "every N minutes, hours or days (days at HH:MM, default 00:00)"},
    {"daily", "HH:MM", "every day at HH:MM"},
    {"weekly", "DAYS[@HH:MM]", "on mon,tue,wed,thu,fri,sat,sun at HH:MM (default midnight)"},
    {"monthly", "DAYS[@HH:MM]", "on days 1-31 (L: the last) of every month at HH:MM (default 00:00)"},
    {"all-databases", nullptr, "back up every database of the instance"},
    {"user-databases", nullptr, "back up every database but the system ones"},
    {"databases", "NAME,...", "back up these databases"},
    {"sql", "TEXT", "the SQL script of an sql task"},
    {"sql-file", "FILE", "read the SQL script from FILE"},
    {"retries", "N", "retries after a failed run, 0-10 (default 1)"},
    {"retry-interval", "SECONDS", "pause between attempts, 0-3600 (default 1000; 0: attempt x 60)"},
    {"timeout", "SECONDS", "run time limit (0: one day)"},
    {"parallel", nullptr, "runs may overlap (default: a firing during a run is skipped)"},
    {"no-parallel", nullptr, "one run at a time"},
    {"notify", "WHEN", "none|failure|always|keyword (default none)"},
    {"notify-type", "CHANNEL", "none|mail|slack|webhook"},
    {"receivers", "ID,...", "mail receiver or Slack channel ids"},
    {"keyword", "TEXT", "the keyword of --notify keyword"},
    {"child", nullptr, "a child task: runs only as a dependency, has no schedule"},
    {"tag", "TEXT", "free label"},
    {"remark", "TEXT", "free remark"},
};

const std::vector<OptionSpec> kTaskEditOptions = [] {
  std::vector<OptionSpec> o = kTaskOptions;
  o.push_back({"keep", "POLICY", "retention of its backups: global, off, or last=N,days=D,gfs=DAYS/WEEKS/MONTHS"});
  return o;
}();

const std::vector<OptionSpec> kNodeOptions = {
    {"host", "HOST", "the node's host name or address"},
    {"port", "PORT", "the port its task service listens on"},
    {"alias", "NAME", "the name the run's output shows"},
    {"remark", "TEXT", "free remark"},
};

const std::vector<OptionSpec> kFtpOptions = {
    {"name", "NAME", "destination name (unique)"},
    {"host", "HOST", "FTP server address"},
    {"port", "PORT", "FTP port (default 21)"},
    {"path", "PATH", "base folder on the server (default /)"},
    {"connect", "TYPE", "plain|implicit|explicit (TLS from the first byte, or AUTH TLS); default plain"},
    {"user", "USER", "FTP user"},
    {"timeout", "SECONDS", "seconds allowed for connecting (0: the default of 5)"},
    {"mode", "MODE", "passive|active data connections; default passive"},
    {"anonymous", "yes|no", "log in as anonymous: no user or password needed"},
    {"password", nullptr, "ask for the FTP password on the terminal"},
    {"password-stdin", nullptr, "read the FTP password from the first line of standard input"},
};

const std::vector<OptionSpec> kShareOptions = {
    {"name", "NAME", "destination name (unique)"},
    {"path", "PATH", "the share, \\\\server\\share or //server/share"},
    {"user", "USER", "user name"},
    {"password", nullptr, "ask for the password on the terminal"},
    {"password-stdin", nullptr, "read the password from the first line of standard input"},
};

const std::vector<OptionSpec> kQiNiuOptions = {
    {"name", "NAME", "destination name (unique)"},
    {"bucket", "BUCKET", "the bucket (space) name"},
    {"access-key", "KEY", "the access key"},
    {"secret-key", nullptr, "ask for the secret key on the terminal"},
    {"secret-key-stdin", nullptr, "read the secret key from the first line of standard input"},
};

const std::vector<OptionSpec> kStorageOptions = {
    {"path", "DIR", "folder the backups are written into"},
    {"compress", "on|off", "pack each backup into an archive"},
    {"verify", "on|off", "备份后校验: check each dump, archive and upload; a failed check fails the run"},
    {"keep-plain", "on|off", "保留未压缩的备份文件: keep the plain backup beside its archive (off: removed once packed)"},
    {"format", "7z|zip", "archive format (changing it resets method, encryption and level 5)"},
    {"level", "0|1|3|5|7|9", "compression level (0: store only)"},
    {"method", "METHOD", "7z: lzma2|lzma|ppmd|bzip2; zip: deflate|deflate64|bzip2|lzma|ppmd"},
    {"encryption", "METHOD", "7z: aes256; zip: crypto|aes256"},
    {"password", nullptr, "ask for a new archive password (twice) on the terminal"},
    {"password-stdin", nullptr, "read a new archive password from standard input"},
    {"no-password", nullptr, "clear the archive password"},
};

const std::vector<OptionSpec> kAdminOptions = {
    {"name", "NAME", "account name (default admin)"},
    {"email", "EMAIL", "e-mail address"},
    {"password", nullptr, "ask for the password (twice) on the terminal"},
    {"password-stdin", nullptr, "read the password from standard input"},
};

const std::vector<OptionSpec> kLogListOptions = {
    {"page", "N", "page number (default 1)"},
    {"size", "N", "runs per page (default 20)"},
};

const std::vector<OptionSpec> kSelectionOptions = {
    {"selection", "WHICH", "all|user (without system databases)|chosen (default all)"},
};

const std::vector<Command>& Commands() {
  static const std::vector<Command> kCommands = {
      {"instance", "list", "", "list the database instances", {}, InstanceList},
      {"instance", "show", "ID", "show one instance (whether a password is stored, never the password)", {}, InstanceShow},
      {"instance", "add", "", "add an instance", kInstanceOptions, InstanceAdd},
      {"instance", "edit", "ID", "change the options given; no password option keeps the stored one", kInstanceOptions,
       InstanceEdit},
      {"instance", "delete", "ID", "delete an instance (its tasks stay)", {}, InstanceDelete},
      {"instance", "databases", "ID", "list the databases the instance's server holds", kSelectionOptions,
       InstanceDatabases},
      {"node", "list", "", "list the remote task nodes and the tasks that run on them", {}, NodeList},
      {"node", "add", "", "add a remote task node", kNodeOptions, NodeAdd},
      {"node", "edit", "ID", "change the options given and tell the engine about its tasks", kNodeOptions, NodeEdit},
      {"node", "delete", "ID", "delete a node; its tasks run on their other nodes", {}, NodeDelete},
      {"task", "list", "", "list the tasks", {}, TaskList},
      {"task", "show", "ID", "show one task with its destination links", {}, TaskShow},
      {"task", "add", "", "add a task, enabled, and tell the engine", kTaskOptions, TaskAdd},
      {"task", "edit", "ID", "change the options given and tell the engine", kTaskEditOptions, TaskEdit},
      {"task", "delete", "ID", "delete a task and tell the engine", {}, TaskDelete},
      {"task", "enable", "ID", "enable a task and tell the engine", {}, TaskEnable},
      {"task", "disable", "ID", "disable a task and tell the engine", {}, TaskDisable},
      {"task", "run", "ID", "make the engine run the task now, or retry now a run waiting to retry (needs the engine)", {}, TaskRun},
      {"task", "cancel", "ID", "make the engine stop the task's run under way: no retry, recorded as 已取消 (needs the engine)", {}, TaskCancel},
      {"log", "list", "", "list the runs, newest first", kLogListOptions, LogList},
      {"log", "prune", "MONTHS", "delete the runs that started MONTHS (1-12) months ago or earlier", {}, LogPrune},
      {"ftp", "list", "", "list the FTP destinations", {}, FtpList},
      {"ftp", "show", "ID", "show one FTP destination", {}, FtpShow},
      {"ftp", "add", "", "add an FTP destination", kFtpOptions, FtpAdd},
      {"ftp", "edit", "ID", "change the options given; no password option keeps the stored one", kFtpOptions, FtpEdit},
      {"ftp", "delete", "ID", "delete an FTP destination (its links stay)", {}, FtpDelete},
      {"ftp", "test", "[ID]", "test the stored destination, or without ID the options given", kFtpOptions, FtpTest},
      {"share", "list", "", "list the network shares", {}, ShareList},
      {"share", "show", "ID", "show one network share", {}, ShareShow},
      {"share", "add", "", "add a network share", kShareOptions, ShareAdd},
      {"share", "edit", "ID", "change the options given; no password option keeps the stored one", kShareOptions,
       ShareEdit},
      {"share", "delete", "ID", "delete a network share (its links stay)", {}, ShareDelete},
      {"share", "test", "[ID]", "write and remove a test file on the stored share, or without ID the options given",
       kShareOptions, ShareTest},
      {"qiniu", "list", "", "list the Qiniu buckets", {}, QiNiuList},
      {"qiniu", "show", "ID", "show one Qiniu bucket (the access key, never the secret key)", {}, QiNiuShow},
      {"qiniu", "add", "", "add a Qiniu bucket", kQiNiuOptions, QiNiuAdd},
      {"qiniu", "edit", "ID", "change the options given; an absent key keeps the stored one", kQiNiuOptions, QiNiuEdit},
      {"qiniu", "delete", "ID", "delete a Qiniu bucket (its links stay)", {}, QiNiuDelete},
      {"qiniu", "test", "[ID]", "test the stored bucket, or without ID the options given", kQiNiuOptions, QiNiuTest},
      {"link", "list", "TASK", "list the destinations of a task, newest first (the order of the uploads)", {},
       LinkList},
      {"link", "add", "TASK KIND ID", "copy the task's backups to a destination; KIND share|ftp|qiniu", {}, LinkAdd},
      {"link", "delete", "ID", "remove a link (kelvarctl link list shows the IDs)", {}, LinkDelete},
      {"storage", "show", "", "show the backup folder and the compression settings", {}, StorageShow},
      {"storage", "set", "", "change the options given", kStorageOptions, StorageSet},
      {"retention", "show", "", "show the global policy, or with --task the task's", kRetentionTaskOptions,
       [](Ctx& c, const Parsed& p) { return RetentionShow(p, c.globals.json, c.out, c.err); }},
      {"retention", "set", "", "change the global policy, or with --task the task's own", kRetentionSetOptions,
       [](Ctx& c, const Parsed& p) { return RetentionSet(p, c.out, c.err); }},
      {"retention", "plan", "", "what the policy would delete now, place by place (deletes nothing)",
       kRetentionTaskOptions, [](Ctx& c, const Parsed& p) { return RetentionPlan(p, c.globals.json, c.out, c.err); }},
      {"retention", "apply", "", "delete what the plan names", kRetentionTaskOptions,
       [](Ctx& c, const Parsed& p) { return RetentionApply(p, c.out, c.err); }},
      {"admin", "create", "", "create an administrator account (never without a password)", kAdminOptions,
       AdminCreate},
      // Served by ctl.cpp; listed here for the help.
      {"engine", "version", "", "the engine's version", {}, nullptr},
      {"engine", "reload", "ID", "make the engine reload task ID from the store (when it is enabled)", {}, nullptr},
      {"engine", "drop", "ID", "make the engine drop task ID from its schedule", {}, nullptr},
      {"engine", "next", "ID", "the next run time of task ID (0001-01-01 00:00:00 when none)", {}, nullptr},
  };
  return kCommands;
}

constexpr const char* kOverview =
    "usage: kelvarctl [--server HOST:PORT] [--json] GROUP COMMAND [ARGS] [OPTIONS]\n"
    "\n"
    "kelvarctl does what the console does, on the store in its own folder; it works\n"
    "whether or not the engine runs. Task changes are also told to the engine (a warning\n"
    "when it cannot be reached); \"task run\", \"task cancel\" and \"engine\" need the engine.\n"
    "\n"
    "groups:\n"
    "  instance  list|show|add|edit|delete|databases   database servers to back up\n"
    "  node      list|add|edit|delete                    remote task nodes\n"
    "  task      list|show|add|edit|delete|enable|disable|run\n"
    "  log       list [--page N --size N]|prune MONTHS  runs of the tasks\n"
    "  ftp       list|show|add|edit|delete|test          FTP destinations\n"
    "  share     list|show|add|edit|delete|test          SMB network shares\n"
    "  qiniu     list|show|add|edit|delete|test          Qiniu buckets\n"
    "  link      list TASK|add TASK KIND ID|delete ID    destinations of a task\n"
    "  storage   show|set                                backup folder and compression\n"
    "  retention show|set|plan|apply [--task ID]        deleting old backups\n"
    "  admin     create                                  an administrator account\n"
    "  notify    show|mail|slack|webhook|template|test|overdue  notification settings\n"
    "  engine    version|reload ID|drop ID|next ID       calls to the running engine\n"
    "\n"
    "global options:\n"
    "  --server HOST:PORT  the engine's address (default: [server] ip and port of conf/set.ini)\n"
    "  --json              listings and show print JSON (secrets never appear)\n"
    "  --help              this text; \"kelvarctl GROUP --help\", \"kelvarctl GROUP COMMAND --help\"\n"
    "\n"
    "Secrets (passwords, the Qiniu secret key) are never taken from the command line: give\n"
    "--password to be asked on the terminal, or --password-stdin to pipe them in.\n"
    "\n"
    "codes:\n"
    "  database types   sqlserver mysql (oracle postgresql stored, not run)\n"
    "  FTP connections  plain implicit explicit\n"
    "  link kinds       share ftp qiniu\n"
    "  task protocols   backup sql http remote; http methods get post\n"
    "  compression      formats 7z zip; levels 0 1 3 5 7 9; methods 7z lzma2 lzma ppmd bzip2,\n"
    "                   zip deflate deflate64 bzip2 lzma ppmd; encryption 7z aes256, zip crypto aes256\n"
    "  schedules        --cron \"0 30 02 * * ?\" | --every 15m | --every 6h | --every 2d@01:00 |\n"
    "                   --daily 02:30 | --weekly mon,wed,fri@02:30 | --monthly 1,15@03:00\n"
    "\n"
    "exit status: 0 done; 1 the operation failed (its message on standard error) or the engine\n"
    "could not be reached; 2 a bad command line or an unreadable conf/set.ini.\n"
    "\n"
    "examples:\n"
    "  echo \"$DBPASS\" | kelvarctl instance add --name shop --type mysql --host 127.0.0.1 \\\n"
    "      --port 3306 --user backup --password-stdin\n"
    "  kelvarctl instance databases 1\n"
    "  kelvarctl task add --name shop-nightly --instance 1 --databases shop --daily 02:30\n"
    "  kelvarctl node add --host 10.0.0.5 --port 5921 --alias db-host\n"
    "  kelvarctl task add --name vacuum --protocol remote --command \"vacuumdb -a\" --node 1,2 --daily 03:00\n"
    "  kelvarctl task add --name ping --protocol http --url https://example.com/hook --every 15m\n"
    "  kelvarctl ftp add --name offsite --host ftp.example.com --path /backups --user bak --password\n"
    "  kelvarctl link add 1 ftp 1\n"
    "  kelvarctl storage set --path /var/backups/morvik\n"
    "  kelvarctl task run 1 && kelvarctl log list\n"
    "  kelvarctl --json task list\n";

std::string OptionLines(const std::vector<OptionSpec>& options) {
  std::string out;
  for (const auto& o : options) {
    std::string left = std::string("  --") + o.name + (o.value ? std::string(" ") + o.value : "");
    if (left.size() < 30) left += std::string(30 - left.size(), ' ');
    else left += "\n" + std::string(30, ' ');
    out += left + o.help + "\n";
  }
  return out;
}

const Command* FindCommand(const std::string& group, const std::string& verb) {
  for (const auto& c : Commands())
    if (group == c.group && verb == c.verb) return &c;
  return nullptr;
}

bool KnownGroup(const std::string& group) {
  return std::any_of(Commands().begin(), Commands().end(), [&](const Command& c) { return group == c.group; });
}

// The program folder's settings and store, with any missing tables made, as the console's
// start-up does.
utils::Status OpenProgramFolder(const std::string& program_dir) {
  MORVIK_RETURN_IF_ERROR(models::OpenStore((fs::path(program_dir) / models::kStoreFileName).string()));
  MORVIK_RETURN_IF_ERROR(models::CliMigration::Install());
  return models::Migration::Install();
}

// The configuration, then the store (what every store command needs).
utils::Status LoadProgramFolder(const std::string& program_dir) {
  auto settings = setting::Parse((fs::path(program_dir) / "conf" / "set.ini").string());
  if (!settings.ok()) return utils::Status::Error("cannot read the configuration: " + settings.message());
  app::SetSetting(std::move(settings).value());
  return OpenProgramFolder(program_dir);
}

}  // namespace

std::string HelpText(const std::string& group, const std::string& verb) {
  if (group.empty()) return kOverview;
  if (!verb.empty()) {
    const Command* c = FindCommand(group, verb);
    if (c == nullptr) return "";
    std::string out = utils::Sprintf("usage: kelvarctl %s %s%s%s\n\n%s\n", c->group, c->verb, *c->args ? " " : "",
                                     c->args, c->summary);
    if (!c->options.empty()) out += "\noptions:\n" + OptionLines(c->options);
    return out;
  }
  if (!KnownGroup(group)) return "";
  std::string out = "usage: kelvarctl " + group + " COMMAND [ARGS] [OPTIONS]\n\ncommands:\n";
  for (const auto& c : Commands()) {
    if (group != c.group) continue;
    std::string left = std::string("  ") + c.verb + (*c.args ? std::string(" ") + c.args : "");
    if (left.size() < 22) left += std::string(22 - left.size(), ' ');
    else left += "  ";
    out += left + c.summary + "\n";
  }
  return out + "\n\"kelvarctl " + group + " COMMAND --help\" shows a command's options.\n";
}

int RunConsole(const std::vector<std::string>& args, const Globals& globals, const std::string& program_dir,
               std::istream& in, std::ostream& out, std::ostream& err) {
  Ctx ctx{in, out, err, globals, program_dir};
  const bool help = std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
  const std::string group = args.empty() ? "" : args[0];
  const std::string verb = args.size() < 2 || args[1].starts_with("-") ? "" : args[1];
  if (group == "notify") {
    return RunNotify(std::vector<std::string>(args.begin() + 1, args.end()), globals,
                     [&] { return LoadProgramFolder(program_dir); }, in, out, err);
  }
  if (!KnownGroup(group) || group == "engine") return ctx.Usage("unknown group \"" + group + "\"");
  if (help) {
    const std::string text = HelpText(group, verb);
    if (text.empty()) return ctx.Usage("unknown command \"" + group + " " + verb + "\"");
    out << text;
    return kExitOk;
  }
  if (verb.empty()) return ctx.Usage("missing command after \"" + group + "\"");
  const Command* cmd = FindCommand(group, verb);
  if (cmd == nullptr) return ctx.Usage("unknown command \"" + group + " " + verb + "\"");
  auto parsed = Parsed::Parse(std::vector<std::string>(args.begin() + 2, args.end()), cmd->options);
  if (!parsed.ok()) return ctx.Usage(parsed.message());
  const size_t takes = std::count(cmd->args, cmd->args + std::strlen(cmd->args), ' ') + (*cmd->args ? 1 : 0);
  if (parsed->words().size() > takes) return ctx.Usage("unexpected argument \"" + parsed->words()[takes] + "\"");

  auto settings = setting::Parse((fs::path(program_dir) / "conf" / "set.ini").string());
  if (!settings.ok()) return ctx.Usage("cannot read the configuration: " + settings.message());
  app::SetSetting(std::move(settings).value());
  if (auto st = OpenProgramFolder(program_dir); !st.ok()) return ctx.Fail("kelvarctl: cannot open the store: " + st.message());
  return cmd->run(ctx, *parsed);
}

}  // namespace kelvarctl
