// What the engine's maintenance methods carry: the order (plan or apply retention, scan the
// places into the catalogue) and, while it runs, the new parts of its output and error streams.
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/utils/status.h"

namespace ctlchan {

enum class MaintenanceKind { kPlanRetention, kApplyRetention, kScanCatalogue };

// StartMaintenance's text; the call's integer is the task (0: every backup task).
// A plan and a scan write their result as one JSON document on the output stream, for the
// front end to show; an application writes lines for people.
struct MaintenanceOrder {
  MaintenanceKind kind = MaintenanceKind::kPlanRetention;
};

// MaintenanceState's text (the call's integer is the run): how much of each stream the caller
// has already read.
struct MaintenanceRead {
  size_t out_from = 0;
  size_t err_from = 0;
};

// MaintenanceState's answer: the streams' bytes from the offsets asked for, as many as fit in
// one reply, and where the next read starts.
struct MaintenanceState {
  enum class Phase { kRunning, kSucceeded, kFailed };
  Phase state = Phase::kRunning;
  std::string out, err;
  size_t out_next = 0, err_next = 0;
  bool more = false;     // bytes were left that did not fit in this reply
  std::string message;  // why it failed, one line per reason; empty otherwise

  // Ended, and nothing of its streams left to read.
  bool drained() const { return state != Phase::kRunning && !more; }
};

const char* MaintenanceKindName(MaintenanceKind kind);
std::string EncodeMaintenanceOrder(const MaintenanceOrder& order);
utils::Result<MaintenanceOrder> DecodeMaintenanceOrder(const std::string& text);
std::string EncodeMaintenanceRead(const MaintenanceRead& read);
utils::Result<MaintenanceRead> DecodeMaintenanceRead(const std::string& text);

// The engine's answer from a run's whole streams: each stream gives what fits in its share of a
// reply, cut between characters.
struct MaintenanceStreams {
  MaintenanceState::Phase state = MaintenanceState::Phase::kRunning;
  const std::string* out = nullptr;
  const std::string* err = nullptr;
  std::string message;
};
std::string EncodeMaintenanceState(const MaintenanceStreams& streams, const MaintenanceRead& read);
utils::Result<MaintenanceState> DecodeMaintenanceState(const std::string& text);

}  // namespace ctlchan
