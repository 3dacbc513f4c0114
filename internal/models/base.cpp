/*
 * Reads paging values from a parameter map and turns them into a row offset.
 */
#include "internal/models/base.h"

namespace models {
namespace {

// The page size of callers that ask for "everything".
constexpr int64_t kAllRows = 100000;

void TakeInt(const CommonMap& params, const char* key, int64_t* out) {
  const auto it = params.find(key);
  if (it == params.end()) return;
  // A value of another type is ignored and the field keeps what it had.
  if (const auto* n = std::get_if<int64_t>(&it->second)) *out = *n;
}

}  // namespace

void BaseModel::parsePageAndPageSize(const CommonMap& params) {
  TakeInt(params, "Page", &Page);
  TakeInt(params, "PageSize", &PageSize);
  if (Page < 1) Page = 1;
  if (PageSize < 1) PageSize = kAllRows;
}

// Page 3 with 20 rows a page skips 40 rows.
int64_t BaseModel::pageLimitOffset() const { return (Page - 1) * PageSize; }

}  // namespace models
