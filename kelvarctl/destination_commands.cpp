// kelvarctl ftp, share, qiniu and link: the places backups are copied to, and which of them a
// task uses. The three kinds of destination share one set of commands; each kind says how its
// records look, which options fill its form and which operations store, delete and test it.
#include <ostream>
#include <type_traits>
#include <utility>

#include "internal/base/utils/utils.h"
#include "internal/operations/mcservice/destinations.h"
#include "internal/operations/mcservice/destpages.h"
#include "internal/operations/mcservice/links.h"
#include "kelvarctl/command.h"

namespace kelvarctl {
namespace {

const Codes kFtpConnect = {{"plain", 1}, {"implicit", 2}, {"explicit", 3}};
const Codes kFtpModes = {{"passive", 0}, {"active", 1}};

struct FtpKind {
  using Record = models::Ftp;
  using Form = mcservice::FtpForm;
  static constexpr const char* kGroup = "ftp";
  static constexpr const char* kIdName = "FTP ID";
  static constexpr const char* kSecretKey = "password_set";
  static inline const std::vector<std::string> kColumns = {"id", "name", "host", "port", "path", "connect", "user"};

  static constexpr auto All = mcservice::AllFtpServers;
  static constexpr auto Find = mcservice::LoadFtpServer;
  static Json ToJson(const Record& f) {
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
  static const std::string& Secret(const Record& f) { return f.FtpPass; }
  static Form NewForm() { return Form{0, "", "", 21, "/", 1, "", ""}; }
  // The stored destination without its password: an edit that gives none keeps the stored one.
  static Form FormOf(const Record& f) {
    return Form{f.Id, f.Name, f.IpAddress, f.Port, f.Path, f.ConnectType, f.FtpUser, "", f.Anonymous, f.Timeout,
                f.TransferMode};
  }
  static Form StoredForm(int64_t id) { return Form{id, "", "", 0, "", 0, "", ""}; }
  // The form from the options over a starting point; the password only from its secret options.
  static utils::Result<Form> Read(Ctx& ctx, const Parsed& p, Form f) {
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
  // The FTP editor's own checks, before anything is sent.
  static std::string Check(const Form& f) { return mcservice::CheckFtp(f, f.Id == 0); }
  static constexpr auto Store = mcservice::SaveFtpServer;
  static constexpr auto Delete = mcservice::DeleteFtpServer;
  static constexpr auto Test = mcservice::TestFtpServer;
  static std::string Where(const Record& f) { return f.IpAddress + ":" + std::to_string(f.Port) + f.Path; }
};

struct ShareKind {
  using Record = models::NetShare;
  using Form = mcservice::NetShareForm;
  static constexpr const char* kGroup = "share";
  static constexpr const char* kIdName = "share ID";
  static constexpr const char* kSecretKey = "password_set";
  static inline const std::vector<std::string> kColumns = {"id", "name", "path", "user"};

  static constexpr auto All = mcservice::AllShares;
  static constexpr auto Find = mcservice::LoadShare;
  static Json ToJson(const Record& s) {
    Json j;
    j["id"] = s.Id;
    j["name"] = s.Name;
    j["path"] = s.Host;
    j["user"] = s.User;
    // The stored secret does not decrypt (a lost key): it must be entered again.
    j["secret_unreadable"] = s.SecretUnreadable;
    return j;
  }
  static const std::string& Secret(const Record& s) { return s.Pass; }
  static Form NewForm() { return {}; }
  static Form FormOf(const Record& s) { return Form{s.Id, s.Name, s.Host, s.User, ""}; }
  static Form StoredForm(int64_t id) { return Form{id, "", "", "", ""}; }
  static utils::Result<Form> Read(Ctx& ctx, const Parsed& p, Form f) {
    if (p.Has("name")) f.Name = p.Get("name");
    if (p.Has("path")) f.Host = p.Get("path");
    if (p.Has("user")) f.User = p.Get("user");
    auto password = ctx.secrets.Read(p, "password", "password of " + f.User + " on " + f.Host);
    if (!password.ok()) return password.status();
    f.Pass = *password;
    return f;
  }
  static std::string Check(const Form&) { return ""; }
  static constexpr auto Store = mcservice::SaveShare;
  static constexpr auto Delete = mcservice::DeleteShare;
  static constexpr auto Test = mcservice::TestShare;
  static std::string Where(const Record& s) { return s.Host; }
};

struct BucketKind {
  using Record = models::QiNiu;
  using Form = mcservice::QiNiuForm;
  static constexpr const char* kGroup = "qiniu";
  static constexpr const char* kIdName = "Qiniu ID";
  static constexpr const char* kSecretKey = "secret_key_set";
  static inline const std::vector<std::string> kColumns = {"id", "name", "bucket"};

  static constexpr auto All = mcservice::AllBuckets;
  static constexpr auto Find = mcservice::LoadBucket;
  static Json ToJson(const Record& q) {
    Json j;
    j["id"] = q.Id;
    j["name"] = q.Name;
    j["bucket"] = q.SpaceName;
    // The stored secret does not decrypt (a lost key): it must be entered again.
    j["secret_unreadable"] = q.SecretUnreadable;
    return j;
  }
  static const std::string& Secret(const Record& q) { return q.SecretKey; }
  static Form NewForm() { return {}; }
  static Form FormOf(const Record& q) { return Form{q.Id, q.Name, q.SpaceName, "", ""}; }
  static Form StoredForm(int64_t id) { return Form{id, "", "", "", ""}; }
  static utils::Result<Form> Read(Ctx& ctx, const Parsed& p, Form f) {
    if (p.Has("name")) f.Name = p.Get("name");
    if (p.Has("bucket")) f.SpaceName = std::string(utils::TrimSpace(p.Get("bucket")));
    if (p.Has("access-key")) f.AccessKey = std::string(utils::TrimSpace(p.Get("access-key")));
    auto secret = ctx.secrets.Read(p, "secret-key", "secret key of " + (f.AccessKey.empty() ? f.SpaceName : f.AccessKey));
    if (!secret.ok()) return secret.status();
    f.SecretKey = std::string(utils::TrimSpace(*secret));
    return f;
  }
  static std::string Check(const Form&) { return ""; }
  static constexpr auto Store = mcservice::SaveBucket;
  static constexpr auto Delete = mcservice::DeleteBucket;
  static constexpr auto Test = mcservice::TestBucket;
  static std::string Where(const Record& q) { return q.SpaceName; }
};

// ---- the commands of every kind ----

template <class Kind>
int List(Ctx& ctx, const Parsed&) {
  Json list = Json::array();
  for (const auto& r : Kind::All()) list.push_back(Kind::ToJson(r));
  Listing(ctx, list, Kind::kColumns);
  return kExitOk;
}

template <class Kind>
int ShowOne(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, Kind::kIdName));
  auto r = Kind::Find(*id);
  if (!r.ok()) return ctx.Fail(r.message());
  Json j = Kind::ToJson(*r);
  // The bucket's access key is no secret; the console shows it too.
  if constexpr (std::is_same_v<Kind, BucketKind>) j["access_key"] = r->AccessKey;
  SecretState(j, Kind::kSecretKey, Kind::Secret(*r));
  Show(ctx, j);
  return kExitOk;
}

template <class Kind>
int Store(Ctx& ctx, const Parsed& p, const typename Kind::Form& start) {
  KELVARCTL_TRY(f, Kind::Read(ctx, p, start));
  if (const std::string problem = Kind::Check(*f); !problem.empty()) return ctx.Usage(problem);
  auto id = Kind::Store(*f);
  if (!id.ok()) return ctx.Fail(id.message());
  return Saved(ctx, Kind::kGroup, *id);
}

template <class Kind>
int Add(Ctx& ctx, const Parsed& p) {
  return Store<Kind>(ctx, p, Kind::NewForm());
}

template <class Kind>
int Edit(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, Kind::kIdName));
  auto r = Kind::Find(*id);
  if (!r.ok()) return ctx.Fail(r.message());
  return Store<Kind>(ctx, p, Kind::FormOf(*r));
}

