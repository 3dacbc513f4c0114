// The backup selection stored in a task as CBOR: whatever decodes must encode and decode again to
// the same selection.
#include <cstdint>
#include <string>

#include "fuzz/fields.h"
#include "internal/models/bakdata.h"

namespace {

bool Same(const models::TBakBobData& a, const models::TBakBobData& b) {
  if (a.DBnames != b.DBnames || a.DBType != b.DBType || a.Tables.size() != b.Tables.size()) return false;
  for (size_t i = 0; i < a.Tables.size(); ++i)
    if (a.Tables[i].Dbanme != b.Tables[i].Dbanme || a.Tables[i].Tables != b.Tables[i].Tables) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  models::TBakBobData sel;
  if (!models::Getbakdata(&sel, bytes).ok()) return 0;
  models::TBakBobData again;
  const std::string encoded = models::EncodeBakData(sel);
  fuzz::Check(models::Getbakdata(&again, encoded).ok(), "an encoded selection does not decode");
  fuzz::Check(Same(sel, again), "a selection changed through encoding");
  return 0;
}
