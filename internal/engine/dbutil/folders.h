// The backup folders the engine makes, private to its user, and the check the storage page asks
// the engine for before a folder is stored: can the engine's user create it and write into it.
#pragma once

#include <string>

#include "internal/base/utils/status.h"

namespace dbutil {

// Creates every missing level of `path` with mode 0700 (less under a stricter umask); levels that
// exist keep their mode. The error is the system's reason; callers name the folder.
utils::Status MakePrivateFolders(const std::string& path);

// Empty when the engine's user can keep backups in `folder`: an absolute path, created (0700) when
// missing, in which a probe file is written and removed. Otherwise the reason, in the words the
// storage page shows.
std::string CheckStoreFolder(const std::string& folder);

}  // namespace dbutil
