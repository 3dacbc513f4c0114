// kelvarctl's store commands: every operation of the console (instances, tasks, logs,
// destinations, links, storage settings, the administrator) over the console's own operation
// set, working on the store in the program folder whether or not the engine runs.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kelvarctl {

// Options that apply to every command.
struct Globals {
  std::string server;  // engine address; empty: [server] ip and port of set.ini
  bool json = false;   // listings and show print JSON
};

// args: the group word and what follows, without the global options. Messages of the operation
// set are printed as they are; the exit status is one of ctl.h's.
int RunConsole(const std::vector<std::string>& args, const Globals& globals, const std::string& program_dir,
               std::istream& in, std::ostream& out, std::ostream& err);

// The whole program's help; with a group (and a command) only theirs. Empty for an unknown one.
std::string HelpText(const std::string& group = "", const std::string& verb = "");

}  // namespace kelvarctl
