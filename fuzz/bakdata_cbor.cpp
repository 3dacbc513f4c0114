// The backup selection stored in a task as CBOR: whatever decodes must encode and decode again to
// the same selection.
#include <cstdint>
#include <string>

#include "fuzz/fields.h"
#include "internal/store/bakdata.h"

namespace {

bool Same(const models::BackupSelection& a, const models::BackupSelection& b) {
  if (a.DBnames != b.DBnames || a.DBType != b.DBType || a.Tables.size() != b.Tables.size()) return false;
  for (size_t i = 0; i < a.Tables.size(); ++i)
    if (a.Tables[i].Database != b.Tables[i].Database || a.Tables[i].Tables != b.Tables[i].Tables) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  models::BackupSelection sel;
  if (!models::DecodeBakData(&sel, bytes).ok()) return 0;
  models::BackupSelection again;
  const std::string encoded = models::EncodeBakData(sel);
  fuzz::Check(models::DecodeBakData(&again, encoded).ok(), "an encoded selection does not decode");
  fuzz::Check(Same(sel, again), "a selection changed through encoding");
  return 0;
}
