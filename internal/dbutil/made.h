// What a backup run made, as lines of the run's output: per database the file written, the
// archive, the plain file removed and each copy sent, in the order it happened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/modules/utils/format.h"

namespace dbutil {

// The lines of one database, without its name (the run puts "<db>" before each).
using Made = std::vector<std::string>;

// Callers that do not keep the lines pass null.
inline void Note(Made* made, std::string line) {
  if (made != nullptr) made->push_back(std::move(line));
}

inline std::string BytesText(int64_t bytes) { return utils::Sprintf("%d 字节", bytes); }

}  // namespace dbutil
