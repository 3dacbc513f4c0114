/*
 * Counts the tables and rows of a MySQL dump with a state machine that takes one byte at a time,
 * so a name, string or statement may be split between pieces anywhere. CountDumpRows reads the
 * file in 64 KiB blocks into Feed, which passes the bytes to Step. A finished name goes to
 * NameDone, which registers a created table or picks the entry whose count the INSERT's value
 * groups then raise.
 */
#include "internal/engine/dbutil/dump_rows.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "internal/base/utils/format.h"

namespace dbutil {
namespace {

constexpr std::string_view kCreatePrefix = "CREATE TABLE `";
constexpr std::string_view kInsertPrefix = "INSERT INTO `";
constexpr std::string_view kValuesWord = "VALUES";

}  // namespace

// index_ holds each name's position in tables_. For a new name, size() before the push is that
// position, so the third new table gets 2; a known name keeps its own.
DumpTable& DumpRowCounter::TableNamed(const std::string& name) {
  auto [it, added] = index_.emplace(name, tables_.size());
  if (added) tables_.push_back({name, 0});
  return tables_[it->second];
}

void DumpRowCounter::NameDone() {
  if (!inserting_) {
    TableNamed(name_);
    state_ = State::kSkipLine;
    return;
  }
  // Pointers into tables_ stay valid while no table is added, and none is until this statement ends.
  current_ = &TableNamed(name_);
  window_.clear();
  state_ = State::kBeforeValues;
}

void DumpRowCounter::Step(char c) {
  switch (state_) {
    case State::kLineStart: {
      if (c == '\n') {
        head_.clear();
        return;
      }
      head_ += c;
      // Asks whether the line so far is still a beginning of the prefix, not the reverse. After
      // "I" only the INSERT prefix remains possible.
      const bool create = kCreatePrefix.starts_with(head_);
      const bool insert = kInsertPrefix.starts_with(head_);
      if (!create && !insert) {
        head_.clear();
        state_ = State::kSkipLine;
      } else if (head_.size() == (create ? kCreatePrefix : kInsertPrefix).size()) {
        inserting_ = insert;
        name_.clear();
        head_.clear();
        state_ = State::kName;
      }
      return;
    }
    case State::kSkipLine:
      if (c == '\n') state_ = State::kLineStart;
      return;
    case State::kName:
      if (c == '`') {
        state_ = State::kNameQuote;
      } else {
        name_ += c;
      }
      return;
    case State::kNameQuote:
      if (c == '`') {  // a doubled backquote is one inside the name
        name_ += c;
        state_ = State::kName;
        return;
      }
      NameDone();
      // This byte comes after the name, so it is handled again in the state NameDone has set; a
      // newline dropped here would make kSkipLine swallow the next line too.
      Step(c);
      return;
    case State::kBeforeValues:
      if (c == '`') {  // a column list's names; a doubled backquote closes and opens again
        state_ = State::kBackquoted;
        return;
      }
      window_ += c;
      if (window_.size() > kValuesWord.size()) window_.erase(0, window_.size() - kValuesWord.size());
      if (window_ == kValuesWord) {
        depth_ = 0;
        state_ = State::kValues;
      }
      return;
    case State::kBackquoted:
      if (c == '`') state_ = State::kBeforeValues;
      return;
    case State::kValues:
      if (c == '\'' || c == '"') {
        quote_ = c;
        state_ = State::kQuoted;
      } else if (c == '(') {
        // Only a group opened at depth 0 is a row: ((1),'x') counts once, at its first
        // parenthesis.
        if (depth_++ == 0) ++current_->rows;
      } else if (c == ')') {
        if (depth_ > 0) --depth_;
      } else if (c == ';' && depth_ == 0) {
        current_ = nullptr;
        state_ = State::kSkipLine;
      }
      return;
    case State::kQuoted:
      if (c == '\\') {
        state_ = State::kEscaped;
      } else if (c == quote_) {  // a doubled quote closes and opens again
        state_ = State::kValues;
      }
      return;
    case State::kEscaped:
      state_ = State::kQuoted;
      return;
  }
}

void DumpRowCounter::Feed(std::string_view bytes) {
  for (char c : bytes) Step(c);
}

utils::Result<std::vector<DumpTable>> CountDumpRows(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return utils::Status::Io(utils::Sprintf("the dump %s cannot be read to count its rows: %s", file, std::strerror(errno)));
  DumpRowCounter counter;
  std::string buffer(1 << 16, '\0');
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    counter.Feed(std::string_view(buffer.data(), static_cast<size_t>(in.gcount())));
  }
  // The end of the file sets eofbit and failbit, the normal way out of the loop; only badbit means
  // a read error.
  if (in.bad()) return utils::Status::Io(utils::Sprintf("the dump %s could not be read to its end to count its rows", file));
  return counter.tables();
}

}  // namespace dbutil
