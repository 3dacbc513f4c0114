// The set.ini reader, on the input as a file's whole text.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz/fields.h"
#include "internal/base/setting/setting.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One file in memory for the whole run, rewritten per input.
  static const int fd = memfd_create("set.ini", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  fuzz::Check(fd >= 0, "memfd_create");
  fuzz::Check(ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == static_cast<ssize_t>(size), "write the file");
  auto s = setting::Parse(path);
  if (!s.ok()) return 0;
  fuzz::Check(!s->ServerIP.empty() && !s->Port.empty(), "empty address after defaults");
  bool b = false;
  setting::ParseBool(s->ServerIP, &b);
  return 0;
}
