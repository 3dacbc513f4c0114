// The console's reading of a task's schedule ("每天 02:30", "每周一、三 00:00"). Whatever it reads
// as words, the engine must accept as a schedule.
#include <cstdint>
#include <string>

#include "fuzz/fields.h"
#include "internal/base/cron/cron.h"
#include "internal/operations/mcservice/panelinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string spec(reinterpret_cast<const char*>(data), size);
  const std::string text = mcservice::ScheduleText(spec);
  if (text != spec) fuzz::Check(service::ParseExpression(spec).ok(), "words shown for a schedule the engine refuses", spec);
  return 0;
}
