/*
 * Turns a schedule text into a Schedule object that answers when the next run after a given
 * instant is. A text starting with "@" goes to ParseDescriptor; other texts are split into fields,
 * each read into a 64-bit mask where bit v stands for the value v, with a bitset for years.
 * FieldSchedule searches local wall-clock time with these masks, while EverySchedule just adds an
 * interval. Neither changes after it is built. TimePoint{} means that no run follows, and NextRuns
 * stops there.
 */
#include "internal/base/cron/cron.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cctype>
#include <compare>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "internal/base/logger/logger.h"
#include "internal/base/utils/format.h"
#include "internal/base/utils/utils.h"

namespace service {
namespace {

// Set in a day-of-month or day-of-week mask written with "*" or "?": the day then has to
// satisfy both day fields instead of either.
constexpr uint64_t kStarBit = uint64_t{1} << 63;
// Set in a day-of-month mask (whose days start at 1) by "L": the month's last day, whatever its
// length.
constexpr uint64_t kLastDayBit = uint64_t{1};
// The optional seventh field names years; its range bounds a one-off run's year.
constexpr int64_t kFirstYear = 1970;
// From 1970 on this makes 230 values, more than a 64-bit mask holds, so years get a bitset.
constexpr int64_t kLastYear = 2199;
using YearSet = std::bitset<kLastYear - kFirstYear + 1>;
// Next gives up once the search passes this many years beyond its start. Without a limit, a date
// that never comes, such as 31 February, would keep it searching through all the years.
constexpr int64_t kSearchYears = 5;
constexpr int64_t kNanosPerSecond = 1'000'000'000;
// The longest "@every" interval: 100 years of 365 days.
constexpr int64_t kMaxEverySeconds = int64_t{876000} * 3600;
// The last whole second a TimePoint holds (in 2262); no run time lies beyond it.
constexpr int64_t kLastSecond = std::chrono::floor<std::chrono::seconds>(TimePoint::max()).time_since_epoch().count();

// The texts are lower case because ParseValue lowers its input before comparing.
struct Name {
  std::string_view text;
  int64_t value;
};
constexpr std::array<Name, 12> kMonthNames{{{"jan", 1}, {"feb", 2}, {"mar", 3}, {"apr", 4}, {"may", 5}, {"jun", 6},
                                            {"jul", 7}, {"aug", 8}, {"sep", 9}, {"oct", 10}, {"nov", 11}, {"dec", 12}}};
constexpr std::array<Name, 7> kDayNames{
    {{"sun", 0}, {"mon", 1}, {"tue", 2}, {"wed", 3}, {"thu", 4}, {"fri", 5}, {"sat", 6}}};

// Both ends are inclusive. Fields without names keep the null pointer and a count of 0.
struct Bounds {
  int64_t min;
  int64_t max;
  const Name* names = nullptr;
  size_t name_count = 0;
};
constexpr Bounds kSecondBounds{0, 59};
constexpr Bounds kMinuteBounds{0, 59};
constexpr Bounds kHourBounds{0, 23};
constexpr Bounds kDomBounds{1, 31};
constexpr Bounds kMonthBounds{1, 12, kMonthNames.data(), kMonthNames.size()};
// Sunday is 0 only; a 7 is above the maximum and is refused.
constexpr Bounds kDowBounds{0, 6, kDayNames.data(), kDayNames.size()};
constexpr Bounds kYearBounds{kFirstYear, kLastYear};

utils::Status Reject(std::string message) { return utils::Status::Error(std::move(message)); }

// A decimal number with an optional sign, as far as a signed 64-bit value reaches.
utils::Result<int64_t> ParseInt(std::string_view expr) {
  std::string_view s = expr;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  const auto invalid = [&](const char* why) { return Reject(utils::Sprintf("Failed to parse int from %s: %s", expr, why)); };
  if (s.empty()) return invalid("invalid syntax");
  // The largest magnitude allowed: a negative number reaches one further than a positive one.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return invalid("invalid syntax");
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so n never passes the limit. With n at 922337203685477580, a digit
    // 7 still fits and an 8 is refused.
    if (n > (limit - digit) / 10) return invalid("value out of range");
    n = n * 10 + digit;
  }
  const int64_t value = negative ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
  if (value < 0) return Reject(utils::Sprintf("Negative number (%d) not allowed: %s", value, expr));
  return value;
}

// Names match in any case, so "MON" is 1 in the day-of-week field. Other texts go to ParseInt as
// they were written, which keeps its messages true to the input.
utils::Result<int64_t> ParseValue(std::string_view expr, const Bounds& b) {
  std::string lower(expr);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (size_t i = 0; i < b.name_count; ++i) {
    if (b.names[i].text == lower) return b.names[i].value;
  }
  return ParseInt(expr);
}

bool IsWildcard(std::string_view s) { return s == "*" || s == "?"; }

// The values one item of a field names: start to end in steps; star for "*" and "?".
struct Span {
  int64_t start = 0;
  int64_t end = 0;
  int64_t step = 1;
  bool star = false;
};

// One item of a field: "*", "?", "v", "a-b", each optionally followed by "/step".
utils::Result<Span> ParseSpan(std::string_view expr, const Bounds& b) {
  const std::vector<std::string> range_and_step = utils::Split(expr, '/');
  const std::vector<std::string> low_high = utils::Split(range_and_step[0], '-');
  const bool single = low_high.size() == 1;

  int64_t start = 0;
  int64_t end = 0;
  bool star = false;
  if (IsWildcard(low_high[0])) {
    // A wildcard cannot begin a range: "*-5" is refused.
    if (!single) return Reject(utils::Sprintf("Failed to parse int from %s: invalid syntax", range_and_step[0]));
    start = b.min;
    end = b.max;
    star = true;
  } else {
    auto first = ParseValue(low_high[0], b);
    if (!first.ok()) return first.status();
    start = end = *first;
    if (low_high.size() == 2) {
      auto last = ParseValue(low_high[1], b);
      if (!last.ok()) return last.status();
      end = *last;
    } else if (low_high.size() > 2) {
      return Reject(utils::Sprintf("Too many hyphens: %s", expr));
    }
  }

  int64_t step = 1;
  // In the minute field "5/15" runs on to 59 and gives 5, 20, 35 and 50, while "10-20/5" keeps its
  // own end and gives 10, 15 and 20.
  if (range_and_step.size() == 2) {
    auto parsed = ParseInt(range_and_step[1]);
    if (!parsed.ok()) return parsed.status();
    step = *parsed;
    if (step == 0) return Reject(utils::Sprintf("Step of range should be a positive number: %s", expr));
    // "v/step" runs from v to the end of the field.
    if (single) end = b.max;
  } else if (range_and_step.size() > 2) {
    return Reject(utils::Sprintf("Too many slashes: %s", expr));
  }

  // Checked after all forms are read, so every span returned lies within the bounds. ParseField
  // relies on this for its shifts and ParseYears for its index.
  if (start < b.min) return Reject(utils::Sprintf("Beginning of range (%d) below minimum (%d): %s", start, b.min, expr));
  if (end > b.max) return Reject(utils::Sprintf("End of range (%d) above maximum (%d): %s", end, b.max, expr));
  // Ranges do not wrap around: "fri-mon" is 5 to 1 and is refused.
  if (start > end) return Reject(utils::Sprintf("Beginning of range (%d) beyond end of range (%d): %s", start, end, expr));

  return Span{start, end, step, star};
}

// Calls set(v) for every value of the span.
template <class Set>
void ForEachValue(const Span& span, Set set) {
  for (int64_t i = span.start; i <= span.end; i += span.step) {
    set(i);
    // Leaves before the addition could overflow, as a step may be as large as an int64_t allows:
    // in "5/9223372036854775807" the 54 left up to 59 is less than the step, so 5 is the only
    // value.
    if (span.end - i < span.step) break;
  }
}

bool IsLastDay(std::string_view item) { return item == "L" || item == "l"; }

utils::Result<uint64_t> ParseField(std::string_view field, const Bounds& b) {
  uint64_t bits = 0;
  for (const std::string& item : utils::Split(field, ',')) {
    // Compares addresses, so "L" works only when the caller passes kDomBounds itself and not a
    // copy.
    if (&b == &kDomBounds && IsLastDay(item)) {
      bits |= kLastDayBit;
      continue;
    }
    auto span = ParseSpan(item, b);
    if (!span.ok()) return span.status();
    // Set for any field, but only DayMatches looks at it; NextBit cuts it off, since no field's
    // maximum comes near 63.
    if (span->star) bits |= kStarBit;
    // Items are joined with OR, so overlaps and repeats such as "1,1-3" do no harm.
    ForEachValue(*span, [&](int64_t v) { bits |= uint64_t{1} << v; });
  }
  return bits;
}

// The position in the set is the distance from 1970, so 2026 is bit 56. A star needs no mark here,
// as years do not take part in the day rule.
utils::Result<YearSet> ParseYears(std::string_view field) {
  YearSet years;
  for (const std::string& item : utils::Split(field, ',')) {
    auto span = ParseSpan(item, kYearBounds);
    if (!span.ok()) return span.status();
    ForEachValue(*span, [&](int64_t v) { years.set(static_cast<size_t>(v - kFirstYear)); });
  }
  return years;
}

uint64_t All(const Bounds& b) {
  // For days of the month, 1 to 31, the first part gives bits 0 to 31 and the second clears bit 0.
  // The star bit makes the result equal to a written "*".
  return ((~uint64_t{0} >> (63 - b.max)) & (~uint64_t{0} << b.min)) | kStarBit;
}
uint64_t Only(int64_t v) { return uint64_t{1} << v; }

// ---- civil (local wall-clock) time arithmetic ----

struct Civil {
  int64_t year;
  int month, day, hour, minute, second;
  // Compares the members in the order they are declared, from year down to second, which makes the
  // result chronological. Resolve depends on that order.
  auto operator<=>(const Civil&) const = default;
};

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day comes last.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the year becomes 1969, so era is 4, yoe 369, doy 306 and doe 135080; 4 * 146097
  // + 135080 is 719468, which leaves 0.
  return era * 146097 + doe - 719468;
}

