// kelvarctl instance: the database servers to back up.
#include <limits>
#include <ostream>

#include "internal/base/utils/utils.h"
#include "internal/operations/mcservice/hosteditor.h"
#include "internal/operations/mcservice/instances.h"
#include "kelvarctl/command.h"

namespace kelvarctl {
namespace {

// These tables are read in both directions: NameOf turns a stored number into its word for output,
// and CodeOpt turns an option's word into the number to store. Changing a number changes the
// meaning of rows already stored.
const Codes kDbTypes = {{"sqlserver", 1}, {"mysql", 2}, {"oracle", 3}, {"postgresql", 4}};
const Codes kConnectModes = {{"local", 1}, {"remote", 2}};
const Codes kAuthModes = {{"windows", 1}, {"login", 2}};

// The one JSON form of an instance, shared by list and show. It carries no password; show adds
// password_set to it afterwards.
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
  // The key is present just for database types that use an SSL mode. An empty stored mode is shown
  // as the first of SslModeItems.
  if (mcservice::UsesSslMode(h.Databasetype)) j["sslmode"] = h.Sslmode.empty() ? mcservice::SslModeItems().front() : h.Sslmode;
  j["remark"] = h.Remark;
  // The stored secret does not decrypt (a lost key): it must be entered again.
  j["secret_unreadable"] = h.SecretUnreadable;
  return j;
}

// The next run time of a task, empty when it has none (disabled, a child, or its schedule has run
// its course), computed here so that it shows whether or not the engine runs.

int InstanceList(Ctx& ctx, const Parsed&) {
  Json list = Json::array();
  for (const auto& h : mcservice::AllInstances()) list.push_back(InstanceJson(h));
  Listing(ctx, list, {"id", "name", "type", "host", "port", "user"});
  return kExitOk;
}

int InstanceShow(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "instance ID"));
  auto h = mcservice::LoadInstance(*id);
  if (!h.ok()) return ctx.Fail(h.message());
  Json j = InstanceJson(*h);
  SecretState(j, "password_set", h->Password);
  Show(ctx, j);
  return kExitOk;
}

// Shared by add and edit: h arrives holding either the defaults or the stored row, and each option
// given replaces its field, so an option left out keeps the value h came with. The order matters:
// the fields are merged, then checked, then the password is read, then the row is saved, so a bad
// option is refused before anyone is asked for a password.
int InstanceStore(Ctx& ctx, const Parsed& p, models::DHost h) {
  if (p.Has("name")) h.Name = p.Get("name");
  if (p.Has("host")) h.Host = p.Get("host");
  if (p.Has("user")) h.User = p.Get("user");
  if (p.Has("remark")) h.Remark = p.Get("remark");
  if (p.Has("sslmode")) h.Sslmode = p.Get("sslmode");
  KELVARCTL_TRY(port, p.Int("port", h.Port, 0, 65535));
  KELVARCTL_TRY(type, CodeOpt(p, "type", kDbTypes, h.Databasetype));
  KELVARCTL_TRY(connect, CodeOpt(p, "connect", kConnectModes, h.Local));
  KELVARCTL_TRY(auth, CodeOpt(p, "auth", kAuthModes, h.Wmode));
  h.Databasetype = *type;
  // The type's default port is filled in when --port is absent and h holds 0. Adding a postgresql
  // instance without --port takes DefaultPort; editing one stored with 5433 keeps 5433, even if
  // --type changes; an explicit --port 0 is stored as 0. The type must be set before this line,
  // because DefaultPort depends on it.
  h.Port = p.Has("port") || *port != 0 ? *port : mcservice::DefaultPort(h.Databasetype);
  h.Local = *connect;
  h.Wmode = *auth;
  // The instance editor's own checks, before anything is sent.
  if (const std::string problem = mcservice::CheckHost(h); !problem.empty()) return ctx.Usage(problem);
  // The prompt is built from the merged fields, so on an edit it names the new user and host.
  auto password = ctx.secrets.Read(p, "password", "password of " + h.User + " on " + h.Host);
  if (!password.ok()) return ctx.Usage(password.message());
  h.Password = *password;  // empty keeps the stored one on an edit
  auto id = mcservice::SaveInstance(h);
  if (!id.ok()) return ctx.Fail(id.message());
  // The saved row is loaded again because h.Password may be empty on an edit, while the warning
  // has to judge the instance as stored. By now the save has succeeded, so neither a failed reload
  // nor a warning changes the exit code.
  if (auto stored = mcservice::LoadInstance(*id); stored.ok()) {
    if (auto warning = mcservice::LoginWarning(*stored)) ctx.Warn(*warning);
  }
  return Saved(ctx, "instance", *id);
}

