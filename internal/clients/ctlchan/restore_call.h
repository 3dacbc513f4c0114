// What the engine's restore methods carry in their text: the order a client gives (which copy,
// which target) and the state the engine answers while the restore runs and after it ended.
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/utils/status.h"

namespace ctlchan {

// StartRestore's text; the call's integer is the backup's id.
struct RestoreOrder {
  std::string from;          // a copy's place ("local", "ftp:3", ...); empty: the catalogue's order
  int64_t instance_id = 0;   // 0: the backup's own instance
  std::string database;      // empty: the backup's own database
  bool replace = false;
  bool password_given = false;
  std::string password;      // the archive's, when given; else the engine uses its storage settings'
};

// RestoreState's answer for one restore run (the call's integer is the run's id).
struct RestoreState {
  enum class Phase { kRunning, kSucceeded, kFailed, kCancelled };
  Phase state = Phase::kRunning;
  std::string step;       // what it does now: "下载", "校验", "还原"
  int64_t done = 0;       // bytes of the step done
  int64_t total = -1;     // bytes of the step in all; -1 when not known
  int64_t rate = 0;       // bytes per second over the last seconds
  int64_t task_id = 0;    // the backup's task, whose run log holds the run
  std::string message;    // why it failed; empty otherwise
  std::string output;     // the run's output so far

  bool finished() const { return state != Phase::kRunning; }
};

std::string EncodeRestoreOrder(const RestoreOrder& order);
utils::Result<RestoreOrder> DecodeRestoreOrder(const std::string& text);
// The output is cut from the front, so that the text fits in a reply.
std::string EncodeRestoreState(const RestoreState& state);
utils::Result<RestoreState> DecodeRestoreState(const std::string& text);

// "running", "succeeded", "failed", "cancelled".
const char* RestorePhaseName(RestoreState::Phase phase);

}  // namespace ctlchan
