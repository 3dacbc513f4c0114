// The restore tests of backup tasks as both front ends see them: the setting written as text
// ("off", "after", "weekly:mon@04:00", "monthly:1@04:00") and read back, its checks before a
// save, and the reports of the tests with the words they are shown in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/store/restore_tests.h"

namespace mcservice {

// How a setting is written on the command line.
inline constexpr const char* kRestoreTestSpecUsage =
    "off, after, weekly:DAY@HH:MM (DAY mon, tue, wed, thu, fri, sat or sun) or monthly:D@HH:MM (D 1-31)";

// The kind, day and time of the text; kInvalid saying what is accepted. Instance and scratch
// pattern are left at their defaults.
utils::Result<models::RestoreTestPlan> ParseRestoreTestSpec(const std::string& spec);
// The text of a setting's kind, day and time, as ParseRestoreTestSpec reads it.
std::string RestoreTestSpecText(const models::RestoreTestPlan& plan);
// The day of a weekly setting as written: "mon" for 1, ..., "sun" for 0.
std::string WeekdayName(int64_t day);

// Why the setting cannot be stored with a task of that protocol and instance (a test for a task
// that backs nothing up, a day or time out of range, a scratch pattern without a name, a target
// instance that is not stored or of another kind); nothing when it can.
std::optional<std::string> CheckRestoreTest(const models::RestoreTestPlan& plan, int protocol, int64_t task_instance);

// The task's setting; "off" when none is stored.
utils::Result<models::RestoreTestPlan> TaskRestoreTest(int64_t task_id);
utils::Status SaveTaskRestoreTest(models::RestoreTestPlan plan);

// "通过", "失败" or "进行中".
std::string RestoreTestResultText(int64_t result);
// Newest first, each with its tables.
utils::Result<std::vector<models::RestoreTest>> RestoreTestReports(const models::RestoreTestFilter& filter);
// The report as the console's dialog and kelvarctl's text show it: a line for the test, a line
// per table, and the reason of a failure.
std::string RestoreTestReportText(const models::RestoreTest& test);

}  // namespace mcservice
