// Values that cross the record operations: column values, the parameter map of lists and
// updates (CommonMap) and the paging fields every listable record embeds (BaseModel).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace models {

// A column value as SQLite holds it. Text is also used for blob columns; the column's declared
// type decides how it is bound.
using Value = std::variant<std::monostate, int64_t, double, std::string>;

// List parameters (Page, PageSize, filter keys such as Id, Name, Status) or, for update-by-map,
// column names and their new values.
using CommonMap = std::map<std::string, Value>;

struct BaseModel {
  int64_t Page = 0;
  int64_t PageSize = 0;

  // Takes Page and PageSize from the map when present (integers only); then Page < 1 -> 1 and
  // PageSize < 1 -> 100000.
  void parsePageAndPageSize(const CommonMap& params);
  // (Page - 1) * PageSize, saturated at the 64-bit range.
  int64_t pageLimitOffset() const;
};

}  // namespace models
