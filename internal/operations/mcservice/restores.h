// Following a restore the engine runs, as kelvarctl and the console show it: the progress line,
// the wait for its end, and the target name the console proposes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "internal/base/utils/status.h"
#include "internal/clients/ctlchan/restore_call.h"

namespace mcservice {

// How often a follower asks the engine.
inline constexpr std::chrono::milliseconds kRestorePollInterval{500};

// "下载 12.3 MB / 117.0 MB（10%），45.1 MB/s"; without a total, the bytes and the rate only.
std::string RestoreProgressText(const ctlchan::RestoreState& state);
// "1.5 GB", "12.3 MB", "512 KB", "17 B".
std::string ByteText(int64_t bytes);
// The name the console proposes for a restore beside the source: "<database>_restored".
std::string RestoredName(const std::string& database);

// Asks for the run's state every interval until it has ended, handing each state read to seen;
// the answer is the final state. An engine that cannot be asked is the error.
utils::Result<ctlchan::RestoreState> FollowRestore(const std::string& address, int64_t run_id,
                                                   const std::function<void(const ctlchan::RestoreState&)>& seen,
                                                   std::chrono::milliseconds interval = kRestorePollInterval);

}  // namespace mcservice
