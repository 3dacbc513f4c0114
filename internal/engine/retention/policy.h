// Which backups a retention policy keeps: a pure decision over the run timestamps of one task's
// backups of one database, in the local calendar the backup folders use.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/store/retention.h"

namespace retention {

// A run timestamp as the file names carry it, "YYYYMMDDhhmmss.mmm" (local time).
struct Stamp {
  int Year = 0, Month = 0, Day = 0;
  std::string Text;
  // Days since 1970-01-01 of the calendar date.
  long DayNumber() const;
};
// nullopt for text of another shape or a date that does not exist.
std::optional<Stamp> ParseStamp(std::string_view text);

// One flag per stamp (same order): true for the backups the policy keeps. `now` is the
// current time as a stamp; "younger than D days" means a stamp not older than now minus D days
// (`cutoff`, computed by the caller in local time, empty without keep-days). A policy that deletes
// nothing keeps all; the newest stamp is always kept. The grandfather-father-son rule cascades:
// the newest backup of each of the Daily most recent days that have one, then of each of the
// Weekly most recent weeks (Monday to Sunday) among the backups of days older than the oldest
// daily keeper, then of each of the Monthly most recent months among the backups of weeks older
// than the oldest weekly keeper; so a long nightly history keeps Daily + Weekly + Monthly backups.
std::vector<bool> Survivors(const models::RetentionPolicy& policy, const std::vector<Stamp>& stamps,
                            const std::string& cutoff);

// The cutoff stamp of keep-days at `now`; empty when the policy has none.
std::string KeepDaysCutoff(const models::RetentionPolicy& policy, std::chrono::system_clock::time_point now);

}  // namespace retention
