// The tables a MySQL dump creates and the rows it writes into each, counted as the dump's bytes
// go by: the row counts a restore test later expects to find, taken from the dump's own snapshot.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/utils/status.h"

namespace dbutil {

struct DumpTable {
  std::string name;
  int64_t rows = 0;
};

// Feed the dump in pieces of any size. Tables are those of the dump's CREATE TABLE lines, in the
// dump's order; rows are the value groups of its INSERT INTO statements, quoted text (with
// backslash escapes and doubled quotes) skipped. Views and their stand-ins are not tables.
class DumpRowCounter {
 public:
  void Feed(std::string_view bytes);
  const std::vector<DumpTable>& tables() const { return tables_; }

 private:
  enum class State { kLineStart, kSkipLine, kName, kNameQuote, kBeforeValues, kBackquoted, kValues, kQuoted, kEscaped };
  void Step(char c);
  void NameDone();
  // The table a name stands for, added when the dump first names it.
  DumpTable& TableNamed(const std::string& name);

  State state_ = State::kLineStart;
  std::string head_;      // the start of the line while it may still open a statement that counts
  bool inserting_ = false;  // the name being read is an INSERT's (else a CREATE TABLE's)
  std::string name_;
  std::string window_;    // the last letters before the values, to find "VALUES"
  char quote_ = 0;
  int depth_ = 0;
  DumpTable* current_ = nullptr;
  std::vector<DumpTable> tables_;
  std::map<std::string, size_t> index_;
};

// Counts the dump file's tables and rows; the error names the file.
utils::Result<std::vector<DumpTable>> CountDumpRows(const std::string& file);

}  // namespace dbutil
