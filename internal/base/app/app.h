// Where a program lives and what version it is: the work directory (the executable's folder),
// the folders and files derived from it, the version number and the version file.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/setting/setting.h"
#include "internal/base/utils/status.h"

namespace app {

// The version text of both programs in this release.
inline constexpr const char* kVersionText = "2.2";

struct Paths {
  std::string WorkDir;      // folder of the executable
  std::string ConfDir;      // <work>/conf, created at start
  std::string LogDir;       // <work>/log, created at start
  std::string AppConfig;    // <work>/conf/set.ini
  std::string VersionFile;  // <work>/conf/.version
  std::string DumpDir;      // <work>/dump/mysql
};

// "v1.5" -> 150, "2.2" -> 220, "1.5.1" -> 151, "2" -> 20.
utils::Result<int> ToNumberVersion(std::string_view text);

// Start-up of both programs: sets up the logger, finds the executable's folder, derives the paths,
// creates conf and log (0755) and computes the version number. Every failure is fatal.
void InitEnv(std::string_view version_text);
// The same for a given work directory (tests, tools).
void InitEnvIn(const std::string& work_dir, std::string_view version_text);

// Valid after InitEnv; read-only afterwards.
const Paths& GetPaths();
int VersionId();

// The settings record, stored once at start by the program's start-up and read-only afterwards.
void SetSetting(setting::Setting s);
const setting::Setting& GetSetting();

// Version file: missing -> 0; unreadable or not a whole number -> error.
utils::Result<int> ReadVersionFile(const std::string& path);
utils::Status WriteVersionFile(const std::string& path, int version);
// The fatal-on-error forms the engine uses at start.
int GetUpgradeVersion();
void UpdateVersionFile();

// One engine per program folder: the lock file beside the store.
inline constexpr const char* kEngineLockName = "zelqcrontandri.db.lock";
// Takes an exclusive lock on the file (created when missing) for the life of the process and
// writes the process id into it. When another process holds it, the error names that process's
// id. The descriptor is not inherited by children.
utils::Status LockExclusive(const std::string& path);
// The engine's form at start: locks <work>/zelqcrontandri.db.lock; when another engine holds it,
// says so on standard error and in the log, and ends the process with status 1.
void LockEngine();

}  // namespace app
