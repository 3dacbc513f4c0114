#include "internal/store/base.h"

#include <limits>

namespace models {
namespace {

// The page size of callers that ask for "everything".
constexpr int64_t kAllRows = 100000;

void TakeInt(const CommonMap& params, const char* key, int64_t* out) {
  const auto it = params.find(key);
  if (it == params.end()) return;
  if (const auto* n = std::get_if<int64_t>(&it->second)) *out = *n;
}

}  // namespace

void BaseModel::parsePageAndPageSize(const CommonMap& params) {
  TakeInt(params, "Page", &Page);
  TakeInt(params, "PageSize", &PageSize);
  if (Page < 1) Page = 1;
  if (PageSize < 1) PageSize = kAllRows;
}

// A page past what 64 bits can address starts at the largest offset, so it reads as empty.
int64_t BaseModel::pageLimitOffset() const {
  const int64_t pages_before = Page > 1 ? Page - 1 : 0;
  const int64_t size = PageSize > 0 ? PageSize : 0;
  if (size != 0 && pages_before > std::numeric_limits<int64_t>::max() / size) return std::numeric_limits<int64_t>::max();
  return pages_before * size;
}

}  // namespace models
