// The object-storage service's JSON answers (region query, started upload, sent part, finished
// upload, refusals) and the upload progress record, each read from the same input.
#include <cstdint>
#include <string>

#include "fuzz/fields.h"
#include "internal/clients/cloudstore/qiniu_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  fuzz::Check(!cloudstore::ServiceText(body, 400).empty(), "a refusal without text");
  if (auto hosts = cloudstore::ReadRegionAnswer(body, "http://127.0.0.1:9", "https://up.example", "https://rsf.example"); hosts.ok()) {
    fuzz::Check(hosts->up.find("://") != std::string::npos && hosts->rsf.find("://") != std::string::npos,
                "a region host without a scheme", hosts->up + " " + hosts->rsf);
  }
  (void)cloudstore::ReadUploadStart(body, 1700000000);
  (void)cloudstore::ReadPartAnswer(body, "0123456789abcdef0123456789abcdef");
  cloudstore::ReadCompletedHash(body);
  if (const auto rec = cloudstore::ReadRecord(body)) {
    const auto again = cloudstore::ReadRecord(cloudstore::RecordText(*rec));
    fuzz::Check(again && *again == *rec, "a progress record changed through writing");
  }
  return 0;
}
