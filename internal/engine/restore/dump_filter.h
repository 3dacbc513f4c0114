// The lines a MySQL dump made with --databases carries for its source database, removed as the
// dump streams by: restored under another name, the dump must never create or switch to its source.
#pragma once

#include <string>

namespace restore {

// Feed the dump in pieces of any size; what passes goes to `out`. Thread-compatible.
class SourceLinesFilter {
 public:
  void Feed(const char* data, size_t size, std::string* out);
  // The end of the dump: a last line without its line end is let through.
  void Finish(std::string* out);
  // How many lines were dropped so far.
  int dropped() const { return dropped_; }

 private:
  // Holds the start of the current line while it may still be one to drop.
  std::string pending_;
  bool passing_ = false;  // the current line is known to pass
  int dropped_ = 0;
};

}  // namespace restore
