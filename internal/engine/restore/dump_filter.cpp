#include "internal/engine/restore/dump_filter.h"

#include <cstring>
#include <string_view>

namespace restore {
namespace {

// The dump tool writes "CREATE DATABASE /*!32312 IF NOT EXISTS*/ `db` ...;" and "USE `db`;" each on
// a line of its own; data lines start otherwise (strings keep their line ends escaped).
constexpr std::string_view kDropped[] = {"CREATE DATABASE ", "USE `"};

// Whether the line so far may still start like a dropped one.
bool MayDrop(std::string_view start) {
  for (std::string_view d : kDropped) {
    const size_t n = std::min(start.size(), d.size());
    if (start.substr(0, n) == d.substr(0, n)) return true;
  }
  return false;
}

bool Drops(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (!line.ends_with(';')) return false;
  for (std::string_view d : kDropped)
    if (line.starts_with(d)) return true;
  return false;
}

}  // namespace

void SourceLinesFilter::Feed(const char* data, size_t size, std::string* out) {
  size_t i = 0;
  while (i < size) {
    if (passing_) {
      // Copy up to and including the line end.
      const char* nl = static_cast<const char*>(memchr(data + i, '\n', size - i));
      const size_t end = nl == nullptr ? size : static_cast<size_t>(nl - data) + 1;
      out->append(data + i, end - i);
      if (nl != nullptr) passing_ = false;
      i = end;
      continue;
    }
    // At a line's start or within a pending line that may be dropped.
    const char* nl = static_cast<const char*>(memchr(data + i, '\n', size - i));
    const size_t end = nl == nullptr ? size : static_cast<size_t>(nl - data) + 1;
    pending_.append(data + i, end - i);
    i = end;
    if (nl != nullptr) {
      if (Drops(pending_)) {
        ++dropped_;
      } else {
        out->append(pending_);
      }
      pending_.clear();
    } else if (!MayDrop(pending_)) {
      out->append(pending_);
      pending_.clear();
      passing_ = true;
    }
  }
}

void SourceLinesFilter::Finish(std::string* out) {
  if (!pending_.empty() && !Drops(pending_)) out->append(pending_);
  if (!pending_.empty() && Drops(pending_)) ++dropped_;
  pending_.clear();
  passing_ = false;
}

}  // namespace restore
