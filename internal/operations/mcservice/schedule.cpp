/*
 * Turns a schedule choice into a cron expression and back. BuildSchedule checks the choice, then
 * writes the text for its kind; ReadSchedule splits a text into fields, recognises the kind by
 * their shape and fills in a choice. The reader ends by building that choice again and comparing
 * the texts, so the two must change together: a new form in the builder is not read until the
 * reader knows its shape. Neither keeps any state between calls.
 */
#include "internal/operations/mcservice/schedule.h"

#include <string_view>
#include <vector>

#include "internal/base/utils/format.h"
#include "internal/base/utils/utils.h"

namespace mcservice {
namespace {

// The largest step each field can carry. Above the first two the builder changes to "@every";
// above the third it refuses.
constexpr int kMaxMinuteField = 59;
constexpr int kMaxHourField = 23;
constexpr int kMaxDayField = 31;

// Monday to Saturday are 1 to 6 in the day-of-week field, Sunday 0.
int WeekdayNumber(size_t monday_first) { return monday_first == 6 ? 0 : static_cast<int>(monday_first) + 1; }

// Commas without spaces: a space would split the list into two fields, both for cron and for
// ReadSchedule.
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
  return out;
}

// Seconds, minute and hour, the last two padded to two digits: 2:30 gives "0 30 02". The padding
// is part of the text ReadSchedule compares, so changing it would make stored expressions
// unreadable to the editor.
std::string TimeFields(const ScheduleChoice& c) { return utils::Sprintf("0 %02d %02d", c.minute, c.hour); }

bool ValidTime(const ScheduleChoice& c) { return c.hour >= 0 && c.hour <= 23 && c.minute >= 0 && c.minute <= 59; }

// A number of the listed items only, each within [lo, hi]; nullopt otherwise.
std::optional<std::vector<int>> Numbers(const std::string& list, int lo, int hi) {
  std::vector<int> out;
  for (const auto& item : utils::Split(list, ',')) {
    if (item.empty() || item.size() > 4 || item.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const int v = std::stoi(item);
    if (v < lo || v > hi) return std::nullopt;
    out.push_back(v);
  }
  return out;
}

}  // namespace

// Checks run from the general to the particular, and the first that fails decides the message. The
// interval is checked just for the three kinds that use it; a weekly choice may hold any number
// there.
utils::Result<BuiltSchedule> BuildSchedule(const ScheduleChoice& c) {
  const auto refuse = [](const char* message) { return utils::Status::Error(message); };
  if ((c.kind == kEveryMinutes || c.kind == kEveryHours || c.kind == kEveryDays) &&
      (c.interval < kMinInterval || c.interval > kMaxInterval))
    return refuse("间隔周期必须在 1 到 10000 之间！");
  // Checked for every kind, even for minutes and hours, whose expressions carry no time of day.
  if (!ValidTime(c)) return refuse("设置时间无效！");
  const int n = c.interval;
  switch (c.kind) {
    case kEveryMinutes:
      // 59 still fits the field and gives "0 0/59 * * * ?"; 60 is the first to become "@every
      // 60m".
      if (n > kMaxMinuteField) return BuiltSchedule{utils::Sprintf("@every %dm", n), kEveryMinutes};
      return BuiltSchedule{utils::Sprintf("0 0/%d * * * ?", n), kEveryMinutes};
    case kEveryHours:
      if (n > kMaxHourField) return BuiltSchedule{utils::Sprintf("@every %dh", n), kEveryHours};
      return BuiltSchedule{utils::Sprintf("0 0 0/%d * * ?", n), kEveryHours};
    case kEveryDays:
      // "1/N" counts from each month's first day: beyond the month's days it would run once a
      // month, not every N days.
      if (n > kMaxDayField) return refuse("按天执行的间隔不能超过31天，更长的周期请选择每月！");
      // Every 3 days at 23:05 gives "0 05 23 1/3 * ?", which means days 1, 4, 7 and so on of each
      // month, starting over at the next one.
      return BuiltSchedule{utils::Sprintf("%s 1/%d * ?", TimeFields(c), n), kEveryDays};
    case kWeekly: {
      std::vector<std::string> days;
      // The order is that of the array, not of the numbers: Saturday and Sunday (5 and 6) come out
      // as "6,0".
      for (size_t i = 0; i < c.weekdays.size(); ++i)
        if (c.weekdays[i]) days.push_back(std::to_string(WeekdayNumber(i)));
      if (days.empty()) return refuse("每星期至少要选一天！");
      return BuiltSchedule{utils::Sprintf("%s ? * %s", TimeFields(c), Join(days)), kWeekly};
    }
    case kMonthly: {
      std::vector<std::string> months, days;
      for (size_t i = 0; i < c.months.size(); ++i)
        if (c.months[i]) months.push_back(std::to_string(i + 1));
      // Stops before the last entry, which is no day number. "L" is added after the loop and so
      // ends the list, where ReadSchedule looks for it.
      for (size_t i = 0; i < kLastDayIndex; ++i)
        if (c.days[i]) days.push_back(std::to_string(i + 1));
      if (c.days[kLastDayIndex]) days.push_back("L");
      if (months.empty()) return refuse("每月至少要选一个月份！");
      if (days.empty()) return refuse("每月至少要选一天！");
      return BuiltSchedule{utils::Sprintf("%s %s %s ?", TimeFields(c), Join(days), Join(months)), kMonthly};
    }
    case kOnce:
      if (c.year < 1970 || c.year > 2199 || c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31)
        return refuse("执行日期无效！");
      // The year makes this the one form with seven fields, which is how ReadSchedule tells it
      // from the others.
      return BuiltSchedule{utils::Sprintf("%s %d %d ? %d", TimeFields(c), c.day, c.month, c.year), kOnce};
    default:
      return refuse("请选择周期类型！");
  }
}

// Tries the shapes in turn: "@every", the minute step, the hour step, then the forms with a time
// of day. The matching on the way is loose, as built_again has the last word on each path that
// returns a choice.
std::optional<ScheduleChoice> ReadSchedule(const std::string& spec) {
  ScheduleChoice c;
  // One number exactly; a list such as "1,15" is turned down.
  const auto number = [](const std::string& text, int lo, int hi) -> std::optional<int> {
    auto v = Numbers(text, lo, hi);
    if (!v || v->size() != 1) return std::nullopt;
    return v->front();
  };
  // Only what this editor writes exactly comes back: a list out of order, a repeated day or a
  // number in another form stays an expression of its own.
  const auto built_again = [&spec](const ScheduleChoice& choice) -> std::optional<ScheduleChoice> {
    auto again = BuildSchedule(choice);
    if (!again.ok() || again->spec != spec) return std::nullopt;
    return choice;
  };

  constexpr std::string_view kEvery = "@every ";
  // The extra 1 leaves room for at least one digit before the unit. "@every 90m" has 10
  // characters, of which 7 are the prefix and 1 the unit, so "90" remains.
  if (spec.starts_with(kEvery) && spec.size() > kEvery.size() + 1) {
    const char unit = spec.back();
    const auto n = number(spec.substr(kEvery.size(), spec.size() - kEvery.size() - 1), kMinInterval, kMaxInterval);
    if (!n || (unit != 'm' && unit != 'h')) return std::nullopt;
    c.kind = unit == 'm' ? kEveryMinutes : kEveryHours;
    c.interval = *n;
    // "@every 30m" stops here: 30 minutes are built as "0 0/30 * * * ?", a different text.
    return built_again(c);
  }

  const std::vector<std::string> f = utils::Split(spec, ' ');
  // The count is tested first, so the indexes up to f[5] below are within range.
  if ((f.size() != 6 && f.size() != 7) || f[0] != "0") return std::nullopt;
  const auto step = [&](const std::string& field, const char* start) -> std::optional<int> {
    if (!field.starts_with(start)) return std::nullopt;
    return number(field.substr(std::string_view(start).size()), kMinInterval, kMaxInterval);
  };
  // Both step forms must be tried before the time of day is read, since "0/15" is no plain minute
  // and would end the reading there.
  if (f.size() == 6 && f[2] == "*" && f[3] == "*" && f[4] == "*" && f[5] == "?") {
    const auto n = step(f[1], "0/");
    if (!n) return std::nullopt;
    c.kind = kEveryMinutes;
    c.interval = *n;
    return built_again(c);
  }
  if (f.size() == 6 && f[1] == "0" && f[3] == "*" && f[4] == "*" && f[5] == "?") {
    const auto n = step(f[2], "0/");
    if (!n) return std::nullopt;
    c.kind = kEveryHours;
    c.interval = *n;
    return built_again(c);
  }

  const auto minute = number(f[1], 0, 59);
  const auto hour = number(f[2], 0, 23);
  if (!minute || !hour) return std::nullopt;
  c.minute = *minute;
  c.hour = *hour;
  if (f.size() == 7) {
    const auto day = number(f[3], 1, 31), month = number(f[4], 1, 12), year = number(f[6], 1970, 2199);
    if (!day || !month || !year || f[5] != "?") return std::nullopt;
    c.kind = kOnce;
    c.day = *day;
    c.month = *month;
    c.year = *year;
  } else if (f[4] == "*" && f[5] == "?") {
    const auto n = step(f[3], "1/");
    if (!n) return std::nullopt;
    c.kind = kEveryDays;
    c.interval = *n;
  } else if (f[3] == "?" && f[4] == "*") {
    const auto days = Numbers(f[5], 0, 6);
    if (!days) return std::nullopt;
    c.kind = kWeekly;
    // WeekdayNumber the other way round: 0 goes to index 6, 1 to index 0, 6 to index 5.
    for (int d : *days) c.weekdays[d == 0 ? 6 : d - 1] = true;
  } else if (f[5] == "?") {
    std::string days = f[3];
    // "L" counts only at the end. It is cut off with its comma, "15,L" becoming "15", and a lone
    // "L" leaves an empty list, which the next test lets through.
    c.days[kLastDayIndex] = days == "L" || days.ends_with(",L");
    if (c.days[kLastDayIndex]) days.resize(days.size() - (days == "L" ? 1 : 2));
    if (!days.empty()) {
      const auto listed = Numbers(days, 1, 31);
      if (!listed) return std::nullopt;
      for (int d : *listed) c.days[d - 1] = true;
    }
    const auto months = Numbers(f[4], 1, 12);
    if (!months) return std::nullopt;
    for (int m : *months) c.months[m - 1] = true;
    c.kind = kMonthly;
  } else {
    return std::nullopt;
  }
  return built_again(c);
}

}  // namespace mcservice
