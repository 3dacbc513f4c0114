// kelvarctl ftp, share, qiniu and link: the places backups are copied to, and which of them a
// task uses. The three kinds of destination share one set of commands over the operation set's
// description of each kind; here each kind adds only its JSON fields and how its options fill its form.
#include <array>
#include <ostream>
#include <utility>

#include "internal/base/utils/utils.h"
#include "internal/operations/mcservice/destkinds.h"
#include "internal/operations/mcservice/destpages.h"
#include "internal/operations/mcservice/links.h"
#include "kelvarctl/command.h"

namespace kelvarctl {
namespace {

// These tables are read both ways: CodeOpt turns an option's word into the stored number, and
// NameOf turns the number back into the word for output. Changing a number would change the
// meaning of records already saved.
const Codes kFtpConnect = {{"plain", 1}, {"implicit", 2}, {"explicit", 3}};
const Codes kFtpModes = {{"passive", 0}, {"active", 1}};

// What kelvarctl adds to a kind of destination: the key that says whether a secret is stored, the
// columns of its list, and the form that add and an options-only test start from.
template <class Kind>
struct KindLine {
  // A function rather than a reference, so the initializers below only store its address and the
  // kind is fetched when a command needs it.
  const Kind& (*kind)();
  const char* secret_state;
  std::vector<std::string> columns;
  typename Kind::Form blank;
};

// A new FTP destination sends to the server's root folder unless --path says otherwise.
mcservice::FtpForm AtRoot() {
  mcservice::FtpForm f;
  f.Path = "/";
  return f;
}

// These three objects are passed as template arguments by reference, which requires static
// storage. Each one gives its own set of plain functions, such as List<kFtp> and List<kShare>,
// that fit in the Command table. Every column must be a key that ToJson writes.
const KindLine<mcservice::FtpKind> kFtp = {
    mcservice::FtpServers, "password_set", {"id", "name", "host", "port", "path", "connect", "user"}, AtRoot()};
const KindLine<mcservice::ShareKind> kShare = {mcservice::NetworkShares, "password_set", {"id", "name", "path", "user"}, {}};
const KindLine<mcservice::BucketKind> kBucket = {mcservice::QiniuBuckets, "secret_key_set", {"id", "name", "bucket"}, {}};

// ---- each kind's own fields: shown between "id, name" and "secret_unreadable", read from options ----

Json OwnFields(const models::Ftp& f) {
  // The record keeps Anonymous as a number; the comparison makes it a JSON boolean. The connection
  // type and mode appear as the same words their options accept.
  return Json{{"host", f.IpAddress}, {"port", f.Port}, {"path", f.Path}, {"connect", NameOf(kFtpConnect, f.ConnectType)},
              {"user", f.FtpUser}, {"anonymous", f.Anonymous != 0}, {"timeout", f.Timeout},
              {"mode", NameOf(kFtpModes, f.TransferMode)}};
}
Json OwnFields(const models::NetShare& s) { return Json{{"path", s.Host}, {"user", s.User}}; }
// The access key is left out here, so list doesn't carry it; ShownOnly adds it for show.
Json OwnFields(const models::QiNiu& q) { return Json{{"bucket", q.SpaceName}}; }

// What show adds to the list's fields: the bucket's access key is no secret; the console shows it too.
template <class Record>
void ShownOnly(Json&, const Record&) {}
// Overload resolution prefers this non-template function for a bucket, while other records take
// the empty template above.
void ShownOnly(Json& j, const models::QiNiu& q) { j["access_key"] = q.AccessKey; }

// An absent option leaves the field alone, which is how an edit keeps stored values. An option
// given with an empty value does overwrite it.
void Text(const Parsed& p, const char* option, std::string& field) {
  if (p.Has(option)) field = p.Get(option);
}
// As Text, but without surrounding white space: " photos " is stored as "photos".
void Trimmed(const Parsed& p, const char* option, std::string& field) {
  if (p.Has(option)) field = std::string(utils::TrimSpace(p.Get(option)));
}
// The secret only from its secret options; none given leaves it empty (an edit keeps the stored one).
utils::Status Secret(Ctx& ctx, const Parsed& p, const char* option, const std::string& prompt, std::string& field) {
  auto secret = ctx.secrets.Read(p, option, prompt);
  if (!secret.ok()) return secret.status();
  // Assigned even when no secret was given, so an empty field reaches the save.
  field = *secret;
  return utils::Status::Ok();
}

utils::Status ReadOwn(Ctx& ctx, const Parsed& p, mcservice::FtpForm& f) {
  // The text fields are filled first because the password prompt at the end names the user and the
  // host.
  Text(p, "host", f.IpAddress);
  Text(p, "path", f.Path);
  Text(p, "user", f.FtpUser);
  // The form's present value goes in as the one to fall back on, so the same code serves a blank
  // form and a stored one. The upper bounds of 65535 and 600 also mean the later casts to int lose
  // nothing.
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
  // The secret comes last, so a refused option, such as a port of 70000, ends the command before
  // the terminal or standard input is read.
  return Secret(ctx, p, "password", "FTP password of " + f.FtpUser + " on " + f.IpAddress, f.FtpPass);
}
utils::Status ReadOwn(Ctx& ctx, const Parsed& p, mcservice::NetShareForm& f) {
  // The share's path is held in the field called Host, both here and in OwnFields.
  Text(p, "path", f.Host);
  Text(p, "user", f.User);
  return Secret(ctx, p, "password", "password of " + f.User + " on " + f.Host, f.Pass);
}
utils::Status ReadOwn(Ctx& ctx, const Parsed& p, mcservice::QiNiuForm& f) {
  Trimmed(p, "bucket", f.SpaceName);
  Trimmed(p, "access-key", f.AccessKey);
  // The prompt names the access key, or the bucket when no key is set. Secret is not used here
  // because the value still has to be trimmed before it goes into the form.
  auto secret = ctx.secrets.Read(p, "secret-key", "secret key of " + (f.AccessKey.empty() ? f.SpaceName : f.AccessKey));
  if (!secret.ok()) return secret.status();
  f.SecretKey = std::string(utils::TrimSpace(*secret));
  return utils::Status::Ok();
}

// ---- the commands of every kind ----

template <class Record>
Json ToJson(const Record& r) {
  Json j{{"id", r.Id}, {"name", r.Name}};
  // The overload for the record's type supplies the middle fields, so a new kind needs an
  // OwnFields of its own before this template compiles for it.
  j.update(OwnFields(r));
  // The stored secret does not decrypt (a lost key): it must be entered again.
  j["secret_unreadable"] = r.SecretUnreadable;
  return j;
}

// The form from the options over a starting point.
template <class Form>
utils::Result<Form> Read(Ctx& ctx, const Parsed& p, Form f) {
  // The form arrives by value, so the starting point, which may be the shared blank, stays
  // unchanged. ReadOwn is chosen by the form's type, and its error status becomes the error of the
  // result.
  Text(p, "name", f.Name);
  if (auto st = ReadOwn(ctx, p, f); !st.ok()) return st;
  return f;
}

template <const auto& Line>
int List(Ctx& ctx, const Parsed&) {
  // Starts as an array so that a kind without records yields [] and not null.
  Json list = Json::array();
  for (const auto& r : Line.kind().operations.all()) list.push_back(ToJson(r));
  Listing(ctx, list, Line.columns);
  return kExitOk;
}

template <const auto& Line>
int ShowOne(Ctx& ctx, const Parsed& p) {
  const auto& kind = Line.kind();
  // Declares id for the lines below and leaves the function early if the argument is no valid ID,
  // which is why *id needs no further check.
  KELVARCTL_TRY(id, IdArg(p, 0, kind.names.id_name));
  auto r = kind.operations.load(*id);
  if (!r.ok()) return ctx.Fail(r.message());
  Json j = ToJson(*r);
  ShownOnly(j, *r);
  // The kind holds a pointer to member, so this one line reads the secret field of whichever
  // record type is loaded. The Line supplies the key under which its state is reported.
  SecretState(j, Line.secret_state, (*r).*kind.secret);
  Show(ctx, j);
  return kExitOk;
}

template <const auto& Line, class Form>
int Store(Ctx& ctx, const Parsed& p, const Form& start) {
  const auto& kind = Line.kind();
  // Reading, checking and saving run in this order, so a bad option or a refused form leaves the
  // store unchanged. Add and edit differ only in the form they start from.
  KELVARCTL_TRY(f, Read(ctx, p, start));
  // An empty string from check means no objection. An objection counts as a usage error, while a
  // save that fails counts as a failed operation.
  if (const std::string problem = kind.check(*f); !problem.empty()) return ctx.Usage(problem);
  auto id = kind.operations.save(*f);
  if (!id.ok()) return ctx.Fail(id.message());
  return Saved(ctx, kind.names.group, *id);
}

template <const auto& Line>
int Add(Ctx& ctx, const Parsed& p) {
  return Store<Line>(ctx, p, Line.blank);
}

template <const auto& Line>
int Edit(Ctx& ctx, const Parsed& p) {
  const auto& kind = Line.kind();
  KELVARCTL_TRY(id, IdArg(p, 0, kind.names.id_name));
  // The record is loaded before the options are read, so an unknown ID fails without first asking
  // for a password. Its form then becomes the starting point, and options that are absent keep
  // their stored values.
  auto r = kind.operations.load(*id);
  if (!r.ok()) return ctx.Fail(r.message());
  return Store<Line>(ctx, p, kind.form_of(*r));
}

template <const auto& Line>
int Delete(Ctx& ctx, const Parsed& p) {
  const auto& kind = Line.kind();
  KELVARCTL_TRY(id, IdArg(p, 0, kind.names.id_name));
  if (auto st = kind.operations.remove(*id); !st.ok()) return ctx.Fail(st.message());
  return Done(ctx, kind.names.group, *id, "deleted");
}

// With an ID the stored destination; without one exactly the options given.
template <const auto& Line>
int Test(Ctx& ctx, const Parsed& p) {
  const auto& kind = Line.kind();
  utils::Status tested;
  if (!p.words().empty()) {
    KELVARCTL_TRY(id, IdArg(p, 0, kind.names.id_name));
    // kind is a const reference, and the qualifiers must come off before its nested Form type can
    // be named.
    typename std::remove_cvref_t<decltype(kind)>::Form stored;
    // Only the ID is filled in; the rest of the form keeps its defaults, and the kind's test
    // operation works from the ID.
    stored.Id = *id;
    tested = kind.operations.test(stored);
  } else {
    // Starts from the same blank as add, so an FTP test without --path also uses the folder "/".
    KELVARCTL_TRY(f, Read(ctx, p, Line.blank));
    tested = kind.operations.test(*f);
  }
  if (!tested.ok()) return ctx.Fail(tested.message());
  ctx.out << mcservice::kTestPassed << "\n";
  return kExitOk;
}

// ---- links ----

// Name and where of a linked destination, empty when it is gone.
template <const auto& Line>
std::pair<std::string, std::string> Linked(int64_t id) {
  const auto& kind = Line.kind();
  // Any failed load gives the empty pair instead of an error. Deleting a destination leaves its
  // links in place, so link list must still show such a row for its ID to be found and passed to
  // link delete.
  if (auto r = kind.operations.load(id); r.ok()) return {r->Name, kind.where(*r)};
  return {};
}

std::pair<std::string, std::string> LinkedDestination(int kind, int64_t id) {
  // The link's type code decides which kind's records the ID belongs to, since an ID alone doesn't
  // tell a share from a bucket. An unknown code is treated like a destination that is gone.
  switch (kind) {
    case models::DestNetShare: return Linked<kShare>(id);
    case models::DestFtp: return Linked<kFtp>(id);
    case models::DestQiNiu: return Linked<kBucket>(id);
    default: return {};
  }
}

int LinkList(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(task, IdArg(p, 0, "task ID"));
  Json list = Json::array();
  for (const auto& l : mcservice::TaskLinks(*task)) {
    // Each link costs one load of its destination, because the link itself holds only the type and
    // the ID.
    const auto [name, where] = LinkedDestination(l.Type, l.DestinationId);
    list.push_back(Json{{"id", l.Id},
                        {"task", l.TaskId},
                        {"kind", NameOf(kLinkKinds, l.Type)},
                        {"destination", l.DestinationId},
                        {"name", name},
                        {"where", where}});
  }
  // The task is in every JSON object but not among the columns, as it would repeat the argument on
  // each row.
  Listing(ctx, list, {"id", "kind", "destination", "name", "where"});
  return kExitOk;
}

int LinkAdd(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(task, IdArg(p, 0, "task ID"));
  // The words are the task, the kind and the destination ID, in that order. The count is checked
  // here because words()[1] is read directly, whereas IdArg is given a position to look at.
  if (p.words().size() < 2) return ctx.Usage("missing KIND (" + Names(kLinkKinds) + ")");
  KELVARCTL_TRY(kind, CodeOf(kLinkKinds, "KIND", p.words()[1]));
  KELVARCTL_TRY(dest, IdArg(p, 2, "destination ID"));
  // The leading 0 stands where a link's own ID goes; the new ID comes back as the result. "link
  // add 7 ftp 3" passes 0, 7, the code for ftp and 3.
  auto id = mcservice::LinkDestination({0, *task, *kind, *dest});
  if (!id.ok()) return ctx.Fail(id.message());
  return Saved(ctx, "link", *id);
}

int LinkDelete(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "link ID"));
  if (auto st = mcservice::DeleteLink(*id); !st.ok()) return ctx.Fail(st.message());
  return Done(ctx, "link", *id, "deleted");
}

