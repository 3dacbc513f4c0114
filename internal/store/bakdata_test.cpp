/*
 * Checks the CBOR form of backup selections and the paging arithmetic of BaseModel. Selections are
 * encoded and decoded again, compared with JSON values, or replaced by hand-made bytes that the
 * decoder must refuse. The nesting cases sit on both sides of the limit, so moving it by one level
 * breaks a test. The paging cases feed parameter maps through the parser and then compare the
 * resulting offset.
 */
#include "internal/store/bakdata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "internal/store/base.h"

namespace models {
namespace {

TEST(BakData, RoundTripsEveryField) {
  BackupSelection in;
  in.DBType = BakListedDatabases;
  in.DBnames = {"sales", "库存"};
  // The second entry has no tables: the encoder leaves its list out, and decoding must give an
  // empty list again.
  in.Tables = {{"sales", {"orders", "items"}}, {"库存", {}}};
  BackupSelection out;
  ASSERT_TRUE(DecodeBakData(&out, EncodeBakData(in)).ok());
  EXPECT_EQ(out.DBType, BakListedDatabases);
  EXPECT_EQ(out.DBnames, in.DBnames);
  ASSERT_EQ(out.Tables.size(), 2u);
  EXPECT_EQ(out.Tables[0].Database, "sales");
  EXPECT_EQ(out.Tables[0].Tables, in.Tables[0].Tables);
  EXPECT_TRUE(out.Tables[1].Tables.empty());
}

TEST(BakData, IsACborMapKeyedByFieldNamesWithoutZeroFields) {
  struct Case {
    BackupSelection data;
    nlohmann::json want;
  };
  const std::vector<Case> cases = {
      {{{}, BakAllDatabases, {}}, {{"DBType", 1}}},
      {{{"a"}, 0, {}}, {{"DBnames", {"a"}}}},
      {{{}, 0, {{"db", {}}}}, {{"Tables", {{{"Dbanme", "db"}}}}}},
      {{}, nlohmann::json::object()},
  };
  for (const auto& c : cases) {
    const std::string bytes = EncodeBakData(c.data);
    // Comparing parsed values rather than bytes leaves the order of the map's keys out of the
    // test.
    EXPECT_EQ(nlohmann::json::from_cbor(bytes), c.want);
  }
}

TEST(BakData, UndecodableInputIsAnError) {
  // The nesting check passes malformed bytes on, so the decoder has to report them. In "plain
  // text" the first byte, 0x70, announces a string of 16 bytes while only 9 follow; 0xa1 announces
  // one key and value that never come.
  const std::vector<std::string> bad = {"", "\xff\xfe", std::string(1, '\xa1'), "plain text"};
  for (const auto& b : bad) {
    BackupSelection out;
    EXPECT_FALSE(DecodeBakData(&out, b).ok()) << b;
  }
  // A field of the wrong type: the fields before it stay decoded.
  const auto partial = nlohmann::json::to_cbor(nlohmann::json{{"DBnames", {"a"}}, {"DBType", "two"}});
  BackupSelection out;
  const auto st = DecodeBakData(&out, std::string(partial.begin(), partial.end()));
  ASSERT_FALSE(st.ok());
  // DecodeBakData looks up DBnames before DBType, so the list is already stored when the text
  // "two" is refused.
  EXPECT_EQ(out.DBnames, std::vector<std::string>{"a"});
  EXPECT_NE(st.message().find("decode backup selection"), std::string::npos) << st.message();
}

// A mode beyond int, or a fraction, used to be converted with undefined behaviour; a whole float
// is still the number it writes.
TEST(BakData, SelectionModeMustBeAWholeNumberOfIntsRange) {
  // NaN fails every comparison, so the range test refuses it. 2^40 and 2^63 decode as unsigned
  // numbers and are checked against INT_MAX, while -(2^40) takes the signed branch and falls below
  // INT_MIN.
  const struct {
    nlohmann::json mode;
    bool ok;
  } cases[] = {{3, true}, {3.0, true}, {-1, true}, {1e300, false}, {2.5, false}, {std::nan(""), false},
               {int64_t{1} << 40, false}, {uint64_t{1} << 63, false}, {-(int64_t{1} << 40), false}};
  for (const auto& c : cases) {
    const auto bytes = nlohmann::json::to_cbor(nlohmann::json{{"DBType", c.mode}});
    BackupSelection out;
    const auto st = DecodeBakData(&out, std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(st.ok(), c.ok) << c.mode.dump() << ": " << st.message();
    if (c.ok) {
      EXPECT_EQ(out.DBType, c.mode.get<int>());
    }
  }
}

// A stored selection nested without end must fail the decode, not exhaust the stack of the
// thread that runs the backup.
TEST(BakData, DeepNestingIsRefusedWithoutRecursion) {
  const auto repeat = [](const std::string& unit, size_t n) {
    std::string out;
    out.reserve(unit.size() * n);
    for (size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  struct Case {
    std::string name;
    std::string bytes;
  };
  // Each unit opens one more level: 0x81 is an array of one item, 0x9f an array without a stated
  // length, 0xa1 0x61 'k' a map whose value comes next, 0xc1 a tag. The final zero byte is the
  // innermost item, a plain integer.
  const std::vector<Case> deep = {
      {"5000 arrays", repeat("\x81", 5000) + '\0'},
      {"200000 arrays", repeat("\x81", 200000) + '\0'},
      {"200000 indefinite arrays", repeat("\x9f", 200000)},
      {"200000 maps", repeat(std::string("\xa1\x61k"), 200000) + '\0'},
      {"200000 tags", repeat("\xc1", 200000) + '\0'},
      {"inside a selection", std::string("\xa1\x66Tables") + repeat("\x81", 100000) + '\0'},
      {"33 levels", repeat("\x81", 33) + '\0'},
  };
  for (const auto& c : deep) {
    BackupSelection out;
    const auto st = DecodeBakData(&out, c.bytes);
    ASSERT_FALSE(st.ok()) << c.name;
    // The text is checked too, since the decoder could also fail for another reason, such as
    // truncated input.
    EXPECT_NE(st.message().find("nested deeper than 32 levels"), std::string::npos) << c.name << ": " << st.message();
  }

  // The deepest real selection, and any nesting up to the limit, still decode.
  BackupSelection sel;
  sel.DBType = BakListedDatabases;
  sel.Tables = {{"db", {"t1", "t2"}}};
  BackupSelection back;
  ASSERT_TRUE(DecodeBakData(&back, EncodeBakData(sel)).ok());
  EXPECT_EQ(back.Tables.at(0).Tables, (std::vector<std::string>{"t1", "t2"}));
  // A map of two pairs, DBType 1 and DBnames ["x"]. The literals are split because a hex escape
  // takes in all hex digits that follow, and the D of both names is one.
  const std::string within = std::string("\xa2\x66" "DBType" "\x01\x67" "DBnames" "\x81\x61x");
  ASSERT_TRUE(DecodeBakData(&back, within).ok());
  BackupSelection nested;
  // The map and 31 arrays make 32 open items, exactly the limit. The decoder ignores the unknown
  // key "z".
  const auto st = DecodeBakData(&nested, std::string("\xa1\x61z") + repeat("\x81", 31) + '\0');
  EXPECT_TRUE(st.ok()) << "32 levels with the map: " << st.message();
}

TEST(Paging, DefaultsAndOffsets) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    CommonMap params;
    int64_t page, size, offset;
  };
  // Text and floats are ignored as if absent, so "3" and 2.0 give the defaults. For page 2 of size
  // kMax the offset is 1 * kMax, which still fits; page kMax of size 20 would overflow and is held
  // at kMax.
  const std::vector<Case> cases = {
      {{}, 1, 100000, 0},
      {{{"Page", int64_t{0}}, {"PageSize", int64_t{0}}}, 1, 100000, 0},
      {{{"Page", int64_t{-3}}, {"PageSize", int64_t{-1}}}, 1, 100000, 0},
      {{{"Page", int64_t{3}}, {"PageSize", int64_t{20}}}, 3, 20, 40},
      {{{"Page", std::string("3")}, {"PageSize", 2.0}}, 1, 100000, 0},
      {{{"Page", kMax}, {"PageSize", int64_t{20}}}, kMax, 20, kMax},
      {{{"Page", kMax}, {"PageSize", kMax}}, kMax, kMax, kMax},
      {{{"Page", int64_t{2}}, {"PageSize", kMax}}, 2, kMax, kMax},
  };
  for (const auto& c : cases) {
    BaseModel b;
    b.parsePageAndPageSize(c.params);
    EXPECT_EQ(b.Page, c.page);
    EXPECT_EQ(b.PageSize, c.size);
    EXPECT_EQ(b.pageLimitOffset(), c.offset);
  }
  // With page 2 and size 20 the offset is (2 - 1) * 20 = 20.
  BaseModel kept;
  kept.Page = 2;
  kept.PageSize = 20;
  kept.parsePageAndPageSize({});
  EXPECT_EQ(kept.pageLimitOffset(), 20) << "absent keys keep the current values";
}

}  // namespace
}  // namespace models
