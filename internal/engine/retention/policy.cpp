#include "internal/engine/retention/policy.h"

#include <algorithm>
#include <chrono>
#include <numeric>

#include "internal/base/utils/format.h"
#include "internal/engine/dbutil/naming.h"

namespace retention {
namespace {

using std::chrono::sys_days;
using std::chrono::year_month_day;

bool Digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int Number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// The Monday of the stamp's week, as a day number.
long WeekKey(const Stamp& s) {
  const long day = s.DayNumber();
  // 1970-01-01 was a Thursday: day 0 is weekday 3 counted from Monday.
  return day - ((day % 7 + 7 + 3) % 7);
}

long DayKey(const Stamp& s) { return s.DayNumber(); }
long MonthKey(const Stamp& s) { return s.Year * 12L + s.Month - 1; }

// One tier of the cascade over `order` (indices, newest first) from position `from`: keeps the
// newest of each of `count` distinct buckets. Returns the position after the last backup of the
// oldest bucket kept, where the next tier starts; `from` itself when the tier keeps nothing.
size_t Tier(const std::vector<Stamp>& stamps, const std::vector<size_t>& order, size_t from, int count,
            long (*key)(const Stamp&), std::vector<bool>* keep) {
  if (count <= 0) return from;
  int taken = 0;
  std::optional<long> current;
  size_t i = from;
  for (; i < order.size(); ++i) {
    const long k = key(stamps[order[i]]);
    if (current && k == *current) continue;
    if (taken == count) break;
    current = k;
    ++taken;
    (*keep)[order[i]] = true;
  }
  return i;
}

}  // namespace

long Stamp::DayNumber() const {
  const sys_days d{std::chrono::year{Year} / std::chrono::month{static_cast<unsigned>(Month)} /
                   std::chrono::day{static_cast<unsigned>(Day)}};
  return d.time_since_epoch().count();
}

std::optional<Stamp> ParseStamp(std::string_view text) {
  if (text.size() != 18 || text[14] != '.' || !Digits(text.substr(0, 14)) || !Digits(text.substr(15))) {
    return std::nullopt;
  }
  Stamp s{Number(text.substr(0, 4)), Number(text.substr(4, 2)), Number(text.substr(6, 2)), std::string(text)};
  const year_month_day ymd{std::chrono::year{s.Year}, std::chrono::month{static_cast<unsigned>(s.Month)},
                           std::chrono::day{static_cast<unsigned>(s.Day)}};
  if (!ymd.ok() || Number(text.substr(8, 2)) > 23 || Number(text.substr(10, 2)) > 59 ||
      Number(text.substr(12, 2)) > 60) {
    return std::nullopt;
  }
  return s;
}

std::vector<bool> Survivors(const models::RetentionPolicy& policy, const std::vector<Stamp>& stamps,
                            const std::string& cutoff) {
  std::vector<bool> keep(stamps.size(), policy.DeletesNothing());
  if (stamps.empty() || policy.DeletesNothing()) return keep;
  std::vector<size_t> order(stamps.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return stamps[a].Text > stamps[b].Text; });

  keep[order.front()] = true;
  for (size_t i = 0; i < order.size() && i < static_cast<size_t>(policy.KeepLast); ++i) keep[order[i]] = true;
  if (policy.KeepDays > 0) {
    for (size_t i : order)
      if (stamps[i].Text >= cutoff) keep[i] = true;
  }
  size_t from = Tier(stamps, order, 0, policy.Daily, &DayKey, &keep);
  from = Tier(stamps, order, from, policy.Weekly, &WeekKey, &keep);
  Tier(stamps, order, from, policy.Monthly, &MonthKey, &keep);
  return keep;
}

std::string KeepDaysCutoff(const models::RetentionPolicy& policy, std::chrono::system_clock::time_point now) {
  if (policy.KeepDays <= 0) return "";
  return dbutil::RunTimestamp(now - std::chrono::hours(24) * policy.KeepDays);
}

}  // namespace retention
