/*
 * Runs the row counter over small dumps written inline and compares its tables, in order, with the
 * expected "name=rows" texts. A second test checks that CountDumpRows reports a file it cannot
 * open and names it in the message.
 */
#include "internal/engine/dbutil/dump_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dbutil {
namespace {

std::vector<std::string> Summary(const std::vector<DumpTable>& tables) {
  std::vector<std::string> out;
  for (const DumpTable& t : tables) out.push_back(t.name + "=" + std::to_string(t.rows));
  return out;
}

TEST(DumpRowCounter, CountsTheRowsOfEachTableWhateverThePiecesAre) {
  struct Case {
    const char* what;
    std::string dump;
    std::vector<std::string> want;
  };
  // The raw bytes matter here: '\\\\' in the source is two backslashes in the dump, an escaped
  // one, so the quote after it closes the string. In the last case the commented and the indented
  // INSERT do not begin their line with the statement, which leaves one row, ((1),'x').
  const std::vector<Case> cases = {
      {"tables in the dump's order, an empty one included",
       "-- MariaDB dump\nCREATE TABLE `b` (\n  `id` int(11) NOT NULL\n) ENGINE=InnoDB;\n"
       "CREATE TABLE `a` (\n  `id` int\n);\nINSERT INTO `b` VALUES (1),(2),(3);\n",
       {"b=3", "a=0"}},
      {"text with parentheses, semicolons, escaped and doubled quotes",
       "CREATE TABLE `t` (x text);\nINSERT INTO `t` VALUES (1,'a(b);c'),(2,'it\\'s (x'),(3,'o''(k'),(4,\"d(q\");\n",
       {"t=4"}},
      {"several INSERTs, one a row each, and a column list",
       "CREATE TABLE `t` (x int);\nINSERT INTO `t` VALUES (1);\nINSERT INTO `t` (`id`,`VALUES``x`) VALUES (2),(3);\n",
       {"t=3"}},
      {"names with backquotes and other scripts; views are not tables",
       "CREATE TABLE `订单``表` (x int);\nINSERT INTO `订单``表` VALUES (1,'\\\\'),(2,NULL);\n"
       "/*!50001 CREATE TABLE `v` (\n  `x` tinyint NOT NULL\n) */;\n/*!50001 CREATE VIEW `w` AS SELECT 1 AS `x` */;\n",
       {"订单`表=2"}},
      {"statements that only look alike",
       "-- INSERT INTO `t` VALUES (1)\n  INSERT INTO `t` VALUES (9);\nCREATE TABLE `t` (x int);\n"
       "INSERT INTO `t` VALUES ((1),'x');\n",
       {"t=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DumpRowCounter whole;
    whole.Feed(c.dump);
    EXPECT_EQ(Summary(whole.tables()), c.want);
    // One byte per call puts a piece boundary at every position, so state lost between two Feed
    // calls would show as a different summary.
    DumpRowCounter bytewise;
    for (char ch : c.dump) bytewise.Feed(std::string_view(&ch, 1));
    EXPECT_EQ(Summary(bytewise.tables()), c.want);
  }
}

TEST(DumpRowCounter, AMissingFileIsAnErrorNamingIt) {
  auto counted = CountDumpRows("/nonexistent/shop.sql");
  ASSERT_FALSE(counted.ok());
  EXPECT_NE(counted.message().find("/nonexistent/shop.sql"), std::string::npos);
}

}  // namespace
}  // namespace dbutil
