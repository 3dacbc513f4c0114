#include "internal/clients/ctlchan/wire.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

namespace ctlchan {
namespace {

std::string_view PayloadOf(const std::string& frame) { return std::string_view(frame).substr(kFrameHeaderBytes); }

TEST(WireTest, CallsSurviveTheRoundTrip) {
  for (int64_t arg : {int64_t{0}, int64_t{42}, int64_t{-1}, std::numeric_limits<int64_t>::min(),
                      std::numeric_limits<int64_t>::max()}) {
    const std::string frame = EncodeCall({7, kGetTaskTimeInfo, arg});
    const unsigned char head[4] = {static_cast<unsigned char>(frame[0]), static_cast<unsigned char>(frame[1]),
                                   static_cast<unsigned char>(frame[2]), static_cast<unsigned char>(frame[3])};
    auto len = PayloadLength(head);
    ASSERT_TRUE(len.ok()) << len.message();
    EXPECT_EQ(*len, frame.size() - kFrameHeaderBytes);
    auto call = DecodeCall(PayloadOf(frame));
    ASSERT_TRUE(call.ok()) << call.message();
    EXPECT_EQ(call->Seq, 7u);
    EXPECT_EQ(call->Method, "Ozbrel.test.SingleService.GetTaskTimeInfo");
    EXPECT_EQ(call->Arg, arg);
  }
}

TEST(WireTest, RepliesSurviveTheRoundTrip) {
  const TimeInfo when{1709251509, 123456789, 8 * 3600};
  const Reply cases[] = {
      Reply::Integer(1, 1),
      Reply::Integer(2, std::numeric_limits<int64_t>::min()),
      Reply::String(3, "2.2"),
      Reply::String(4, ""),
      Reply::Error(5, "sql: database is locked 数据库被锁"),
      Reply::Moment(6, when),
      Reply::Moment(7, TimeInfo::Zero()),
  };
  for (const Reply& want : cases) {
    SCOPED_TRACE(want.Seq);
    auto got = DecodeReply(PayloadOf(EncodeReply(want)));
    ASSERT_TRUE(got.ok()) << got.message();
    EXPECT_EQ(got->Seq, want.Seq);
    EXPECT_EQ(got->Kind, want.Kind);
    EXPECT_EQ(got->Int, want.Int);
    EXPECT_EQ(got->Text, want.Text);
    EXPECT_EQ(got->Time, want.Time);
  }
}

TEST(WireTest, LongTextsAreCutAtACharacterBoundary) {
  std::string text;
  while (text.size() <= kMaxTextBytes) text += "备份";
  auto got = DecodeReply(PayloadOf(EncodeReply(Reply::Error(1, text))));
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_LE(got->Text.size(), kMaxTextBytes);
  EXPECT_EQ(got->Text.size() % 3, 0u);  // whole three-byte characters only
  EXPECT_TRUE(text.starts_with(got->Text));
}

TEST(WireTest, FrameLengthBounds) {
  const struct {
    unsigned char head[4];
    const char* error;  // empty: accepted
  } cases[] = {
      {{0, 0, 0, 1}, ""},
      {{0, 1, 0, 0}, ""},
      {{0, 0, 0, 0}, "empty frame"},
      {{0, 1, 0, 1}, "frame of 65537 bytes exceeds the limit of 65536"},
      {{0xff, 0xff, 0xff, 0xff}, "frame of 4294967295 bytes exceeds the limit of 65536"},
      {{'G', 'E', 'T', ' '}, "frame of 1195725856 bytes exceeds the limit of 65536"},
  };
  for (const auto& c : cases) {
    auto len = PayloadLength(c.head);
    EXPECT_EQ(len.message(), c.error);
  }
}

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

TEST(WireTest, MalformedCallsAreRejected) {
  const std::string good = std::string(PayloadOf(EncodeCall({1, kDeTask, 5})));
  const struct {
    const char* name;
    std::string payload;
  } cases[] = {
      {"empty", ""},
      {"head only", good.substr(0, 10)},
      {"other version", Bytes({2}) + good.substr(1)},
      {"a reply", std::string(PayloadOf(EncodeReply(Reply::Integer(1, 1))))},
      {"no method", Bytes({1, 'C', 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}) + std::string(8, '\0')},
      {"method longer than the frame", Bytes({1, 'C', 0, 0, 0, 0, 0, 0, 0, 1, 0, 50}) + "abc"},
      {"method over the limit", Bytes({1, 'C', 0, 0, 0, 0, 0, 0, 0, 1, 1, 1}) + std::string(257, 'm') +
                                    std::string(8, '\0')},
      {"argument cut short", good.substr(0, good.size() - 1)},
      {"trailing bytes", good + "x"},
  };
  for (const auto& c : cases) EXPECT_FALSE(DecodeCall(c.payload).ok()) << c.name;
}

// ---- the optional text argument of calls ----

TEST(WireTest, CallTextsSurviveTheRoundTripAndNoTextIsTheOldFormat) {
  for (const std::string text : {"/var/backups/morvik", "/srv/备份 目录/", "x", ""}) {
    SCOPED_TRACE(text);
    const std::string frame = EncodeCall({9, kCheckStorePath, 3, text});
    auto call = DecodeCall(PayloadOf(frame));
    ASSERT_TRUE(call.ok()) << call.message();
    EXPECT_EQ(call->Seq, 9u);
    EXPECT_EQ(call->Method, kCheckStorePath);
    EXPECT_EQ(call->Arg, 3);
    EXPECT_EQ(call->Text, text);
  }
  // A call as an older client writes it, byte for byte: no text follows the argument, and a call
  // without text is written the same way, so an older engine reads it.
  const std::string old = Bytes({1, 'C', 0, 0, 0, 0, 0, 0, 0, 4, 0, 5}) + "Ozbrl" + Bytes({0, 0, 0, 0, 0, 0, 0, 7});
  auto call = DecodeCall(old);
  ASSERT_TRUE(call.ok()) << call.message();
  EXPECT_EQ(call->Arg, 7);
  EXPECT_EQ(call->Text, "");
  EXPECT_EQ(PayloadOf(EncodeCall({4, "Ozbrl", 7})), old);
  EXPECT_EQ(PayloadOf(EncodeCall({4, "Ozbrl", 7, ""})), old);
  // Text written with a length of zero is read as none.
  auto zero = DecodeCall(old + Bytes({0, 0, 0, 0}));
  ASSERT_TRUE(zero.ok()) << zero.message();
  EXPECT_EQ(zero->Text, "");
}

TEST(WireTest, LongCallTextsAreCutAtACharacterBoundary) {
  std::string text;
  while (text.size() <= kMaxTextBytes) text += "路径";
  auto got = DecodeCall(PayloadOf(EncodeCall({1, kCheckStorePath, 0, text})));
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_LE(got->Text.size(), kMaxTextBytes);
  EXPECT_EQ(got->Text.size() % 3, 0u);
  EXPECT_TRUE(text.starts_with(got->Text));
}

TEST(WireTest, MalformedCallTextsAreRejected) {
  const std::string bare = std::string(PayloadOf(EncodeCall({1, kCheckStorePath, 0})));
  const std::string good = std::string(PayloadOf(EncodeCall({1, kCheckStorePath, 0, "/srv"})));
  const struct {
    const char* name;
    std::string payload;
  } cases[] = {
      {"length cut short", bare + Bytes({0, 0})},
      {"text shorter than its length", bare + Bytes({0, 0, 0, 9}) + "/srv"},
      {"length over the limit", bare + Bytes({0, 0, 0x80, 1}) + std::string(0x8001, 'a')},
      {"bytes after the text", good + "x"},
  };
  for (const auto& c : cases) {
    auto call = DecodeCall(c.payload);
    EXPECT_FALSE(call.ok()) << c.name;
    EXPECT_TRUE(call.message().starts_with("malformed call")) << c.name << ": " << call.message();
  }
}

TEST(WireTest, MalformedRepliesAreRejected) {
  const std::string head = Bytes({1, 'R', 0, 0, 0, 0, 0, 0, 0, 1});
  const struct {
    const char* name;
    std::string payload;
  } cases[] = {
      {"no type", head},
      {"unknown type", head + Bytes({9})},
      {"text longer than the frame", head + Bytes({2, 0, 0, 0, 9}) + "abc"},
      {"integer cut short", head + Bytes({1, 0, 0, 0})},
      {"nanoseconds out of range", head + Bytes({3}) + std::string(8, '\0') + Bytes({0x3b, 0x9a, 0xca, 0x00}) +
                                       std::string(4, '\0')},
      {"year beyond 9999", head + Bytes({3, 0x7f, 0, 0, 0, 0, 0, 0, 0}) + std::string(8, '\0')},
      // 9999-12-31 23:59:59 UTC, which is year 10000 an hour east.
      {"year beyond 9999 in its zone",
       head + Bytes({3, 0, 0, 0, 0x3a, 0xff, 0xf4, 0x41, 0x7f, 0, 0, 0, 0, 0, 0, 0x0e, 0x10})},
      // 0001-01-01 00:00:00 UTC, which is year 0 an hour west.
      {"year before 1 in its zone",
       head + Bytes({3, 0xff, 0xff, 0xff, 0xf1, 0x88, 0x6e, 0x09, 0x00, 0, 0, 0, 0, 0xff, 0xff, 0xf1, 0xf0})},
      {"a call", std::string(PayloadOf(EncodeCall({1, kDeTask, 1})))},
      {"trailing bytes", std::string(PayloadOf(EncodeReply(Reply::Integer(1, 1)))) + "x"},
  };
  for (const auto& c : cases) EXPECT_FALSE(DecodeReply(c.payload).ok()) << c.name;
}

TEST(TimeInfoTest, TextInTheCarriedZone) {
  const struct {
    TimeInfo t;
    const char* text;
  } cases[] = {
      {TimeInfo::Zero(), "0001-01-01 00:00:00"},
      {TimeInfo{0, 0, 0}, "1970-01-01 00:00:00"},
      {TimeInfo{1709251509, 999999999, 8 * 3600}, "2024-03-01 08:05:09"},
      {TimeInfo{1709251509, 0, -5 * 3600}, "2024-02-29 19:05:09"},
      {TimeInfo{TimeInfo::kMaxSeconds, 0, 0}, "9999-12-31 23:59:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.t.Text(), c.text);
  EXPECT_TRUE(TimeInfo::Zero().IsZero());
  EXPECT_FALSE((TimeInfo{0, 0, 0}).IsZero());
}

TEST(TimeInfoTest, FromSystemUsesTheLocalZoneAndMapsTheEpochToZero) {
  ASSERT_EQ(::setenv("TZ", "CST-8", 1), 0);
  ::tzset();
  EXPECT_TRUE(TimeInfo::FromSystem(std::chrono::system_clock::time_point{}).IsZero());
  const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1709251509)) + std::chrono::milliseconds(250);
  const TimeInfo info = TimeInfo::FromSystem(t);
  EXPECT_EQ(info.Seconds, 1709251509);
  EXPECT_EQ(info.Nanos, 250'000'000);
  EXPECT_EQ(info.ZoneOffset, 8 * 3600);
  EXPECT_EQ(info.Text(), "2024-03-01 08:05:09");
}

}  // namespace
}  // namespace ctlchan