template <class Kind>
int Delete(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, Kind::kIdName));
  if (auto st = Kind::Delete(*id); !st.ok()) return ctx.Fail(st.message());
  return Done(ctx, Kind::kGroup, *id, "deleted");
}

// With an ID the stored destination; without one exactly the options given.
template <class Kind>
int Test(Ctx& ctx, const Parsed& p) {
  utils::Status tested;
  if (!p.words().empty()) {
    KELVARCTL_TRY(id, IdArg(p, 0, Kind::kIdName));
    tested = Kind::Test(Kind::StoredForm(*id));
  } else {
    KELVARCTL_TRY(f, Kind::Read(ctx, p, Kind::NewForm()));
    tested = Kind::Test(*f);
  }
  if (!tested.ok()) return ctx.Fail(tested.message());
  ctx.out << mcservice::kTestPassed << "\n";
  return kExitOk;
}

// ---- links ----

// Name and where of a linked destination, empty when it is gone.
template <class Kind>
std::pair<std::string, std::string> Linked(int64_t id) {
  if (auto r = Kind::Find(id); r.ok()) return {r->Name, Kind::Where(*r)};
  return {};
}

std::pair<std::string, std::string> LinkedDestination(int kind, int64_t id) {
  switch (kind) {
    case models::DestNetShare: return Linked<ShareKind>(id);
    case models::DestFtp: return Linked<FtpKind>(id);
    case models::DestQiNiu: return Linked<BucketKind>(id);
    default: return {};
  }
}

