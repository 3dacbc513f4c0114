/*
 * Turns stored numbers and cron-like schedules into the short Chinese texts a panel shows, and
 * makes random names for panels. ScheduleText first lets EditorKindText word what ReadSchedule
 * recognises, then reads the six fields itself, and returns the expression unchanged when it has
 * no words for it. The field helpers signal "not this form" with -1 or an empty list, which is
 * what moves the reading on to the next pattern. Apart from the random names, the texts depend on
 * the arguments alone, and no state is kept between calls.
 */
#include "internal/operations/mcservice/panelinfo.h"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "internal/base/logger/logger.h"
#include "internal/base/utils/format.h"
#include "internal/base/utils/utils.h"
#include "internal/connections/database/database.h"
#include "internal/operations/mcservice/schedule.h"

namespace mcservice {
namespace {

// A whole number within [lo, hi]; -1 otherwise.
int Number(const std::string& s, int lo, int hi) {
  // At most five digits reach stoi, so it can neither throw nor overflow. Leading zeros are fine:
  // "02" gives 2. Signs and blanks give -1.
  if (s.empty() || s.size() > 5 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -1;
  const int v = std::stoi(s);
  return v >= lo && v <= hi ? v : -1;
}

bool Any(const std::string& f) { return f == "*" || f == "?"; }

// "*/N" or "0/N" (the editor's interval form, counting from the field's first value): N, else -1.
// A step beyond the field's range fires once per cycle of the field, not every N: no words for it.
int Step(const std::string& f, const char* first, int max) {
  // For the day field first is "1", so "1/1" gives 1; for minutes "0/60" gives -1, as 60 is above
  // the maximum of 59.
  const auto slash = f.find('/');
  if (slash == std::string::npos) return -1;
  const std::string from = f.substr(0, slash);
  if (from != "*" && from != first) return -1;
  return Number(f.substr(slash + 1), 1, max);
}

std::string Clock(int hour, int minute) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", hour, minute);
  return buf;
}

// Numbers of a comma list within [lo, hi]; empty when any is not.
std::vector<int> List(const std::string& f, int lo, int hi) {
  std::vector<int> out;
  for (const auto& part : utils::Split(f, ',')) {
    const int v = Number(part, lo, hi);
    // One bad part voids the whole list; leaving it out would describe a schedule that differs
    // from the stored one.
    if (v < 0) return {};
    out.push_back(v);
  }
  return out;
}

std::string Join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// "1、15日、最后一天": the ticked days of a monthly choice.
std::string MonthDays(const ScheduleChoice& c) {
  // Slot 0 stands for day 1, and the slot at kLastDayIndex for the month's last day, which is
  // worded separately.
  std::vector<std::string> days;
  for (int d = 0; d < kLastDayIndex; ++d)
    if (c.days[d]) days.push_back(std::to_string(d + 1));
  std::string out = days.empty() ? "" : Join(days, "、") + "日";
  if (c.days[kLastDayIndex]) out += (out.empty() ? "" : "、") + std::string("最后一天");
  return out;
}

// The kinds the six-field reading below cannot put in words: intervals beyond a field's range,
// ticked months with the month's last day, and a run on one date only.
std::optional<std::string> EditorKindText(const std::string& spec) {
  const auto c = ReadSchedule(spec);
  if (!c) return std::nullopt;
  const std::string at = Clock(c->hour, c->minute);
  switch (c->kind) {
    case kEveryMinutes:
      return c->interval == 1 ? "每分钟" : utils::Sprintf("每%d分钟", c->interval);
    case kEveryHours:
      return utils::Sprintf("每%d小时", c->interval);
    case kMonthly: {
      std::vector<std::string> months;
      for (int m = 0; m < 12; ++m)
        if (c->months[m]) months.push_back(std::to_string(m + 1));
      // All twelve months ticked reads as every month; fewer are listed by number.
      const std::string which = months.size() == 12 ? "每月" : "每年" + Join(months, "、") + "月的";
      return which + MonthDays(*c) + " " + at;
    }
    case kOnce:
      return utils::Sprintf("仅一次 %04d-%02d-%02d ", c->year, c->month, c->day) + at;
    // Other kinds go back to ScheduleText, which words them from the fields.
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string FormatTime(const ctlchan::TimeInfo& t) {
  using namespace std::chrono;
  // The zone offset is added by hand, so the result shows the time's own zone and not the
  // machine's. With an offset of 28800 the clock moves eight hours ahead. A zero time is shown
  // without it.
  const int64_t local = t.IsZero() ? t.Seconds : t.Seconds + t.ZoneOffset;
  const sys_seconds secs{seconds(local)};
  // floor and not a plain cast, which would round towards zero: one second before 1970 must give
  // 1969-12-31 23:59:59.
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

std::string ScheduleText(const std::string& spec) {
  if (auto text = EditorKindText(spec)) return *text;
  std::vector<std::string> f;
  for (const auto& part : utils::Split(spec, ' '))
    if (!part.empty()) f.push_back(part);
  // Only schedules at second 0 in every month are worded here; the rest are shown as stored.
  if (f.size() != 6 || Number(f[0], 0, 0) != 0 || f[4] != "*") return spec;
  const std::string &min = f[1], &hour = f[2], &dom = f[3], &dow = f[5];

  if (Any(dom) && Any(dow)) {
    if (const int n = Step(min, "0", 59); n > 0 && Any(hour)) return n == 1 ? "每分钟" : utils::Sprintf("每%d分钟", n);
    if (const int n = Step(hour, "0", 23); n > 0 && Number(min, 0, 0) == 0) return utils::Sprintf("每%d小时", n);
  }
  const int m = Number(min, 0, 59), h = Number(hour, 0, 23);
  // Lists or ranges in the minute or hour field, such as "0,30", end here and are shown as stored.
  if (m < 0 || h < 0) return spec;
  const std::string at = Clock(h, m);
  if (Any(dow)) {
    if (Any(dom)) return "每天 " + at;
    // "0 30 02 1/1 * ?" has step 1 and reads as "每天 02:30".
    if (const int n = Step(dom, "1", 31); n > 0) return n == 1 ? "每天 " + at : utils::Sprintf("每%d天 ", n) + at;
    const std::vector<int> days = List(dom, 1, 31);
    if (days.empty()) return spec;
    std::vector<std::string> parts;
    for (int d : days) parts.push_back(std::to_string(d));
    return "每月" + Join(parts, "、") + "日 " + at;
  }
  // With both a day of the month and a weekday set there is no short wording.
  if (!Any(dom)) return spec;
  // 0 to 6 as the engine takes them: a 7 would show a day for a task that never runs.
  std::vector<int> days = List(dow, 0, 6);
  if (days.empty()) return spec;
  // Monday first, Sunday last, each day once.
  for (int& d : days) d = d == 0 ? 7 : d;
  // unique drops only neighbours, so the sort must come first: "0,1,1" becomes 7,1,1, then 1,7,
  // and reads "每周一、日".
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());
  static const char* const kDayNames[] = {"", "一", "二", "三", "四", "五", "六", "日"};
  std::vector<std::string> parts;
  for (int d : days) parts.push_back(kDayNames[d]);
  return "每周" + Join(parts, "、") + " " + at;
}

// Protocols 3 and 4 decide the text alone; task type and database count only for the others. A
// database type without a name leaves out the brackets.
std::string TaskKindText(int task_type, int protocol, int database_type) {
  std::string kind;
  if (protocol == 3) return "HTTP请求";
  if (protocol == 4) return "远程命令";
  kind = task_type == 2 ? "SQL脚本" : "数据库备份";
  const std::string db = routers::database::DatabaseKindName(database_type);
  return db.empty() ? kind : kind + "(" + db + ")";
}

// The second value is true for status 0 alone. An unknown status shows its number, so it stays
// visible.
RunOutcome OutcomeOf(int log_status) {
  switch (log_status) {
    case 0:
      return {"失败", true};
    case 1:
      return {"运行中", false};
    case 2:
      return {"成功", false};
    case 3:
      return {"跳过", false};
    default:
      return {std::to_string(log_status), false};
  }
}

// Page 0 or below becomes 1 and size 0 or below becomes 20; there is no upper limit on either.
LogPaging NormalisePaging(int64_t page, int64_t size) {
  return {page < 1 ? 1 : page, size < 1 ? 20 : size};
}

std::string TotalText(int64_t total) { return "共" + std::to_string(total) + "行"; }

// 16 random bytes as 32 lower-case hex digits, high half first: byte 0x3f gives "3f". There are no
// dashes.
std::string GetGuid() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) logger::Fatalf("生成GUID失败: 随机数来源不可用");
  std::string out;
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char c : b) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Each call gives a different name, so a caller that needs it again must keep it.
std::string PanelName() { return "FmTaskPanel" + GetGuid(); }

}  // namespace mcservice
