/*
 * Turns the short schedule texts of the command line into a cron expression and its kind. Each of
 * the four builders splits its text, fills a ScheduleChoice and hands it to the task editor's own
 * builder through Built, so no expression is composed here. Errors in the text are caught before
 * that call, while limits that depend on the kind of schedule come back from the builder; both
 * name the option. CheckCronFields and NextRunTexts work on finished expressions instead: one
 * refuses five-field input with advice, the other lists run times. The functions keep no state
 * between calls.
 */
#include "kelvarctl/schedule.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "internal/base/cron/cron.h"
#include "internal/base/utils/format.h"
#include "internal/base/utils/utils.h"
#include "internal/operations/mcservice/schedule.h"

namespace kelvarctl {
namespace {

// Monday first, as the editor lists the days.
constexpr std::array<const char*, 7> kWeekDays = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

// The cast to unsigned char matters: tolower is undefined for negative values, which a plain char
// can hold for non-ASCII bytes.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Succeeds only if the whole text is one decimal number that fits an int: "", "12x", " 5" and an
// overflowing value all fail. A minus sign is accepted, so callers check the range themselves.
bool Number(std::string_view text, int* n) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *n);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// "HH:MM" on a 24-hour clock, one or two digits each, into the choice.
utils::Status ParseTime(std::string_view text, mcservice::ScheduleChoice* c) {
  // The length checks limit each side to two characters, so "0230" and "012:00" are refused while
  // "7:5" reads as 07:05. An empty side fails in Number. The choice is written after both halves
  // have passed, so a refusal leaves it unchanged.
  const size_t colon = text.find(':');
  int h = -1, m = -1;
  if (colon == std::string_view::npos || colon > 2 || text.size() - colon - 1 > 2 || !Number(text.substr(0, colon), &h) ||
      !Number(text.substr(colon + 1), &m) || h < 0 || h > 23 || m < 0 || m > 59) {
    return utils::Status::Error(utils::Sprintf("\"%s\" is not a time of day HH:MM (00:00 to 23:59)", std::string(text)));
  }
  c->hour = h;
  c->minute = m;
  return utils::Status::Ok();
}

// "LIST" or "LIST@HH:MM"; the time is absent when not given.
struct ListAt {
  std::string list;
  std::string time;
  // Separates "3d", which takes the default time, from "3d@", whose empty time must be refused.
  bool has_time = false;
};
ListAt SplitAt(const std::string& text) {
  // Splits at the first '@'. A second one stays in the time part, where ParseTime refuses it.
  const size_t at = text.find('@');
  if (at == std::string::npos) return {text, "", false};
  return {text.substr(0, at), text.substr(at + 1), true};
}

// The time after '@', when given, into the choice; the option names a refusal.
utils::Status TimeOf(const ListAt& parts, const char* option, mcservice::ScheduleChoice* c) {
  if (!parts.has_time) return utils::Status::Ok();
  if (auto st = ParseTime(parts.time, c); !st.ok()) return utils::Status::Error(std::string(option) + ": " + st.message());
  return utils::Status::Ok();
}

// The editor's expression of the choice, so that the editor opens the task on the same choice.
utils::Result<Schedule> Built(const mcservice::ScheduleChoice& c, const char* option) {
  // The builder can still refuse a choice that passed the checks here: 40d is within the count
  // limit but too long for a day interval.
  auto built = mcservice::BuildSchedule(c);
  if (!built.ok()) return utils::Status::Error(std::string(option) + ": " + built.message());
  return Schedule{built->spec, built->date_type};
}

}  // namespace

utils::Result<Schedule> EverySchedule(const std::string& text) {
  const ListAt parts = SplitAt(text);
  const std::string& amount = parts.list;
  int n = 0;
  // An empty amount gets the unit '\0', which fails the first test below, so the size() - 1 there
  // is not reached with a size of zero.
  const char unit = amount.empty() ? '\0' : amount.back();
  if ((unit != 'm' && unit != 'h' && unit != 'd') || !Number(std::string_view(amount).substr(0, amount.size() - 1), &n) ||
      n < mcservice::kMinInterval || n > mcservice::kMaxInterval || (parts.has_time && unit != 'd')) {
    return utils::Status::Error(utils::Sprintf(
        "--every takes a count of 1 to %d with m (minutes), h (hours) or d (days, optionally @HH:MM), not \"%s\"",
        mcservice::kMaxInterval, text));
  }
  mcservice::ScheduleChoice c;
  c.kind = unit == 'm' ? mcservice::kEveryMinutes : unit == 'h' ? mcservice::kEveryHours : mcservice::kEveryDays;
  c.interval = n;
  MORVIK_RETURN_IF_ERROR(TimeOf(parts, "--every", &c));
  return Built(c, "--every");
}

