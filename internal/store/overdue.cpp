/*
 * Turns rows of the setting table into overdue rules and back, and reads two sets of times by task
 * id: the last alert and the last successful run. ParseOverdueRule checks a rule's text both when
 * it is written and when it is read, while WriteOverdueRule stores the form OverdueRuleText gives.
 * Rules and alert times use the same "task:<id>" keys and are told apart by their code.
 */
#include "internal/store/overdue.h"

#include <charconv>

#include "internal/base/utils/format.h"
#include "internal/base/utils/utils.h"
#include "internal/store/settings.h"
#include "internal/store/sqlmap.h"

namespace models {
namespace {

constexpr const char* kGlobalKey = "default";
constexpr const char* kTaskKeyPrefix = "task:";

// A whole decimal number and nothing else.
bool WholeNumber(std::string_view text, long long* out) {
  // from_chars stops at the first character that is no digit, so the end check refuses "24h" after
  // reading 24. A minus sign is accepted: "-3" gives -3, which the callers' range checks must
  // refuse.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::string TaskKey(int64_t task_id) { return kTaskKeyPrefix + std::to_string(task_id); }

// The task id of a "task:<id>" key; 0 for any other key.
int64_t TaskOfKey(const std::string& key) {
  if (!key.starts_with(kTaskKeyPrefix)) return 0;
  long long id = 0;
  // "task:12" gives 12, while "task:", "task:x" and "task:-4" give 0, so callers can test for id >
  // 0 alone.
  return WholeNumber(std::string_view(key).substr(std::string_view(kTaskKeyPrefix).size()), &id) && id > 0 ? id : 0;
}

utils::Status DeleteKey(const std::string& code, const std::string& key) {
  auto n = ExecWrite("DELETE FROM setting WHERE code = ? AND key = ?", {{code}, {key}});
  if (!n.ok()) return utils::Status::Error(utils::Sprintf("delete setting %s/%s: %s", code, key, n.message()));
  return utils::Status::Ok();
}

}  // namespace

utils::Result<OverdueRule> ParseOverdueRule(const std::string& text) {
  const std::string t(utils::TrimSpace(text));
  if (t == "off") return OverdueRule{};
  if (t == "auto") return OverdueRule{OverdueRule::Kind::kAuto, 0};
  long long hours = 0;
  // The range check also makes the cast to int below lossless, as the upper limit is 24 * 366 =
  // 8784.
  if (!WholeNumber(t, &hours) || hours < 1 || hours > kOverdueMaxHours)
    return utils::Status::Error(utils::Sprintf("\"%s\" is not off, auto or a number of hours 1-%d", text, kOverdueMaxHours));
  return OverdueRule{OverdueRule::Kind::kHours, static_cast<int>(hours)};
}

std::string OverdueRuleText(const OverdueRule& rule) {
  switch (rule.kind) {
    case OverdueRule::Kind::kAuto: return "auto";
    case OverdueRule::Kind::kHours: return std::to_string(rule.hours);
    case OverdueRule::Kind::kOff: break;
  }
  return "off";
}

OverdueRule OverdueSettings::For(int64_t task_id) const {
  // A stored override of off is still an entry, so it wins over a global rule that is on.
  const auto it = tasks.find(task_id);
  return it == tasks.end() ? global : it->second;
}

utils::Result<OverdueSettings> ReadOverdueSettings() {
  auto rows = Setting::Rows(kOverdueCode);
  if (!rows.ok()) return rows.status();
  OverdueSettings out;
  for (const auto& r : *rows) {
    auto rule = ParseOverdueRule(r.Value);
    // A task's unreadable value becomes an override of off; it does not fall back to the global
    // rule.
    const OverdueRule value = rule.ok() ? *rule : OverdueRule{};
    if (r.Key == kGlobalKey) out.global = value;
    else if (const int64_t id = TaskOfKey(r.Key); id > 0) out.tasks[id] = value;
  }
  return out;
}

utils::Status WriteOverdueRule(int64_t task_id, const std::string& text) {
  // The global rule cannot be removed this way: an empty text for it goes on to the parser and is
  // refused. It is switched off with "off".
  if (task_id > 0 && utils::TrimSpace(text).empty()) return DeleteKey(kOverdueCode, TaskKey(task_id));
  auto rule = ParseOverdueRule(text);
  if (!rule.ok()) return rule.status();
  // Storing the parsed rule instead of the text normalizes it: "024" is kept as "24".
  return Setting::Put(kOverdueCode, task_id > 0 ? TaskKey(task_id) : kGlobalKey, OverdueRuleText(*rule));
}

utils::Result<std::map<int64_t, std::string>> ReadOverdueAlerts() {
  auto rows = Setting::Rows(kOverdueAlertCode);
  if (!rows.ok()) return rows.status();
  std::map<int64_t, std::string> out;
  for (const auto& r : *rows)
    if (const int64_t id = TaskOfKey(r.Key); id > 0) out[id] = r.Value;
  return out;
}

utils::Status WriteOverdueAlert(int64_t task_id, const std::string& when) {
  if (when.empty()) return DeleteKey(kOverdueAlertCode, TaskKey(task_id));
  return Setting::Put(kOverdueAlertCode, TaskKey(task_id), when);
}

utils::Result<std::map<int64_t, std::string>> LastSuccessfulRuns() {
  auto lease = ReadLease();
  if (!lease.ok()) return lease.status();
  // MAX compares text here, which follows time order as long as times are written "YYYY-MM-DD
  // HH:MM:SS". A task with no run of status 2 forms no group and is absent from the result.
  auto rows = (*lease)->Query("SELECT task_id, MAX(end_time) FROM task_log WHERE status = ? GROUP BY task_id",
                              {{int64_t{2}}});
  if (!rows.ok()) return utils::Status::Error("select from task_log: " + rows.message());
  std::map<int64_t, std::string> out;
  for (const auto& row : *rows) {
    // MAX gives NULL when no end_time of the group is set; such a task is left out instead of
    // getting an empty time.
    const auto* when = std::get_if<std::string>(&row.at(1));
    if (when != nullptr) out[SaturatedInt(row.at(0))] = *when;
  }
  return out;
}

}  // namespace models
