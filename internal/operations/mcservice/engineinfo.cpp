/*
 * Asks the engine for its version and for next run times, and turns every failure into an empty
 * value instead of an error. A caller therefore cannot tell an unreachable engine from a failed
 * call.
 */
#include "internal/operations/mcservice/engineinfo.h"

#include "internal/clients/ctlchan/client.h"

namespace mcservice {

std::string EngineVersion(const std::string& address) {
  auto client = ctlchan::DialSingleService(address);
  if (!client.ok()) return {};
  auto version = (*client)->GetServerCode(0);
  (*client)->Close();
  return version.ok() ? *version : std::string();
}

std::vector<std::optional<ctlchan::TimeInfo>> NextRunTimes(const std::string& address,
                                                           const std::vector<int64_t>& task_ids) {
  // Sized before dialling, so each early return still gives one empty entry per task and index i
  // matches task_ids[i].
  std::vector<std::optional<ctlchan::TimeInfo>> out(task_ids.size());
  if (task_ids.empty()) return out;
  auto client = ctlchan::DialSingleService(address);
  if (!client.ok()) return out;
  for (size_t i = 0; i < task_ids.size(); ++i) {
    auto t = (*client)->GetTaskTimeInfo(task_ids[i]);
    if (t.ok()) out[i] = *t;
  }
  (*client)->Close();
  return out;
}

}  // namespace mcservice
