/*
 * Feeds sample dump texts through the line filter in pieces of several sizes and compares the
 * output and the count of dropped lines with what is expected. The helper runs a fresh filter from
 * the first Feed to Finish, and the test repeats each text at each piece size, since where a piece
 * ends must not change the result.
 */
#include "internal/engine/restore/dump_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace restore {
namespace {

// The filter's output for the text fed in pieces of `piece` bytes.
std::string Filtered(const std::string& text, size_t piece, int* dropped) {
  SourceLinesFilter f;
  std::string out;
  for (size_t i = 0; i < text.size(); i += piece) f.Feed(text.data() + i, std::min(piece, text.size() - i), &out);
  // Must come before dropped() is read: a last "USE `hr`;" without a line end is counted only
  // here.
  f.Finish(&out);
  *dropped = f.dropped();
  return out;
}

TEST(SourceLinesFilter, DropsTheSourcesCreateAndUseLinesWhateverThePieces) {
  // Near misses that must pass: the statements inside the INSERT never start a line, and the last
  // two lines lack the space after DATABASE or the closing semicolon.
  const std::string kept =
      "-- MariaDB dump 10.19\n"
      "/*!40101 SET NAMES utf8mb4 */;\n"
      "DROP TABLE IF EXISTS `t`;\n"
      "CREATE TABLE `t` (`a` int) ENGINE=InnoDB;\n"
      "INSERT INTO `t` VALUES (1),(2);\n"
      "INSERT INTO `s` VALUES ('USE `x`;\\nCREATE DATABASE y;');\n"
      "-- USE `commented`;\n"
      "CREATE DATABASES_ARE_NOT_A_THING\n"
      "USE `unterminated`\n";
  struct Case {
    std::string text, want;
    int dropped;
  };
  const std::vector<Case> cases = {
      {"CREATE DATABASE /*!32312 IF NOT EXISTS*/ `hr` /*!40100 DEFAULT CHARACTER SET latin1 */;\n\nUSE `hr`;\n" + kept,
       "\n" + kept, 2},
      {kept, kept, 0},
      {"USE `a``b`;\r\n" + kept + "USE `hr`;", kept, 2},  // a quoted name, CRLF, and a last line without its end
      {"", "", 0},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{3}, size_t{17}, size_t{1} << 20}) {
      int dropped = 0;
      EXPECT_EQ(Filtered(c.text, piece, &dropped), c.want) << "piece " << piece << ": " << c.text.substr(0, 40);
      EXPECT_EQ(dropped, c.dropped) << "piece " << piece;
    }
  }
}

}  // namespace
}  // namespace restore
