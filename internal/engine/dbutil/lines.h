// Reports that gather several failures put one per line.
#pragma once

#include <string>
#include <vector>

namespace dbutil {

inline std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
  return out;
}

}  // namespace dbutil
