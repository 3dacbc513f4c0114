// What the console asks the engine over the control channel for its pages: the engine's version
// and the tasks' next run times. An engine that cannot be reached is not an error here; the
// pages then show what the store holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/clients/ctlchan/wire.h"

namespace mcservice {

// The engine's version text at "ip:port"; empty when the engine cannot be asked.
std::string EngineVersion(const std::string& address);

// The next run time of each task, in order, over one connection; an entry stays empty when its
// call failed, every entry when the engine cannot be reached.
std::vector<std::optional<ctlchan::TimeInfo>> NextRunTimes(const std::string& address,
                                                           const std::vector<int64_t>& task_ids);

}  // namespace mcservice
