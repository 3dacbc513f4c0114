// Test helper: systemd's own check of unit files, the consumer of every unit the engine writes.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct VerifyResult {
  int exit_code = -1;  // 127 when systemd-analyze could not be run
  std::string output;  // standard output and error together; empty when systemd had no remark
};

// Runs `systemd-analyze verify` on the unit files (it needs no running systemd).
VerifyResult VerifyUnits(const std::vector<std::string>& unit_paths);

}  // namespace testsupport
