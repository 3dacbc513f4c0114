/*
 * Turns a command line into one call on the engine's control channel, or passes it on to
 * RunConsole. Run looks for the group word first: a word other than "engine" goes to
 * RunStoreCommand, while "engine" or no word at all goes through ParseArgs, which fills a Command
 * without touching disk or network. The address is settled only after the task ID has been
 * converted, from --server or else from set.ini, and the engine is dialed last. A mistake in the
 * arguments therefore returns kExitUsage before any connection is opened.
 */
#include "kelvarctl/ctl.h"

#include <charconv>
#include <filesystem>
#include <iostream>
#include <ostream>

#include "internal/base/setting/setting.h"
#include "internal/clients/ctlchan/client.h"
#include "internal/operations/mcservice/engine.h"
#include "kelvarctl/console.h"

namespace kelvarctl {
namespace {

struct Command {
  std::string server;  // empty: from set.ini
  std::string verb;
  // Kept as text, since ParseArgs only counts words; Run converts it and reports a malformed
  // number with its own message.
  std::string id_text;
  bool help = false;
};

// Leaves the reason in *why on failure.
bool ParseArgs(const std::vector<std::string>& args, Command* cmd, std::string* why) {
  // Words are gathered apart from the options, so --server may stand before, between or after
  // them.
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The scan runs left to right and stops here, so nothing after --help is checked, while an
    // option error before it is still reported.
    if (a == "-h" || a == "--help") {
      cmd->help = true;
      return true;
    }
    if (a == "--server" || a.starts_with("--server=")) {
      // The separate form consumes the next argument, whatever it looks like. The joined form
      // drops the nine characters of "--server=", so "--server=h:1" gives "h:1".
      if (a == "--server" && i + 1 < args.size()) cmd->server = args[++i];
      if (a != "--server") cmd->server = a.substr(9);
      // The comma expression stores the reason and then yields false; the other error returns work
      // the same way.
      if (cmd->server.empty()) return *why = "--server needs HOST:PORT", false;
    } else if (a.starts_with("-")) {
      return *why = "unknown option " + a, false;
    } else {
      words.push_back(a);
    }
  }
  if (words.empty() || words[0] != "engine") return *why = "expected a group and a command", false;
  if (words.size() < 2) return *why = "missing command after \"engine\"", false;
  cmd->verb = words[1];
  const bool needs_id = cmd->verb == "reload" || cmd->verb == "drop" || cmd->verb == "next";
  if (cmd->verb != "version" && !needs_id) return *why = "unknown command \"" + cmd->verb + "\"", false;
  // The count includes the group and the verb: "engine next 3 4" has four words against a want of
  // 3, so words[3], "4", is the one named as unexpected.
  const size_t want = needs_id ? 3 : 2;
  if (words.size() < want) return *why = "\"" + cmd->verb + "\" needs a task ID", false;
  if (words.size() > want) return *why = "unexpected argument \"" + words[want] + "\"", false;
  if (needs_id) cmd->id_text = words[2];
  return true;
}

// from_chars stops at the first character it can't use, so the end check is what refuses "5x". A
// value beyond int64_t sets ec, and a leading minus is accepted.
bool ParseId(const std::string& text, int64_t* id) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *id);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// The address the engine listens on, as set.ini gives it.
bool AddressFromConfig(const std::string& program_dir, std::string* address, std::string* why) {
  const std::string path = (std::filesystem::path(program_dir) / "conf" / "set.ini").string();
  auto s = setting::Parse(path);
  if (!s.ok()) return *why = s.message(), false;
  *address = mcservice::EngineAddress(*s);
  return true;
}

// The group word: the first word that is not an option or the value of --server.
std::string GroupWord(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--server") {
      // Skips the option's value as well, or "--server h:1 engine version" would give "h:1" as the
      // group.
      ++i;
      continue;
    }
    if (!args[i].starts_with("-")) return args[i];
  }
  return "";
}

// The store commands take --server and --json anywhere on the line.
int RunStoreCommand(const std::vector<std::string>& args, const std::string& program_dir, std::istream& in,
                    std::ostream& out, std::ostream& err) {
  Globals globals;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") {
      globals.json = true;
    } else if (a == "--server" || a.starts_with("--server=")) {
      if (a == "--server" && i + 1 < args.size()) globals.server = args[++i];
      if (a != "--server") globals.server = a.substr(9);
      if (globals.server.empty()) {
        err << "kelvarctl: --server needs HOST:PORT (kelvarctl --help shows the commands)\n";
        return kExitUsage;
      }
    } else {
      // Unknown options stay in rest too, in their original order, and are left to RunConsole.
      rest.push_back(a);
    }
  }
  return RunConsole(rest, globals, program_dir, in, out, err);
}

}  // namespace

int Run(const std::vector<std::string>& args, const std::string& program_dir, std::ostream& out, std::ostream& err) {
  return Run(args, program_dir, std::cin, out, err);
}

int Run(const std::vector<std::string>& args, const std::string& program_dir, std::istream& in, std::ostream& out,
        std::ostream& err) {
  const std::string group = GroupWord(args);
  if (!group.empty() && group != "engine") return RunStoreCommand(args, program_dir, in, out, err);
  Command cmd;
  std::string why;
  if (!ParseArgs(args, &cmd, &why)) {
    err << "kelvarctl: " << why << " (kelvarctl --help shows the commands)\n";
    return kExitUsage;
  }
  if (cmd.help) {
    out << HelpText(group);
    return kExitOk;
  }
  int64_t id = 0;
  if (!cmd.id_text.empty() && !ParseId(cmd.id_text, &id)) {
    err << "kelvarctl: task ID must be a whole number, not \"" << cmd.id_text << "\"\n";
    return kExitUsage;
  }
  std::string address = cmd.server;
  if (address.empty() && !AddressFromConfig(program_dir, &address, &why)) {
    err << "kelvarctl: cannot read the engine's address: " << why << " (or give --server HOST:PORT)\n";
    return kExitUsage;
  }

  auto client = ctlchan::DialSingleService(address);
  if (!client.ok()) {
    err << "kelvarctl: engine not reachable: " << client.message() << "\n";
    return kExitEngine;
  }
  auto& c = **client;
  // Returns the exit status as well as printing, so a failed call can report and leave in one
  // statement.
  auto fail = [&](const std::string& what, const std::string& message) {
    err << "kelvarctl: " << what << " failed: " << message << "\n";
    return kExitEngine;
  };
  if (cmd.verb == "version") {
    auto r = c.GetServerCode(0);
    if (!r.ok()) return fail("GetServerCode", r.message());
    out << *r << "\n";
  } else if (cmd.verb == "reload") {
    auto r = c.TaskStore(id);
    if (!r.ok()) return fail("TaskStore " + cmd.id_text, r.message());
    out << "TaskStore(" << id << ") = " << *r << "\n";
  } else if (cmd.verb == "drop") {
    auto r = c.DeTask(id);
    if (!r.ok()) return fail("DeTask " + cmd.id_text, r.message());
    out << "DeTask(" << id << ") = " << *r << "\n";
  } else {
    // Only "next" gets here, because ParseArgs has already refused verbs other than the four it
    // knows.
    auto r = c.GetTaskTimeInfo(id);
    if (!r.ok()) return fail("GetTaskTimeInfo " + cmd.id_text, r.message());
    out << r->Text() << "\n";
  }
  c.Close();
  return kExitOk;
}

}  // namespace kelvarctl
