// kelvarctl: the headless console. Every console operation on the store in its program folder,
// and the calls to the engine's control channel. Run() is the whole program apart from finding
// its own folder.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kelvarctl {

// Exit statuses: done; the operation failed (the engine could not be reached, the call failed,
// or the operation set refused it); the command line or the configuration is wrong.
inline constexpr int kExitOk = 0;
inline constexpr int kExitEngine = 1;
inline constexpr int kExitFailed = kExitEngine;
inline constexpr int kExitUsage = 2;

// args without the program name. The engine's address comes from <program_dir>/conf/set.ini
// unless --server HOST:PORT is given. Answers go to out; a failure is one line on err.
int Run(const std::vector<std::string>& args, const std::string& program_dir, std::ostream& out, std::ostream& err);
// The same with secrets given by --password-stdin read from `in`.
int Run(const std::vector<std::string>& args, const std::string& program_dir, std::istream& in, std::ostream& out,
        std::ostream& err);

}  // namespace kelvarctl
