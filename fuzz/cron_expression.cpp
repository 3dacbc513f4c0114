// The scheduler's cron parser and next-run computation. Input: the expression, then optionally
// a NUL, a zone byte and a NUL, and the start time in decimal Unix seconds. Start times run from
// 1970 to the end of what a TimePoint holds (2262), and the zone is one of a few with daylight
// saving of every shape.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "fuzz/fields.h"
#include "internal/base/cron/cron.h"

namespace {

constexpr const char* kZones[] = {"UTC0", "America/New_York", "Europe/Berlin", "Australia/Lord_Howe",
                                  "Asia/Kolkata", "Pacific/Chatham", "America/Santiago", "Africa/Casablanca"};
constexpr int64_t kWindowSeconds = int64_t{9223372036};  // the end of TimePoint, in 2262
constexpr int64_t kDefaultStart = 1700000000;
// Far beyond five years of searching plus a century of "@every": a later answer is wrong.
constexpr auto kLongestStep = std::chrono::hours(24 * 366 * 101);

int64_t StartSeconds(const std::string& text) {
  if (text.empty() || text.size() > 18) return kDefaultStart;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return kDefaultStart;
    v = v * 10 + (c - '0');
  }
  return v % kWindowSeconds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto f = fuzz::Fields(data, size, 3);
  const char* zone = kZones[f[1].empty() ? 0 : static_cast<unsigned char>(f[1][0]) % std::size(kZones)];
  static std::string current;
  if (current != zone) {
    current = zone;
    setenv("TZ", zone, 1);
    tzset();
  }
  auto parsed = service::ParseExpression(f[0]);
  if (!parsed.ok()) return 0;
  service::TimePoint t{std::chrono::seconds(StartSeconds(f[2]))};
  for (int i = 0; i < 4; ++i) {
    const service::TimePoint next = (*parsed)->Next(t);
    if (next == service::TimePoint{}) break;
    fuzz::Check(next > t, "next run not after the reference time", f[0]);
    fuzz::Check(next - t <= kLongestStep, "next run beyond any schedule's reach", f[0]);
    fuzz::Check(next.time_since_epoch() % std::chrono::seconds(1) == std::chrono::seconds(0),
                "next run not on a whole second", f[0]);
    t = next;
  }
  return 0;
}
