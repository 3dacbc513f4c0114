// The hash the catalogue keeps of every backup file, so that a copy is checked before anything is
// restored from it.
#pragma once

#include <string>

#include "internal/base/utils/status.h"

namespace catalogue {

// The SHA-256 of a file, in lower-case hex.
utils::Result<std::string> FileSha256(const std::string& path);

}  // namespace catalogue
