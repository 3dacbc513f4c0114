// What a backup run made, per database: the lines of the run's output (the file written, the
// archive, the plain file removed, each copy sent, in the order it happened) and, for the
// catalogue, the file handed over, where its copies went and the rows of its tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/utils/format.h"
#include "internal/engine/dbutil/dump_rows.h"

namespace dbutil {

// One copy of the handed-over file at a destination: its catalogue place ("ftp:3"), its path
// there and its size (read back, or sent when not checked).
struct SentCopy {
  std::string place;
  std::string path;
  int64_t size = 0;
};

struct Made {
  std::vector<std::string> lines;  // without the database's name (the run puts "<db>" before each)
  std::string handed_over;         // the local file handed over; empty until one was
  bool archive = false;
  bool encrypted = false;
  std::vector<SentCopy> copies;
  // The tables of a MySQL dump and the rows it wrote, counted when the task tests its restores.
  bool rows_counted = false;
  std::vector<DumpTable> tables;
};

// Callers that do not keep the lines pass null.
inline void Note(Made* made, std::string line) {
  if (made != nullptr) made->lines.push_back(std::move(line));
}

inline std::string BytesText(int64_t bytes) { return utils::Sprintf("%d 字节", bytes); }

}  // namespace dbutil
