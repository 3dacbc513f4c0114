// kelvarctl: the command-line client of the engine's control channel, the first piece of the
// headless console. Run() is the whole program apart from finding its own folder.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kelvarctl {

// Exit statuses: the call was answered; the engine could not be reached or the call failed; the
// command line or the configuration is wrong.
inline constexpr int kExitOk = 0;
inline constexpr int kExitEngine = 1;
inline constexpr int kExitUsage = 2;

// args without the program name. The engine's address comes from <program_dir>/conf/set.ini
// unless --server HOST:PORT is given. Answers go to out; a failure is one line on err.
int Run(const std::vector<std::string>& args, const std::string& program_dir, std::ostream& out, std::ostream& err);

}  // namespace kelvarctl
