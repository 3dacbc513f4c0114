/*
 * Stores retention policies as JSON text and works out which one applies to a task; it deletes no
 * backups itself. The global policy and the task policies go through the same Read and Write and
 * differ only in their key. ForTask looks for the task's own row and turns to the global one only
 * if there is none. A failed read is passed on as an error and never taken for a missing policy.
 */
#include "internal/store/retention.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "internal/base/utils/format.h"
#include "internal/store/schema.h"
#include "internal/store/settings.h"

namespace models {
namespace {

using nlohmann::ordered_json;

constexpr const char* kGlobalKey = "global";

std::string TaskKey(int64_t task_id) { return utils::Sprintf("task:%d", task_id); }

// The value of the last row of the key, or nullopt.
utils::Result<std::optional<std::string>> Stored(const std::string& key) {
  auto rows = Select(GSettingTable(), Where().And("code = ?", {{std::string(kRetentionCode)}}).And("key = ?", {{key}}),
                     " ORDER BY id");
  if (!rows.ok()) return rows.status();
  if (rows->empty()) return std::optional<std::string>();
  return std::optional<std::string>(rows->back().Value);
}

utils::Result<std::optional<RetentionPolicy>> Read(const std::string& key) {
  auto value = Stored(key);
  if (!value.ok()) return value.status();
  if (!value->has_value()) return std::optional<RetentionPolicy>();
  // Text that cannot be parsed is an error, not nullopt: nullopt would make ForTask apply the
  // global policy in place of the damaged one.
  auto p = RetentionPolicy::FromJson(**value);
  if (!p.ok()) return utils::Status::Error("retention policy " + key + ": " + p.message());
  return std::optional<RetentionPolicy>(*p);
}

// Replaces every row of the key by one holding the policy (none: removes them).
utils::Status Write(const std::string& key, const std::optional<RetentionPolicy>& p) {
  // Delete and insert share a transaction, so a failed insert does not leave the key without a
  // policy.
  return WriteTransaction([&](Lease& lease) -> utils::Status {
    auto gone = lease->Exec("DELETE FROM g_setting WHERE code = ? AND key = ?", {{std::string(kRetentionCode)}, {key}});
    if (!gone.ok()) return utils::Status::Error("retention policy " + key + ": " + gone.message());
    // Removing a policy differs from storing one of all zeros, which stays as a row and makes the
    // task keep everything whatever the global policy says.
    if (!p) return utils::Status::Ok();
    GSetting row;
    row.Code = kRetentionCode;
    row.Key = key;
    row.Value = p->ToJson();
    auto id = Insert(lease, GSettingTable(), &row);
    if (!id.ok()) return utils::Status::Error("retention policy " + key + ": " + id.message());
    return utils::Status::Ok();
  });
}

}  // namespace

std::string RetentionPolicy::Describe() const {
  if (DeletesNothing()) return "keeps everything";
  std::vector<std::string> parts;
  if (KeepLast > 0) parts.push_back(utils::Sprintf("the last %d", KeepLast));
  if (KeepDays > 0) parts.push_back(utils::Sprintf("%d days", KeepDays));
  // The three counts are printed together, zeros included: Daily 7 alone gives "7 daily, 0 weekly,
  // 0 monthly".
  if (Daily > 0 || Weekly > 0 || Monthly > 0) {
    parts.push_back(utils::Sprintf("%d daily, %d weekly, %d monthly", Daily, Weekly, Monthly));
  }
  std::string out = "keeps ";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "; " : "") + parts[i];
  return out;
}

std::string RetentionPolicy::ToJson() const {
  // ordered_json writes the members in the order they are set here; a plain json object would sort
  // them by name.
  ordered_json j;
  j["keep_last"] = KeepLast;
  j["keep_days"] = KeepDays;
  j["daily"] = Daily;
  j["weekly"] = Weekly;
  j["monthly"] = Monthly;
  return j.dump();
}

utils::Result<RetentionPolicy> RetentionPolicy::FromJson(const std::string& text) {
  // With exceptions turned off, malformed text gives a discarded value, which is no object either,
  // so it takes the same error path as valid JSON such as [].
  const ordered_json j = ordered_json::parse(text, nullptr, false);
  if (!j.is_object()) return utils::Status::Error("not a JSON object: " + text);
  RetentionPolicy p;
  // The pointers lead into p, so the loop fills it directly. A new field must be added here, in
  // ToJson and in DeletesNothing.
  const std::pair<const char*, int*> fields[] = {
      {"keep_last", &p.KeepLast}, {"keep_days", &p.KeepDays}, {"daily", &p.Daily}, {"weekly", &p.Weekly},
      {"monthly", &p.Monthly}};
  for (const auto& [name, field] : fields) {
    const auto it = j.find(name);
    // A missing member stays 0, so {"keep_last":7} is a valid policy; unknown members are ignored.
    if (it == j.end()) continue;
    // The type is tested first because get would throw on a string. 7.0 is refused as well, being
    // a floating-point number.
    if (!it->is_number_integer() || it->get<int64_t>() < 0 || it->get<int64_t>() > 1000000) {
      return utils::Status::Error(utils::Sprintf("\"%s\" is not a whole number from 0 to 1000000 in %s", name, text));
    }
    *field = it->get<int>();
  }
  return p;
}

utils::Result<RetentionPolicy> Retention::Global() {
  auto p = Read(kGlobalKey);
  if (!p.ok()) return p.status();
  return p->value_or(RetentionPolicy{});
}

utils::Status Retention::SetGlobal(const RetentionPolicy& p) { return Write(kGlobalKey, p); }

utils::Result<std::optional<RetentionPolicy>> Retention::OfTask(int64_t task_id) { return Read(TaskKey(task_id)); }

utils::Status Retention::SetTask(int64_t task_id, const std::optional<RetentionPolicy>& p) {
  return Write(TaskKey(task_id), p);
}

utils::Result<RetentionPolicy> Retention::ForTask(int64_t task_id) {
  auto own = OfTask(task_id);
  if (!own.ok()) return own.status();
  // The policies are not merged: a task with KeepLast 3 under a global KeepDays 30 keeps its last
  // 3 and gets nothing from the 30 days.
  if (own->has_value()) return **own;
  return Global();
}

}  // namespace models