// Port 0 makes InstanceStore pick the type's default port; 2 and 2 stand for a remote connection
// and login authentication in the tables above.
int InstanceAdd(Ctx& ctx, const Parsed& p) {
  models::DHost h;
  h.Port = 0;
  h.Local = 2;
  h.Wmode = 2;
  return InstanceStore(ctx, p, h);
}

// Loads the stored row first, so that options left out keep their values. The password is cleared
// before the checks run, and InstanceStore then sets it from the password options, where empty
// means keep the stored one.
int InstanceEdit(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "instance ID"));
  auto h = mcservice::LoadInstance(*id);
  if (!h.ok()) return ctx.Fail(h.message());
  h->Password.clear();
  return InstanceStore(ctx, p, *h);
}

int InstanceDelete(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "instance ID"));
  if (auto st = mcservice::DeleteInstance(*id); !st.ok()) return ctx.Fail(st.message());
  return Done(ctx, "instance", *id, "deleted");
}

int InstanceDatabases(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "instance ID"));
  // Without --selection the code is 1, which the option's help describes as all.
  KELVARCTL_TRY(selection, CodeOpt(p, "selection", kSelections, 1));
  auto dbs = mcservice::ListDatabases(*id, *selection);
  if (!dbs.ok()) return ctx.Fail(dbs.message());
  Json list = Json::array();
  for (const auto& d : *dbs)
    list.push_back(Json{{"name", d.Dbname}, {"created", d.CreateTime}, {"level", d.CompaLevel}, {"file", d.FileName}});
  Listing(ctx, list, {"name", "created", "level", "file"});
  return kExitOk;
}


// Add and edit share these options. A nullptr value name marks a flag that takes no value, so the
// password itself is not given as an option's value.
const std::vector<OptionSpec> kInstanceOptions = {
    {"name", "NAME", "instance name (unique)"},
    {"type", "TYPE", "database type: sqlserver|mysql|postgresql (oracle is stored but not run)"},
    {"host", "HOST", "server address"},
    {"port", "PORT", "server port (0: the server's default; postgresql without one: 5432)"},
    {"user", "USER", "login name"},
    {"password", nullptr, "ask for the login password on the terminal"},
    {"password-stdin", nullptr, "read the login password from the first line of standard input"},
    {"connect", "MODE", "connection mode: local|remote"},
    {"auth", "MODE", "SQL Server authentication: windows|login"},
    {"sslmode", "MODE",
     "PostgreSQL TLS: prefer (default)|require|verify-full (the certificate checked against set.ini's "
     "trusted_ca_file, else the system's roots)"},
    {"remark", "TEXT", "free remark"},
};

const std::vector<OptionSpec> kSelectionOptions = {
    {"selection", "WHICH", "all|user (without system databases)|chosen (default all)"},
};

}  // namespace

// The table is built on the first call and lives until the program ends, so references to it stay
// valid. It copies the option lists above, so it must not be called from another file's static
// initialiser, which could run before those lists exist.
const std::vector<Command>& InstanceCommands() {
  static const std::vector<Command> kCommands = {
      {"instance", "list", "", "list the database instances", {}, InstanceList},
      {"instance", "show", "ID", "show one instance (whether a password is stored, never the password)", {}, InstanceShow},
      {"instance", "add", "", "add an instance", kInstanceOptions, InstanceAdd},
      {"instance", "edit", "ID", "change the options given; no password option keeps the stored one", kInstanceOptions,
       InstanceEdit},
      {"instance", "delete", "ID", "delete an instance (its tasks stay)", {}, InstanceDelete},
      {"instance", "databases", "ID", "list the databases the instance's server holds", kSelectionOptions,
       InstanceDatabases},
  };
  return kCommands;
}

}  // namespace kelvarctl
