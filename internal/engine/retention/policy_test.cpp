#include "internal/engine/retention/policy.h"

#include <gtest/gtest.h>

#include <chrono>

#include "internal/base/utils/format.h"

namespace retention {
namespace {

using namespace std::chrono;

std::string StampText(sys_days day, int hour) {
  const year_month_day ymd{day};
  return utils::Sprintf("%04d%02d%02d%02d0000.000", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                        static_cast<unsigned>(ymd.day()), hour);
}

// Stamps at 02:00 of every day from `first` to `last`.
std::vector<std::string> Nightly(sys_days first, sys_days last) {
  std::vector<std::string> out;
  for (sys_days d = first; d <= last; d += days{1}) out.push_back(StampText(d, 2));
  return out;
}

// The kept stamps' dates ("MMDD"), newest first.
std::vector<std::string> Kept(const models::RetentionPolicy& policy, const std::vector<std::string>& texts,
                              const std::string& cutoff = "") {
  std::vector<Stamp> stamps;
  for (const auto& t : texts) stamps.push_back(*ParseStamp(t));
  const std::vector<bool> keep = Survivors(policy, stamps, cutoff);
  std::vector<std::string> out;
  for (size_t i = 0; i < texts.size(); ++i)
    if (keep[i]) out.push_back(texts[i].substr(4, 4) + (texts[i].substr(8, 2) == "02" ? "" : "@" + texts[i].substr(8, 2)));
  std::sort(out.rbegin(), out.rend());
  return out;
}

constexpr sys_days kNewYear = sys_days{2026y / January / 1};
constexpr sys_days kToday = sys_days{2026y / December / 15};  // a Tuesday

TEST(ParseStamp, OnlyRunTimestamps) {
  EXPECT_TRUE(ParseStamp("20261215020000.000"));
  EXPECT_EQ(ParseStamp("20240229235960.999")->Day, 29);
  for (const char* bad : {"", "2026121502000.000", "20261215020000-000", "20260230020000.000", "20261315020000.000",
                          "20261215240000.000", "2026121502000x.000", "20261215020000.0000"}) {
    EXPECT_FALSE(ParseStamp(bad)) << bad;
  }
}

// A year of nightly backups (1 January to 15 December, every night at 02:00) under each policy.
TEST(Survivors, PoliciesOverAYearOfNightlyBackups) {
  const auto history = Nightly(kNewYear, kToday);
  struct Case {
    const char* name;
    models::RetentionPolicy policy;
    std::string cutoff;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"no policy keeps all", {}, "", {}},
      {"keep last 3", {.KeepLast = 3}, "", {"1215", "1214", "1213"}},
      {"keep 4 days", {.KeepDays = 4}, "20261211020000.000", {"1215", "1214", "1213", "1212", "1211"}},
      {"keep 4 days, cutoff between nights", {.KeepDays = 4}, "20261211020000.001", {"1215", "1214", "1213", "1212"}},
      // Days 9-15 December; weeks before 9 December: the rest of the week of 7 December (the
      // 8th), then the weeks ending 6 December, 29 and 22 November; months before the week of
      // 16 November: the rest of November (the 15th), October and September.
      {"GFS 7 daily 4 weekly 3 monthly",
       {.Daily = 7, .Weekly = 4, .Monthly = 3},
       "",
       {"1215", "1214", "1213", "1212", "1211", "1210", "1209", "1208", "1206", "1129", "1122", "1115", "1031",
        "0930"}},
      {"weekly only", {.Weekly = 3}, "", {"1215", "1213", "1206"}},
      {"monthly only", {.Monthly = 2}, "", {"1215", "1130"}},
      {"daily then monthly", {.Daily = 2, .Monthly = 2}, "", {"1215", "1214", "1213", "1130"}},
      {"union of keep-last and GFS", {.KeepLast = 5, .Monthly = 3}, "",
       {"1215", "1214", "1213", "1212", "1211", "1130", "1031"}},
      {"more months than history", {.Monthly = 20}, "",
       {"1215", "1130", "1031", "0930", "0831", "0731", "0630", "0531", "0430", "0331", "0228", "0131"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> expected = c.kept;
    if (c.policy.DeletesNothing()) expected = Kept({.KeepLast = 100000}, history);
    EXPECT_EQ(Kept(c.policy, history, c.cutoff), expected) << c.name;
  }
}

// The newest backup survives any policy, also one older than keep-days allows.
TEST(Survivors, NewestAlwaysSurvives) {
  const auto history = Nightly(sys_days{2026y / March / 1}, sys_days{2026y / March / 20});
  EXPECT_EQ(Kept({.KeepDays = 2}, history, "20261213000000.000"), std::vector<std::string>{"0320"});
  EXPECT_EQ(Kept({.Weekly = 1}, {history.front()}), std::vector<std::string>{"0301"});
  EXPECT_TRUE(Kept({.KeepLast = 1}, {}).empty());
}

// Several backups a day and gaps of weeks: each day, week or month keeps its newest backup, and a
// gap is no bucket.
TEST(Survivors, SeveralADayAndGaps) {
  std::vector<std::string> history;
  for (sys_days d : {sys_days{2026y / May / 4}, sys_days{2026y / May / 5}, sys_days{2026y / June / 29},
                     sys_days{2026y / July / 1}}) {
    for (int hour : {2, 14, 22}) history.push_back(StampText(d, hour));
  }
  EXPECT_EQ(Kept({.Daily = 2}, history), (std::vector<std::string>{"0701@22", "0629@22"}));
  // 29 June and 1 July share a week; 4 and 5 May share another.
  EXPECT_EQ(Kept({.Weekly = 2}, history), (std::vector<std::string>{"0701@22", "0505@22"}));
  EXPECT_EQ(Kept({.Daily = 1, .Weekly = 1}, history), (std::vector<std::string>{"0701@22", "0629@22"}));
  EXPECT_EQ(Kept({.Daily = 1, .Monthly = 2}, history), (std::vector<std::string>{"0701@22", "0629@22", "0505@22"}));
  EXPECT_EQ(Kept({.KeepLast = 4}, history), (std::vector<std::string>{"0701@22", "0701@14", "0701", "0629@22"}));
}

TEST(Describe, SaysWhatIsKept) {
  using models::RetentionPolicy;
  EXPECT_EQ(RetentionPolicy{}.Describe(), "keeps everything");
  EXPECT_EQ((RetentionPolicy{.KeepLast = 3, .Daily = 7, .Weekly = 4, .Monthly = 3}.Describe()),
            "keeps the last 3; 7 daily, 4 weekly, 3 monthly");
  EXPECT_EQ(RetentionPolicy{.KeepDays = 30}.Describe(), "keeps 30 days");
}

}  // namespace
}  // namespace retention
