/*
 * Checks the naming functions on plain values, without touching the disk or loading an instance.
 * The tests share one fixed time point, so expected names and folders can be written out in full.
 * They cover the names per kind, the match between local and remote folders, the rewriting of
 * hostile names and the lexical cleaning underneath.
 */
#include "internal/engine/dbutil/naming.h"

#include <gtest/gtest.h>
#include <time.h>

namespace dbutil {
namespace {

// 2025-03-05 01:02:03.045 in the machine's local time.
TimePoint March5th() {
  struct tm tm {};
  tm.tm_year = 2025 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 1;
  tm.tm_min = 2;
  tm.tm_sec = 3;
  // -1 makes mktime work out whether summer time applies; a fixed value could shift the hour in
  // some zones.
  tm.tm_isdst = -1;
  // mktime reads the fields as local time and RunTimestamp converts back to local time, so the
  // expected text does not depend on the machine's zone. The milliseconds are added afterwards
  // because time_t is taken in whole seconds here.
  return std::chrono::system_clock::from_time_t(mktime(&tm)) + std::chrono::milliseconds(45);
}

TEST(Naming, TimestampAndFileNamesByKind) {
  const std::string ts = RunTimestamp(March5th());
  EXPECT_EQ(ts, "20250305010203.045");

  const FileNames mssql = getFileName("sales", ts, models::DbTypeMssql);
  EXPECT_EQ(mssql.Backup, "sales_full_20250305010203.045.bak");
  EXPECT_EQ(mssql.Zip, "sales_full_20250305010203.045.zip");
  EXPECT_EQ(mssql.SevenZip, "sales_full_20250305010203.045.7z");
  EXPECT_EQ(getFileName("sales", ts, models::DbTypeMysql).Backup, "sales_full_20250305010203.045.sql");
  EXPECT_EQ(getFileName("sales", ts, models::DbTypePostgres).Backup, "sales_full_20250305010203.045.dump");
  EXPECT_EQ(PgGlobalsFileNames(ts).Backup, "pg_globals_full_20250305010203.045.sql");
  EXPECT_EQ(PgGlobalsFileNames(ts).SevenZip, "pg_globals_full_20250305010203.045.7z");
  // Oracle stands for a kind that has a constant but no file extension in getFileName.
  const FileNames oracle = getFileName("sales", ts, models::DbTypeOracle);
  EXPECT_TRUE(oracle.Backup.empty() && oracle.Zip.empty() && oracle.SevenZip.empty());
  // A database name cannot put the file into another folder.
  EXPECT_EQ(getFileName("../a/b", ts, models::DbTypeMysql).Backup, ".._a_b_full_20250305010203.045.sql");
}

TEST(Naming, FoldersMirrorEachOtherUnderTheStorePath) {
  const TimePoint t = March5th();
  // The local folder is expected to be the store path plus exactly the remote folder of the next
  // check.
  EXPECT_EQ(LocalFolderOf("/srv/bak", models::DbTypeMssql, "prod", "nightly", "sales", t),
            "/srv/bak/MORVIK-BAKTandri/2025/03/05/MSSQL/prod/nightly/sales");
  EXPECT_EQ(RemoteFolderOf(models::DbTypeMssql, "prod", "nightly", "sales", t),
            "MORVIK-BAKTandri/2025/03/05/MSSQL/prod/nightly/sales");
  EXPECT_EQ(RemoteFolderOf(models::DbTypeMysql, "prod", "nightly", "sales", t),
            "MORVIK-BAKTandri/2025/03/05/MYSQL/prod/nightly/sales");
  EXPECT_EQ(RemoteFolderOf(models::DbTypePostgres, "prod", "nightly", "sales", t),
            "MORVIK-BAKTandri/2025/03/05/PGSQL/prod/nightly/sales");
  // Other kinds leave the kind level out; empty names leave their level out.
  EXPECT_EQ(RemoteFolderOf(models::DbTypeOracle, "", "nightly", "sales", t), "MORVIK-BAKTandri/2025/03/05/nightly/sales");
  // A trailing separator or a dotted store path gives the same folder.
  EXPECT_EQ(LocalFolderOf("/srv/bak/", models::DbTypeMysql, "i", "t", "d", t),
            LocalFolderOf("/srv/./x/../bak", models::DbTypeMysql, "i", "t", "d", t));
  // The result must be empty here, not a relative folder starting at ".".
  EXPECT_EQ(LocalFolderOf("", models::DbTypeMysql, "i", "t", "d", t), "");
}

TEST(Naming, NamesNeverAddRemoveOrEscapeALevel) {
  struct Case {
    const char* name;
    const char* level;
  };
  // "../.." is not made of dots alone, so just its separator changes and ".._.." is one ordinary
  // folder name. "a..b" must come through untouched.
  const std::vector<Case> cases = {
      {"plain", "plain"}, {"a/b", "a_b"},   {"a\\b", "a_b"},     {"..", "__"},          {".", "_"},
      {"...", "___"},     {"../..", ".._.."}, {"a..b", "a..b"}, {"/etc/passwd", "_etc_passwd"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeLevel(c.name), c.level) << c.name;

  const TimePoint t = March5th();
  const std::string root = "/srv/bak/MORVIK-BAKTandri/2025/03/05/MYSQL/";
  // Three names that try to climb still fill exactly three levels below the kind folder.
  EXPECT_EQ(LocalFolderOf("/srv/bak", models::DbTypeMysql, "..", "../../etc", "a\\..\\b", t),
            root + "__/.._.._etc/a_.._b");
  // If ".." got through unchanged, the task level would cancel "x_y" and the database level would
  // cancel the kind folder.
  EXPECT_EQ(LocalFolderOf("/srv/bak", models::DbTypeMysql, "x/y", "..", "..", t), root + "x_y/__/__");
}

TEST(Naming, LexicalCleaning) {
  struct Case {
    const char* in;
    const char* out;
  };
  // "/../a" and "a/../../b" differ in the root: an excess ".." vanishes after a leading "/" and
  // stays in a relative path.
  const std::vector<Case> cases = {
      {"/a/b/", "/a/b"}, {"/a//b", "/a/b"}, {"/a/./b", "/a/b"}, {"/a/../b", "/b"}, {"/../a", "/a"},
      {"a/../../b", "../b"}, {"", "."}, {"/", "/"}, {"./a", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace dbutil
