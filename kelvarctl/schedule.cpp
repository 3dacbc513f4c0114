#include "kelvarctl/schedule.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <set>

#include "internal/modules/utils/format.h"
#include "internal/modules/utils/utils.h"

namespace kelvarctl {
namespace {

constexpr int kMaxInterval = 10000;  // the editor's interval spin edit goes this far
// Monday first, as the editor lists the days; the value is the expression's day number.
constexpr std::array<std::pair<const char*, int>, 7> kWeekDays = {
    {{"mon", 1}, {"tue", 2}, {"wed", 3}, {"thu", 4}, {"fri", 5}, {"sat", 6}, {"sun", 0}}};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool Number(std::string_view text, int* n) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *n);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

struct TimeOfDay {
  std::string hh = "00", mm = "00";
};

// "HH:MM" on a 24-hour clock, one or two digits each; kept as two digits each.
utils::Result<TimeOfDay> ParseTime(std::string_view text) {
  const size_t colon = text.find(':');
  int h = -1, m = -1;
  if (colon == std::string_view::npos || colon > 2 || text.size() - colon - 1 > 2 || !Number(text.substr(0, colon), &h) ||
      !Number(text.substr(colon + 1), &m) || h < 0 || h > 23 || m < 0 || m > 59) {
    return utils::Status::Error(utils::Sprintf("\"%s\" is not a time of day HH:MM (00:00 to 23:59)", std::string(text)));
  }
  return TimeOfDay{utils::Sprintf("%02d", h), utils::Sprintf("%02d", m)};
}

// "LIST" or "LIST@HH:MM"; the time is absent when not given.
struct ListAt {
  std::string list;
  std::string time;
  bool has_time = false;
};
ListAt SplitAt(const std::string& text) {
  const size_t at = text.find('@');
  if (at == std::string::npos) return {text, "", false};
  return {text.substr(0, at), text.substr(at + 1), true};
}

std::string Joined(const std::vector<int>& values) {
  std::string out;
  for (int v : values) out += (out.empty() ? "" : ",") + std::to_string(v);
  return out;
}

}  // namespace

utils::Result<Schedule> EverySchedule(const std::string& text) {
  const ListAt parts = SplitAt(text);
  const std::string& amount = parts.list;
  int n = 0;
  const char unit = amount.empty() ? '\0' : amount.back();
  if ((unit != 'm' && unit != 'h' && unit != 'd') || !Number(std::string_view(amount).substr(0, amount.size() - 1), &n) ||
      n < 1 || n > kMaxInterval || (parts.has_time && unit != 'd')) {
    return utils::Status::Error(utils::Sprintf(
        "--every takes a count of 1 to %d with m (minutes), h (hours) or d (days, optionally @HH:MM), not \"%s\"",
        kMaxInterval, text));
  }
  if (unit == 'm') return Schedule{utils::Sprintf("0 0/%d * * * ?", n), 1};
  if (unit == 'h') return Schedule{utils::Sprintf("0 0 0/%d * * ?", n), 2};
  TimeOfDay t;
  if (parts.has_time) {
    auto parsed = ParseTime(parts.time);
    if (!parsed.ok()) return parsed.status();
    t = *parsed;
  }
  return Schedule{utils::Sprintf("0 %s %s 1/%d * ?", t.mm, t.hh, n), 3};
}

utils::Result<Schedule> DailySchedule(const std::string& text) {
  auto t = ParseTime(text);
  if (!t.ok()) return utils::Status::Error("--daily: " + t.message());
  return Schedule{utils::Sprintf("0 %s %s 1/1 * ?", t->mm, t->hh), 3};
}

utils::Result<Schedule> WeeklySchedule(const std::string& text) {
  const ListAt parts = SplitAt(text);
  std::set<int> chosen;  // positions Monday (0) to Sunday (6)
  for (const std::string& word : utils::Split(parts.list, ',')) {
    const auto it = std::find_if(kWeekDays.begin(), kWeekDays.end(),
                                 [&](const auto& d) { return Lower(word) == d.first; });
    if (it == kWeekDays.end())
      return utils::Status::Error(utils::Sprintf("--weekly: \"%s\" is not a day (mon tue wed thu fri sat sun)", word));
    chosen.insert(static_cast<int>(it - kWeekDays.begin()));
  }
  std::vector<int> days;
  for (int pos : chosen) days.push_back(kWeekDays[static_cast<size_t>(pos)].second);
  if (!parts.has_time) return Schedule{"0 0 0 ? * " + Joined(days), 4};
  auto t = ParseTime(parts.time);
  if (!t.ok()) return utils::Status::Error("--weekly: " + t.message());
  return Schedule{utils::Sprintf("0 %s %s ? * %s", t->mm, t->hh, Joined(days)), 4};
}

utils::Result<Schedule> MonthlySchedule(const std::string& text) {
  const ListAt parts = SplitAt(text);
  std::set<int> chosen;
  for (const std::string& word : utils::Split(parts.list, ',')) {
    int day = 0;
    if (!Number(word, &day) || day < 1 || day > 31)
      return utils::Status::Error(utils::Sprintf("--monthly: \"%s\" is not a day of the month (1 to 31)", word));
    chosen.insert(day);
  }
  TimeOfDay t;
  if (parts.has_time) {
    auto parsed = ParseTime(parts.time);
    if (!parsed.ok()) return utils::Status::Error("--monthly: " + parsed.message());
    t = *parsed;
  }
  return Schedule{utils::Sprintf("0 %s %s %s * ?", t.mm, t.hh, Joined({chosen.begin(), chosen.end()})), 5};
}

}  // namespace kelvarctl
