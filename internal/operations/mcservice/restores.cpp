/*
 * Turns a restore's state into progress text and polls the engine until the restore ends.
 * FollowRestore hands each state it reads to a callback, which can show it through
 * RestoreProgressText; that in turn formats its amounts with ByteText.
 */
#include "internal/operations/mcservice/restores.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "internal/base/utils/format.h"
#include "internal/operations/mcservice/engine.h"

namespace mcservice {

std::string ByteText(int64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  // 1536 becomes 1.5 with unit KB; the second condition stops at TB, so larger values just grow.
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  if (unit == 0) return utils::Sprintf("%d B", bytes);
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string RestoreProgressText(const ctlchan::RestoreState& state) {
  if (state.step.empty()) return "准备中";
  std::string text = state.step + " " + ByteText(state.done);
  // A total of 0 would divide by zero. The capped share keeps the percentage at 100 or below.
  if (state.total > 0) {
    text += " / " + ByteText(state.total) +
            utils::Sprintf("（%d%%）", static_cast<int>(100 * std::min(state.done, state.total) / state.total));
  }
  if (state.rate > 0) text += "，" + ByteText(state.rate) + "/s";
  return text;
}

std::string RestoredName(const std::string& database) { return database + "_restored"; }

utils::Result<ctlchan::RestoreState> FollowRestore(const std::string& address, int64_t run_id,
                                                   const std::function<void(const ctlchan::RestoreState&)>& seen,
                                                   std::chrono::milliseconds interval) {
  for (;;) {
    auto state = ReadRestore(address, run_id);
    if (!state.ok()) return state.status();
    // The callback also gets the final state, before the loop returns without another wait.
    if (seen) seen(*state);
    if (state->finished()) return state;
    std::this_thread::sleep_for(interval);
  }
}

}  // namespace mcservice