// 0 = Sunday; 1970-01-01 was a Thursday.
int Weekday(int64_t y, int m, int d) {
  // The remainder is between -6 and 6 for dates before and after 1970; adding 11 makes it positive
  // and shifts day 0 to 4, Thursday.
  return static_cast<int>(((DaysFromCivil(y, m, d) % 7) + 11) % 7);
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// The civil time read as if it were UTC.
int64_t NaiveSeconds(const Civil& c) {
  return DaysFromCivil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
}

// Uses the process's local time zone. Besides the civil fields, callers need tm_gmtoff, the
// seconds east of UTC at that instant.
std::tm LocalTm(int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

Civil ToCivil(const std::tm& tm) {
  return {tm.tm_year + int64_t{1900}, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// This and the helpers below step one unit on, set the smaller units to their start and hand an
// overflow to the next larger unit. NextSecond on 2024-12-31 23:59:59 passes through all of them
// to 2025-01-01 00:00:00.
Civil StartOfNextMonth(Civil c) {
  if (++c.month > 12) {
    c.month = 1;
    ++c.year;
  }
  return {c.year, c.month, 1, 0, 0, 0};
}
Civil StartOfNextDay(Civil c) {
  if (++c.day > DaysInMonth(c.year, c.month)) return StartOfNextMonth(c);
  return {c.year, c.month, c.day, 0, 0, 0};
}
Civil StartOfNextHour(Civil c) {
  if (++c.hour > 23) return StartOfNextDay(c);
  return {c.year, c.month, c.day, c.hour, 0, 0};
}
Civil StartOfNextMinute(Civil c) {
  if (++c.minute > 59) return StartOfNextHour(c);
  c.second = 0;
  return c;
}
Civil NextSecond(Civil c) {
  if (++c.second > 59) return StartOfNextMinute(c);
  return c;
}

// Smallest v in [from, max] whose bit is set, or -1.
int NextBit(uint64_t mask, int from, int max) {
  // The window has the bits from through max. With minutes 0, 15, 30 and 45 set and from 20, bits
  // 30 and 45 remain and the lowest, 30, is the answer. from must not be negative or above 63.
  const uint64_t window = (~uint64_t{0} >> (63 - max)) & (~uint64_t{0} << from);
  const uint64_t hits = mask & window;
  return hits == 0 ? -1 : std::countr_zero(hits);
}

class FieldSchedule final : public Schedule {
 public:
  FieldSchedule(uint64_t second, uint64_t minute, uint64_t hour, uint64_t dom, uint64_t month, uint64_t dow,
                YearSet years = YearSet().set())
      : second_(second), minute_(minute), hour_(hour), dom_(dom), month_(month), dow_(dow), years_(years) {}

  // Gives the first match strictly after t, or TimePoint{} when there is none within the search
  // limit. Rounding down and starting at ref + 1 keeps a run from returning itself: from 10.5 s
  // the search begins at 11 s.
  TimePoint Next(TimePoint t) const override {
    const int64_t ref = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
    const std::tm start = LocalTm(ref + 1);
    Civil c = ToCivil(start);
    const int64_t year_limit = c.year + kSearchYears;
    // Walks civil time field by field, then maps the civil candidate back to an instant; a
    // candidate that the clock skips (a daylight-saving gap) resumes at the end of the gap.
    while (true) {
      if (c.year > year_limit) return TimePoint{};
      if (const int64_t year = NextYear(c.year); year != c.year) {
        if (year < 0) return TimePoint{};
        c = {year, 1, 1, 0, 0, 0};
        // Starts over from the year, as do the other carries below, because moving on can change
        // any larger field.
        continue;
      }
      const int month = NextBit(month_, c.month, 12);
      if (month < 0) {
        c = {c.year + 1, 1, 1, 0, 0, 0};
        continue;
      }
      // Moving to a later month starts it at day 1, midnight; keeping the old day or time would
      // skip earlier matches in it. The same holds for each smaller field below.
      if (month != c.month) c = {c.year, month, 1, 0, 0, 0};

      const int day = NextDay(c);
      if (day < 0) {
        c = StartOfNextMonth(c);
        continue;
      }
      if (day != c.day) c = {c.year, c.month, day, 0, 0, 0};

      // For "0 30 8 * * *" searched from 09:15:00, no hour is left, so the search goes to the next
      // day at 00:00:00 and then finds hour 8, minute 30 and second 0.
      const int hour = NextBit(hour_, c.hour, 23);
      if (hour < 0) {
        c = StartOfNextDay(c);
        continue;
      }
      if (hour != c.hour) c = {c.year, c.month, c.day, hour, 0, 0};

      const int minute = NextBit(minute_, c.minute, 59);
      if (minute < 0) {
        c = StartOfNextHour(c);
        continue;
      }
      if (minute != c.minute) c = {c.year, c.month, c.day, c.hour, minute, 0};

      const int second = NextBit(second_, c.second, 59);
      if (second < 0) {
        c = StartOfNextMinute(c);
        continue;
      }
      c.second = second;

      int64_t instant = 0;
      // On false, Resolve has moved c forward, so the loop goes on from there and cannot meet the
      // same candidate again.
      if (Resolve(c, ref, start.tm_gmtoff, &instant))
        return instant > kLastSecond ? TimePoint{} : TimePoint{std::chrono::seconds(instant)};
    }
  }

 private:
  // The first listed year from y on, or -1.
  int64_t NextYear(int64_t y) const {
    // Starting no earlier than 1970 keeps the index from going negative.
    for (int64_t v = std::max(y, kFirstYear); v <= kLastYear; ++v)
      if (years_.test(static_cast<size_t>(v - kFirstYear))) return v;
    return -1;
  }

  bool DayMatches(int64_t y, int m, int d) const {
    // The second part is "L": it matches 29 February in 2024 and 28 February in 2025.
    const bool dom = (dom_ & Only(d)) != 0 || ((dom_ & kLastDayBit) != 0 && d == DaysInMonth(y, m));
    const bool dow = (dow_ & Only(Weekday(y, m, d))) != 0;
    // "0 0 0 13 * 5" runs on every 13th and also on every Friday. In "0 0 0 13 * *" the star
    // matches every day, so joining with OR would run daily; with AND only the 13th is left.
    if ((dom_ & kStarBit) || (dow_ & kStarBit)) return dom && dow;
    return dom || dow;
  }

  // Looks only to the end of c's month; on -1 the caller goes to the next month.
  int NextDay(const Civil& c) const {
    const int last = DaysInMonth(c.year, c.month);
    for (int d = c.day; d <= last; ++d) {
      if (DayMatches(c.year, c.month, d)) return d;
    }
    return -1;
  }

  // Maps a matching civil time to the earliest instant after ref that shows it. When there is
  // none, returns false after moving c to where the search resumes.
  static bool Resolve(Civil& c, int64_t ref, long ref_offset, int64_t* instant) {
    const int64_t naive = NaiveSeconds(c);
    // The offset in force around the candidate, which differs from ref's when the clock changes in
    // between.
    const long near_offset = LocalTm(naive - ref_offset).tm_gmtoff;
    bool found = false;
    for (const long offset : {static_cast<long>(ref_offset), near_offset}) {
      const int64_t candidate = naive - offset;
      // A candidate counts only if it lies after ref and reads back as exactly c, which rules out
      // the wrong offset. When the clock is set back, both may show the same civil time, and the
      // earlier one wins.
      if (candidate > ref && ToCivil(LocalTm(candidate)) == c && (!found || candidate < *instant)) {
        *instant = candidate;
        found = true;
      }
    }
    if (found) return true;
    // With a single offset there is no gap to jump over, so the search just moves on by a second.
    if (ref_offset == near_offset) {
      c = NextSecond(c);
      return false;
    }
    // The civil time falls into a gap: find the first instant whose civil time lies beyond it.
    int64_t lo = naive - std::max<long>(ref_offset, near_offset);
    // The smaller offset gives the later instant. With a change from 3600 to 7200 at 01:00 UTC,
    // the skipped 02:30 gives lo 00:30 UTC, shown as 01:30, and hi 01:30 UTC, shown as 03:30.
    int64_t hi = naive - std::min<long>(ref_offset, near_offset);
    if (!(ToCivil(LocalTm(hi)) > c)) {
      c = NextSecond(c);
      return false;
    }
    // hi keeps reading later than c while the interval is halved, so it ends on the first such
    // instant: 01:00 UTC in the example above, after about 12 rounds for an hour.
    while (hi - lo > 1) {
      const int64_t mid = lo + (hi - lo) / 2;
      (ToCivil(LocalTm(mid)) > c ? hi : lo) = mid;
    }
    // The search resumes at the first time after the gap, 03:00:00 in the example. A daily 02:30
    // run is therefore left out on that day and not made up for.
    c = ToCivil(LocalTm(hi));
    return false;
  }

  uint64_t second_, minute_, hour_, dom_, month_, dow_;
  YearSet years_;
};

// "@every": the previous scheduled time plus a whole number of seconds.
class EverySchedule final : public Schedule {
 public:
  // Has to be at least 1 for the times to advance; ParseDescriptor refuses shorter intervals.
  explicit EverySchedule(int64_t seconds) : seconds_(seconds) {}
  TimePoint Next(TimePoint t) const override {
    const int64_t from = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
    // Written as a subtraction because the sum itself could overflow.
    if (from > kLastSecond - seconds_) return TimePoint{};
    return TimePoint{std::chrono::seconds(from + seconds_)};
  }

 private:
  int64_t seconds_;
};

// Durations such as "1h30m" or "1.5s": decimal numbers, each with a unit ns, us, ms, s, m or h.
utils::Result<int64_t> ParseDurationNanos(std::string_view orig) {
  const auto invalid = [&] { return Reject(utils::Sprintf("invalid duration \"%s\"", orig)); };
  // One more than the largest int64_t, because a negative duration may reach that magnitude.
  constexpr uint64_t kMax = uint64_t{1} << 63;
  std::string_view s = orig;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number that may stand without a unit.
  if (s == "0") return int64_t{0};
  if (s.empty()) return invalid();
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || is_digit(s[0]))) return invalid();
    uint64_t whole = 0;
    size_t i = 0;
    for (; i < s.size() && is_digit(s[i]); ++i) {
      // Keeps the next step within 64 bits; the exact limit is checked once the unit is known.
      if (whole > (kMax - 1) / 10) return invalid();
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
    }
    const bool pre = i > 0;
    s.remove_prefix(i);
    uint64_t fraction = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool overflow = false;
      for (; j < s.size() && is_digit(s[j]); ++j) {
        if (overflow || fraction > (kMax - 1) / 10) {
          overflow = true;  // further digits cannot change the result
          continue;
        }
        fraction = fraction * 10 + static_cast<uint64_t>(s[j] - '0');
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    // Digits on one side of the point are enough: "1.s" and ".5s" pass, ".s" does not.
    if (!pre && !post) return invalid();
    // The unit runs up to the next digit or point, which is how "1h30m" falls into two parts.
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !is_digit(s[u])) ++u;
    if (u == 0) return Reject(utils::Sprintf("missing unit in duration \"%s\"", orig));
    const std::string_view unit_text = s.substr(0, u);
    s.remove_prefix(u);
    uint64_t unit = 0;
    if (unit_text == "ns") unit = 1;
    else if (unit_text == "us") unit = 1'000;
    else if (unit_text == "ms") unit = 1'000'000;
    else if (unit_text == "s") unit = 1'000'000'000;
    else if (unit_text == "m") unit = 60'000'000'000;
    else if (unit_text == "h") unit = 3'600'000'000'000;
    else return Reject(utils::Sprintf("unknown unit \"%s\" in duration \"%s\"", unit_text, orig));
    // Dividing the limit keeps the multiplication below from overflowing.
    if (whole > kMax / unit) return invalid();
    whole *= unit;
    // For "1.5s" whole is already 1000000000, fraction is 5 and scale 10, so 5 * (1000000000 / 10)
    // brings it to 1500000000 ns.
    if (fraction > 0) {
      whole += static_cast<uint64_t>(static_cast<double>(fraction) * (static_cast<double>(unit) / scale));
      if (whole > kMax) return invalid();
    }
    total += whole;
    if (total > kMax) return invalid();
  }
  if (negative) return static_cast<int64_t>(0 - total);
  if (total > kMax - 1) return invalid();
  return static_cast<int64_t>(total);
}

utils::Result<std::unique_ptr<Schedule>> ParseDescriptor(std::string_view expr) {
  // Second and minute are fixed at 0, so a descriptor runs on the full hour, in local time like
  // the written fields.
  const auto fixed = [](uint64_t hour, uint64_t dom, uint64_t month, uint64_t dow) -> std::unique_ptr<Schedule> {
    return std::make_unique<FieldSchedule>(Only(0), Only(0), hour, dom, month, dow);
  };
  if (expr == "@yearly" || expr == "@annually")
    return fixed(Only(0), Only(1), Only(1), All(kDowBounds));
  if (expr == "@monthly") return fixed(Only(0), Only(1), All(kMonthBounds), All(kDowBounds));
  // The day of month carries the star bit, so both day fields have to match and only Sundays
  // remain.
  if (expr == "@weekly") return fixed(Only(0), All(kDomBounds), All(kMonthBounds), Only(0));
  if (expr == "@daily" || expr == "@midnight")
    return fixed(Only(0), All(kDomBounds), All(kMonthBounds), All(kDowBounds));
  if (expr == "@hourly") return fixed(All(kHourBounds), All(kDomBounds), All(kMonthBounds), All(kDowBounds));

  // The blank is part of the prefix: "@every5m" is an unknown descriptor.
  constexpr std::string_view kEvery = "@every ";
  if (expr.starts_with(kEvery)) {
    auto nanos = ParseDurationNanos(expr.substr(kEvery.size()));
    if (!nanos.ok()) return Reject(utils::Sprintf("Failed to parse duration %s: %s", expr, nanos.message()));
    if (*nanos < kNanosPerSecond)
      return Reject(utils::Sprintf("Interval below one second not allowed: %s", expr));
    // Next run times are added up from the interval; a century is plenty for a schedule and keeps
    // them far from the end of the clock's range.
    if (*nanos / kNanosPerSecond > kMaxEverySeconds)
      return Reject(utils::Sprintf("Interval above %dh not allowed: %s", kMaxEverySeconds / 3600, expr));
    // A fraction of a second is dropped: "@every 1.5s" runs every second.
    return std::unique_ptr<Schedule>(std::make_unique<EverySchedule>(*nanos / kNanosPerSecond));
  }
  return Reject(utils::Sprintf("Unrecognized descriptor: %s", expr));
}

// A run of blanks separates just once, and blanks at either end give no empty field. The views
// point into expr, so its text has to outlive them.
std::vector<std::string_view> Fields(std::string_view expr) {
  std::vector<std::string_view> out;
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t pos = expr.find_first_not_of(kSpace);
  while (pos != std::string_view::npos) {
    const size_t end = expr.find_first_of(kSpace, pos);
    out.push_back(expr.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    pos = expr.find_first_not_of(kSpace, end);
  }
  return out;
}

utils::Result<std::unique_ptr<Schedule>> Parse(std::string_view expr) {
  if (expr.empty()) return Reject("Empty cron expression");
  if (expr[0] == '@') return ParseDescriptor(expr);

  const std::vector<std::string_view> fields = Fields(expr);
  // A seventh field, the years, is what a run on one date only needs.
  if (fields.size() < 5 || fields.size() > 7)
    return Reject(utils::Sprintf("Expected 5 or 6 fields, found %d: %s", fields.size(), expr));

  static constexpr std::array<const Bounds*, 6> kBounds{&kSecondBounds, &kMinuteBounds, &kHourBounds,
                                                        &kDomBounds,    &kMonthBounds,  &kDowBounds};
  std::array<uint64_t, 6> bits{};
  for (size_t i = 0; i < 6; ++i) {
    // The fields start with seconds, also when there are five: "0 30 2 * *" is 02:30:00 daily, and
    // the absent sixth field, the day of week, is filled in as "*".
    auto r = i < fields.size() ? ParseField(fields[i], *kBounds[i]) : utils::Result<uint64_t>(All(kDowBounds));
    if (!r.ok()) return r.status();
    bits[i] = *r;
  }
  // All years are allowed unless a seventh field narrows them. "0 30 2 15 8 * 2026" runs once, on
  // 15 August 2026; after that NextYear finds nothing and Next returns TimePoint{}.
  YearSet years = YearSet().set();
  if (fields.size() == 7) {
    auto r = ParseYears(fields[6]);
    if (!r.ok()) return r.status();
    years = *r;
  }
  return std::unique_ptr<Schedule>(
      std::make_unique<FieldSchedule>(bits[0], bits[1], bits[2], bits[3], bits[4], bits[5], years));
}

}  // namespace

utils::Result<std::unique_ptr<Schedule>> ParseExpression(std::string_view expr) {
  auto parsed = Parse(expr);
  // A refused text is also written to standard error; the caller still gets the error to handle.
  if (!parsed.ok()) logger::StdErr(parsed.message());
  return parsed;
}

// Each run found is the starting point for the next, so the list is in ascending order. It may be
// shorter than count, and it is empty for a count of 0 or less.
std::vector<TimePoint> NextRuns(const Schedule& schedule, TimePoint t, int count) {
  std::vector<TimePoint> runs;
  for (int i = 0; i < count; ++i) {
    t = schedule.Next(t);
    if (t == TimePoint{}) break;
    runs.push_back(t);
  }
  return runs;
}

}  // namespace service
