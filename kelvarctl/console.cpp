/*
 * Leads a command line from its group word to a handler, and writes the help from the same table
 * of commands. RunConsole hands notify to its own entry point, then answers help, finds the
 * command, and checks options and argument count. Only after that does it load the configuration
 * and open the store, so a mistyped command touches neither. Handlers rely on that order: they use
 * the loaded setting and the opened store without checking for them.
 */
#include "kelvarctl/console.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "internal/base/app/app.h"
#include "internal/base/setting/setting.h"
#include "internal/base/utils/format.h"
#include "internal/store/migration.h"
#include "internal/store/store.h"
#include "kelvarctl/command.h"
#include "kelvarctl/notify.h"

namespace kelvarctl {
namespace {

namespace fs = std::filesystem;

// Every group's commands; the help lists a group's commands in this order.
const std::vector<Command>& Commands() {
  // Built once, on the first call, and not changed afterwards. FindCommand hands out pointers into
  // this vector, which stay good only because of that.
  static const std::vector<Command> kCommands = [] {
    std::vector<Command> all;
    for (const auto* group : {&InstanceCommands(), &NodeCommands(), &TaskCommands(), &LogCommands(),
                              &BackupCommands(), &RestoreCommands(), &RestoreTestCommands(), &DestinationCommands(), &StorageCommands(), &RetentionCommands()})
      all.insert(all.end(), group->begin(), group->end());
    // Served by ctl.cpp; listed here for the help.
    const std::vector<Command> engine = {
        {"engine", "version", "", "the engine's version", {}, nullptr},
        {"engine", "reload", "ID", "make the engine reload task ID from the store (when it is enabled)", {}, nullptr},
        {"engine", "drop", "ID", "make the engine drop task ID from its schedule", {}, nullptr},
        {"engine", "next", "ID", "the next run time of task ID (0001-01-01 00:00:00 when none)", {}, nullptr},
    };
    // These entries have no handler. RunConsole turns the engine group away before it looks for a
    // command, so the null pointers are not called from there.
    all.insert(all.end(), engine.begin(), engine.end());
    return all;
  }();
  return kCommands;
}

// Written by hand, unlike the help of a group or command, which is put together from the table. A
// new group, command or code therefore needs a change here as well.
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
    "  log       list [--page N --size N]|show ID|prune MONTHS  runs of the tasks\n"
    "  backup    list [--task ID --database NAME]|show ID|scan [--task ID]  the backups and their copies\n"
    "  restore   ID [--from PLACE --instance ID --database NAME --replace]|status RUN|cancel RUN\n"
    "                                                    restore a backup through the engine\n"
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
    "  database types   sqlserver mysql postgresql (oracle stored, not run)\n"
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

// Help texts start in column 30. "  --task ID" is 11 characters and gets 19 spaces; a left part of
// 30 or more stands alone and its text follows on the next line. An option without a value has a
// null value name.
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

// A group may have a command without a verb ("restore ID"): any word that is no verb of the
// group is that command's first argument.
const Command* FindCommand(const std::string& group, const std::string& verb) {
  // A matching verb wins at once; the verbless command is only remembered until the search ends.
  // So "restore status 3" finds status, while "restore 12" falls back to the command that takes an
  // ID. The result is null when the group has neither.
  const Command* verbless = nullptr;
  for (const auto& c : Commands()) {
    if (group != c.group) continue;
    if (verb == c.verb) return &c;
    if (*c.verb == '\0') verbless = &c;
  }
  return verbless;
}

bool KnownGroup(const std::string& group) {
  return std::any_of(Commands().begin(), Commands().end(), [&](const Command& c) { return group == c.group; });
}

// The program folder's settings and store, with any missing tables made, as the console's
// start-up does.
utils::Status OpenProgramFolder(const std::string& program_dir) {
  // The store is opened before the two installs, which add to it, and the first step that fails
  // ends the rest.
  MORVIK_RETURN_IF_ERROR(models::OpenStore((fs::path(program_dir) / models::kStoreFileName).string()));
  MORVIK_RETURN_IF_ERROR(models::CliMigration::Install());
  return models::Migration::Install();
}

// The configuration, then the store (what every store command needs).
utils::Status LoadProgramFolder(const std::string& program_dir) {
  // Given to RunNotify as a callback. RunConsole takes the same steps separately, because there an
  // unreadable configuration and a store that cannot be opened end with different exit statuses.
  auto settings = setting::Parse((fs::path(program_dir) / "conf" / "set.ini").string());
  if (!settings.ok()) return utils::Status::Error("cannot read the configuration: " + settings.message());
  app::SetSetting(std::move(settings).value());
  return OpenProgramFolder(program_dir);
}

}  // namespace

// An empty answer means that the group or command is unknown, and RunConsole turns it into a usage
// error. In a group with a verbless command an unknown word still finds that command, so its help
// is shown.
std::string HelpText(const std::string& group, const std::string& verb) {
  if (group.empty()) return kOverview;
  if (!verb.empty()) {
    const Command* c = FindCommand(group, verb);
    if (c == nullptr) return "";
    // The spaces are added only next to parts that exist, giving "backup show ID" with a verb and
    // "restore ID" without one.
    std::string usage = std::string(c->group) + (*c->verb ? " " : "") + c->verb + (*c->args ? " " : "") + c->args;
    std::string out = utils::Sprintf("usage: kelvarctl %s\n\n%s\n", usage, c->summary);
    if (!c->options.empty()) out += "\noptions:\n" + OptionLines(c->options);
    return out;
  }
  if (!KnownGroup(group)) return "";
  std::string out = "usage: kelvarctl " + group + " COMMAND [ARGS] [OPTIONS]\n\ncommands:\n";
  for (const auto& c : Commands()) {
    if (group != c.group) continue;
    std::string left = std::string("  ") + c.verb + (*c.verb && *c.args ? " " : "") + c.args;
    // Summaries start in column 22: "  show ID" is 9 characters and gets 13 spaces. A longer left
    // part is followed by two spaces on the same line.
    if (left.size() < 22) left += std::string(22 - left.size(), ' ');
    else left += "  ";
    out += left + c.summary + "\n";
  }
  return out + "\n\"kelvarctl " + group + " COMMAND --help\" shows a command's options.\n";
}

int RunConsole(const std::vector<std::string>& args, const Globals& globals, const std::string& program_dir,
               std::istream& in, std::ostream& out, std::ostream& err) {
  Ctx ctx{in, out, err, globals, program_dir};
  // The help option counts wherever it stands, so it also works after a command's arguments.
  const bool help = std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
  const std::string group = args.empty() ? "" : args[0];
  // A second word that begins with a dash is an option, not a verb; "backup --help" is thus a
  // question about the whole group.
  const std::string verb = args.size() < 2 || args[1].starts_with("-") ? "" : args[1];
  // notify is not in the table, so it must be caught before KnownGroup refuses it. The group word
  // came from args[0], so skipping one element stays within the vector.
  if (group == "notify") {
    return RunNotify(std::vector<std::string>(args.begin() + 1, args.end()), globals,
                     [&] { return LoadProgramFolder(program_dir); }, in, out, err);
  }
  // This also refuses an empty command line, whose group is the empty string.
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
  // A verbless command's arguments start right after the group.
  auto parsed = Parsed::Parse(std::vector<std::string>(args.begin() + (*cmd->verb ? 2 : 1), args.end()), cmd->options);
  if (!parsed.ok()) return ctx.Usage(parsed.message());
  // The number of positional arguments is read off the help text: "" allows 0, "ID" 1 and "TASK
  // KIND ID", with two spaces, 3. The text must therefore hold exactly one space between
  // arguments. Too few are not noticed here; IdArg reports them in the handler.
  const size_t takes = std::count(cmd->args, cmd->args + std::strlen(cmd->args), ' ') + (*cmd->args ? 1 : 0);
  if (parsed->words().size() > takes) return ctx.Usage("unexpected argument \"" + parsed->words()[takes] + "\"");

  // An unreadable configuration is reported as a usage error, status 2, as the help promises; a
  // store that cannot be opened is a failure, status 1.
  auto settings = setting::Parse((fs::path(program_dir) / "conf" / "set.ini").string());
  if (!settings.ok()) return ctx.Usage("cannot read the configuration: " + settings.message());
  // Must come before the handler runs, since Ctx::EngineAddress reads this setting when --server
  // is absent.
  app::SetSetting(std::move(settings).value());
  if (auto st = OpenProgramFolder(program_dir); !st.ok()) return ctx.Fail("kelvarctl: cannot open the store: " + st.message());
  return cmd->run(ctx, *parsed);
}

}  // namespace kelvarctl