utils::Result<Schedule> DailySchedule(const std::string& text) {
  mcservice::ScheduleChoice c;
  c.kind = mcservice::kEveryDays;
  // The whole text is the time, marked as given, so an empty --daily is refused instead of meaning
  // midnight.
  MORVIK_RETURN_IF_ERROR(TimeOf({"", text, true}, "--daily", &c));
  return Built(c, "--daily");
}

utils::Result<Schedule> WeeklySchedule(const std::string& text) {
  const ListAt parts = SplitAt(text);
  mcservice::ScheduleChoice c;
  c.kind = mcservice::kWeekly;
  for (const std::string& word : utils::Split(parts.list, ',')) {
    const auto it = std::find(kWeekDays.begin(), kWeekDays.end(), Lower(word));
    if (it == kWeekDays.end())
      return utils::Status::Error(utils::Sprintf("--weekly: \"%s\" is not a day (mon tue wed thu fri sat sun)", word));
    // Days are flags, so order and repeats do not matter: "Sun,SAT,sat" sets two. The index counts
    // from Monday, which makes Sunday 6 here, though the built expression writes it as 0.
    c.weekdays[static_cast<size_t>(it - kWeekDays.begin())] = true;
  }
  MORVIK_RETURN_IF_ERROR(TimeOf(parts, "--weekly", &c));
  return Built(c, "--weekly");
}

utils::Result<Schedule> MonthlySchedule(const std::string& text) {
  const ListAt parts = SplitAt(text);
  mcservice::ScheduleChoice c;
  c.kind = mcservice::kMonthly;
  // The option has no way to name months, so all twelve are set and the days apply to each.
  c.months.fill(true);
  for (const std::string& word : utils::Split(parts.list, ',')) {
    int day = 0;
    if (Lower(word) == "l") {
      // The last day has its own slot, apart from day 31, and can be combined with numbered days
      // as in "l,1".
      c.days[mcservice::kLastDayIndex] = true;
    } else if (Number(word, &day) && day >= 1 && day <= 31) {
      c.days[static_cast<size_t>(day - 1)] = true;
    } else {
      return utils::Status::Error(
          utils::Sprintf("--monthly: \"%s\" is not a day of the month (1 to 31, or L for the last)", word));
    }
  }
  MORVIK_RETURN_IF_ERROR(TimeOf(parts, "--monthly", &c));
  return Built(c, "--monthly");
}

utils::Status CheckCronFields(const std::string& cron) {
  std::vector<std::string> f;
  // Repeated, leading and trailing spaces produce empty pieces, which are dropped so that they do
  // not count as fields.
  for (const auto& piece : utils::Split(cron, ' '))
    if (!utils::TrimSpace(piece).empty()) f.emplace_back(utils::TrimSpace(piece));
  // Anything but five fields passes without a look at its syntax, including "@daily" and six- or
  // seven-field expressions.
  if (f.size() != 5) return utils::Status::Ok();
  // A crontab's minute hour day month weekday, with "?" where the other day field decides.
  std::string dom = f[2], dow = f[4];
  // One of the two day fields becomes "?". "30 2 * * *" turns into "0 30 2 * * ?", and "0 9 * *
  // 1-5" into "0 0 9 ? * 1-5".
  if (dow == "*") dow = "?";
  else if (dom == "*") dom = "?";
  const std::string six = utils::Sprintf("0 %s %s %s %s %s", f[0], f[1], dom, f[3], dow);
  std::string message = utils::Sprintf(
      "--cron \"%s\" has five fields, which are read seconds first (second minute hour day month); "
      "give six fields: --cron \"%s\"",
      cron, six);
  int minute = -1, hour = -1;
  if (Number(f[0], &minute) && Number(f[1], &hour) && minute >= 0 && minute <= 59 && hour >= 0 && hour <= 23 && f[2] == "*" && f[3] == "*" &&
      f[4] == "*")
    message += utils::Sprintf(", or --daily %02d:%02d", hour, minute);
  return utils::Status::Invalid(message);
}

std::vector<std::string> NextRunTexts(const std::string& spec, std::chrono::system_clock::time_point now, int count) {
  std::vector<std::string> out;
  auto schedule = service::ParseExpression(spec);
  // A refused expression gives an empty list, the same as one with no further runs, so callers
  // cannot tell the two apart.
  if (!schedule.ok()) return out;
  for (const auto t : service::NextRuns(**schedule, now, count))
    out.push_back(utils::TimeText(std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count()));
  return out;
}

}  // namespace kelvarctl