int LinkList(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(task, IdArg(p, 0, "task ID"));
  Json list = Json::array();
  for (const auto& l : mcservice::TaskLinks(*task)) {
    const auto [name, where] = LinkedDestination(l.Type, l.DestinationId);
    list.push_back(Json{{"id", l.Id},
                        {"task", l.TaskId},
                        {"kind", NameOf(kLinkKinds, l.Type)},
                        {"destination", l.DestinationId},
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
  auto id = mcservice::LinkDestination({0, *task, *kind, *dest});
  if (!id.ok()) return ctx.Fail(id.message());
  return Saved(ctx, "link", *id);
}

int LinkDelete(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "link ID"));
  if (auto st = mcservice::DeleteLink(*id); !st.ok()) return ctx.Fail(st.message());
  return Done(ctx, "link", *id, "deleted");
}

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

}  // namespace

const std::vector<Command>& DestinationCommands() {
  static const std::vector<Command> kCommands = {
      {"ftp", "list", "", "list the FTP destinations", {}, List<FtpKind>},
      {"ftp", "show", "ID", "show one FTP destination", {}, ShowOne<FtpKind>},
      {"ftp", "add", "", "add an FTP destination", kFtpOptions, Add<FtpKind>},
      {"ftp", "edit", "ID", "change the options given; no password option keeps the stored one", kFtpOptions, Edit<FtpKind>},
      {"ftp", "delete", "ID", "delete an FTP destination (its links stay)", {}, Delete<FtpKind>},
      {"ftp", "test", "[ID]", "test the stored destination, or without ID the options given", kFtpOptions, Test<FtpKind>},
      {"share", "list", "", "list the network shares", {}, List<ShareKind>},
      {"share", "show", "ID", "show one network share", {}, ShowOne<ShareKind>},
      {"share", "add", "", "add a network share", kShareOptions, Add<ShareKind>},
      {"share", "edit", "ID", "change the options given; no password option keeps the stored one", kShareOptions,
       Edit<ShareKind>},
      {"share", "delete", "ID", "delete a network share (its links stay)", {}, Delete<ShareKind>},
      {"share", "test", "[ID]", "write and remove a test file on the stored share, or without ID the options given",
       kShareOptions, Test<ShareKind>},
      {"qiniu", "list", "", "list the Qiniu buckets", {}, List<BucketKind>},
      {"qiniu", "show", "ID", "show one Qiniu bucket (the access key, never the secret key)", {}, ShowOne<BucketKind>},
      {"qiniu", "add", "", "add a Qiniu bucket", kQiNiuOptions, Add<BucketKind>},
      {"qiniu", "edit", "ID", "change the options given; an absent key keeps the stored one", kQiNiuOptions, Edit<BucketKind>},
      {"qiniu", "delete", "ID", "delete a Qiniu bucket (its links stay)", {}, Delete<BucketKind>},
      {"qiniu", "test", "[ID]", "test the stored bucket, or without ID the options given", kQiNiuOptions, Test<BucketKind>},
      {"link", "list", "TASK", "list the destinations of a task, newest first (the order of the uploads)", {},
       LinkList},
      {"link", "add", "TASK KIND ID", "copy the task's backups to a destination; KIND share|ftp|qiniu", {}, LinkAdd},
      {"link", "delete", "ID", "remove a link (kelvarctl link list shows the IDs)", {}, LinkDelete},
  };
  return kCommands;
}

}  // namespace kelvarctl