// ReadOwn and Read look options up by these same names, so a rename has to be made in both places.
// A null value name marks an option that takes no value: the password is never an argument itself,
// the option only says where to read it from.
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

// The six commands of a kind's group; summaries in the order list, show, add, edit, delete, test.
template <const auto& Line>
void AddGroup(std::vector<Command>& commands, const std::array<const char*, 6>& summaries,
              const std::vector<OptionSpec>& options) {
  const char* group = Line.kind().names.group;
  // The handlers are instantiated for this Line, so the table needs no further record of the kind.
  // Only add, edit and test are given the options, because they alone build a form from them.
  commands.push_back({group, "list", "", summaries[0], {}, List<Line>});
  commands.push_back({group, "show", "ID", summaries[1], {}, ShowOne<Line>});
  commands.push_back({group, "add", "", summaries[2], options, Add<Line>});
  commands.push_back({group, "edit", "ID", summaries[3], options, Edit<Line>});
  commands.push_back({group, "delete", "ID", summaries[4], {}, Delete<Line>});
  commands.push_back({group, "test", "[ID]", summaries[5], options, Test<Line>});
}

std::vector<Command> AllCommands() {
  std::vector<Command> commands;
  AddGroup<kFtp>(commands,
                 {"list the FTP destinations", "show one FTP destination", "add an FTP destination",
                  "change the options given; no password option keeps the stored one",
                  "delete an FTP destination (its links stay)", "test the stored destination, or without ID the options given"},
                 kFtpOptions);
  AddGroup<kShare>(commands,
                   {"list the network shares", "show one network share", "add a network share",
                    "change the options given; no password option keeps the stored one",
                    "delete a network share (its links stay)",
                    "write and remove a test file on the stored share, or without ID the options given"},
                   kShareOptions);
  AddGroup<kBucket>(commands,
                    {"list the Qiniu buckets", "show one Qiniu bucket (the access key, never the secret key)",
                     "add a Qiniu bucket", "change the options given; an absent key keeps the stored one",
                     "delete a Qiniu bucket (its links stay)", "test the stored bucket, or without ID the options given"},
                    kQiNiuOptions);
  // The link commands work across all three kinds, so they are ordinary functions added once
  // instead of through AddGroup.
  commands.push_back({"link", "list", "TASK", "list the destinations of a task, newest first (the order of the uploads)",
                      {}, LinkList});
  commands.push_back(
      {"link", "add", "TASK KIND ID", "copy the task's backups to a destination; KIND share|ftp|qiniu", {}, LinkAdd});
  commands.push_back({"link", "delete", "ID", "remove a link (kelvarctl link list shows the IDs)", {}, LinkDelete});
  return commands;
}

}  // namespace

const std::vector<Command>& DestinationCommands() {
  // Built on the first call and then kept for the life of the program, so callers may hold on to
  // the reference.
  static const std::vector<Command> kCommands = AllCommands();
  return kCommands;
}

}  // namespace kelvarctl
