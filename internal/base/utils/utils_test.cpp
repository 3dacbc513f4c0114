/*
 * Checks the shared helpers and the error kinds with fixed inputs and exact results. Most tests
 * need nothing but the call itself; the file test works in a temporary folder that it removes at
 * the end, and the random text is judged by its length, alphabet and spread. The Status test at
 * the end covers how an error kind is passed on and whether it is permanent.
 */
#include "internal/base/utils/utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace utils {
namespace {

TEST(ReplaceStrings, Cases) {
  struct Case {
    std::string text;
    std::vector<std::string> olds, news;
    std::string want;
  };
  // In the third case a becomes b first, giving "bbc", and the second pair then turns both b into
  // c, giving "ccc".
  const std::vector<Case> cases = {
      {"", {"a"}, {"b"}, ""},
      {"aaa", {"a", "b"}, {"b"}, "aaa"},  // lengths differ: unchanged
      {"abc", {"a", "b"}, {"b", "c"}, "ccc"},  // pairs applied in order
      {"x<y>", {"<", ">"}, {"&lt;", "&gt;"}, "x&lt;y&gt;"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceStrings(c.text, c.olds, c.news), c.want) << c.text;
}

TEST(ReplaceStrings, StopsAfterThousandPerPair) {
  // Five more than the limit, so the last five must stay as they were.
  const std::string in(1005, 'a');
  const std::string out = ReplaceStrings(in, {"a"}, {"b"});
  EXPECT_EQ(out, std::string(1000, 'b') + std::string(5, 'a'));
}

TEST(EscapeJson, AllSevenPairs) {
  // The input has one of each escaped character between a and z. A backslash escaped twice would
  // show up here as extra backslashes.
  EXPECT_EQ(EscapeJson("a\\b\b\f\n\r\t\"z"), "a\\\\b\\b\\f\\n\\r\\t\\\"z");
}

TEST(PathEscape, OnlyUnreservedBytesStay) {
  EXPECT_EQ(PathEscape("sales_full_20250305.045.sql"), "sales_full_20250305.045.sql");
  EXPECT_EQ(PathEscape("a/b c%d?e#f@g"), "a%2Fb%20c%25d%3Fe%23f%40g");
  // One character of three UTF-8 bytes, hence three escapes.
  EXPECT_EQ(PathEscape("库"), "%E5%BA%93");
  EXPECT_EQ(PathEscape(""), "");
}

TEST(InStringSlice, TrimsBothSides) {
  EXPECT_TRUE(InStringSlice({" 1", "2 "}, "2"));
  EXPECT_TRUE(InStringSlice({"1"}, " 1 "));
  // The whole item must match; a shared beginning is not enough.
  EXPECT_FALSE(InStringSlice({"12"}, "1"));
  EXPECT_FALSE(InStringSlice({}, ""));
}

TEST(Md5, KnownDigests) {
  // The digest of no bytes at all is a well-defined value, not an empty text.
  EXPECT_EQ(Md5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5("中文"), "a7bac2239fcdcb3a067903d8077c4a07");
}

TEST(RandString, LengthAndAlphabet) {
  const std::string s = RandString(200);
  ASSERT_EQ(s.size(), 200u);
  for (char c : s) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) seen.insert(RandString(6));
  // Allows a few repeats among the 20 draws but fails if the generator keeps giving the same text.
  EXPECT_GT(seen.size(), 15u);
}

TEST(FileExist, MissingAndPresent) {
  // The random ending keeps runs apart, so the folder can be expected to be missing at first.
  const auto dir = std::filesystem::temp_directory_path() / ("fe_" + RandString(8));
  EXPECT_FALSE(FileExist(dir.string()));
  EXPECT_TRUE(CreateDirTree((dir / "a" / "b").string()).ok());
  EXPECT_TRUE(FileExist((dir / "a" / "b").string()));
  EXPECT_TRUE(CreateDirTree((dir / "a" / "b").string()).ok()) << "an existing folder is no error";
  std::ofstream((dir / "file").string()) << "x";
  // A plain file stands where a parent folder is needed, so creation must fail, and the message
  // must name the path that was asked for.
  const Status under_file = CreateDirTree((dir / "file" / "sub").string());
  EXPECT_EQ(under_file.kind(), ErrorKind::kIo);
  EXPECT_NE(under_file.message().find((dir / "file" / "sub").string()), std::string::npos) << under_file.message();
  std::filesystem::remove_all(dir);
}

TEST(TimeText, RoundTrip) {
  long long t = 0;
  ASSERT_TRUE(ParseTimeText("2024-05-01 13:07:09", &t));
  // Both directions use local time, so the text comes back the same whatever zone the machine is
  // set to.
  EXPECT_EQ(TimeText(t), "2024-05-01 13:07:09");
  EXPECT_FALSE(ParseTimeText("yesterday", &t));
}

TEST(Split, KeepsEmptyPieces) {
  EXPECT_EQ(Split("3,,4", ','), (std::vector<std::string>{"3", "", "4"}));
  // An empty text gives one empty piece, not an empty list.
  EXPECT_EQ(Split("", ','), (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace utils

namespace utils {
namespace {

// A failure keeps its kind through a Result and a reframed message; only kinds that a retry
// cannot change are permanent.
TEST(Status, KindTravelsAndDecidesPermanence) {
  const Result<int> failed(Status::Auth("login as \"sa\" refused"));
  EXPECT_EQ(failed.kind(), ErrorKind::kAuth);
  const Status framed = failed.status().WithMessage("备份<shop>失败！login refused");
  EXPECT_EQ(framed.kind(), ErrorKind::kAuth);
  EXPECT_EQ(framed.message(), "备份<shop>失败！login refused");
  // A success ignores the new text; otherwise framing a result would turn it into a failure.
  EXPECT_TRUE(Status::Ok().WithMessage("ignored").ok());
  EXPECT_EQ(Status::Error("plain").kind(), ErrorKind::kUnknown);

  // Lists all nine kinds, so a change to the permanent set shows up here. A new kind needs a row
  // of its own.
  const struct {
    ErrorKind kind;
    bool permanent;
  } cases[] = {
      {ErrorKind::kUnknown, false}, {ErrorKind::kNotFound, true}, {ErrorKind::kInvalid, true},
      {ErrorKind::kRefused, false}, {ErrorKind::kAuth, true},     {ErrorKind::kTimeout, false},
      {ErrorKind::kIo, false},      {ErrorKind::kCancelled, true}, {ErrorKind::kInternal, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPermanent(c.kind), c.permanent) << static_cast<int>(c.kind);
}

}  // namespace
}  // namespace utils
