/*
 * Checks what the archive code passes to the compression library and that the real library writes
 * a readable archive. The first two tests put Record in the library's place; it copies the record
 * into g_seen, which the test then compares with its arguments. The last test calls the real
 * library and lets the 7zz program, which must be installed, judge the result.
 */
#include "internal/modules/zip7/zip7.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/ftp_support.h"

namespace zip7 {
namespace {

namespace fs = std::filesystem;

// What the library saw, copied out during the call (the strings are freed right after it).
struct Seen {
  int calls = 0;
  std::string pwd, pakname;
  std::vector<std::string> data;
  uint16_t len = 0, bitFormat = 0, level = 0, method = 0, sanFa = 0, DiR = 0;
};
// Shared by the tests that use Record, so each run clears it first; otherwise calls would add up.
Seen g_seen;

void Record(ZipInfo* info) {
  g_seen.calls++;
  g_seen.pwd = info->pwd;
  g_seen.pakname = info->pakname;
  // Builds a string from each of the len C strings; keeping the pointers would leave them dangling
  // after the call.
  g_seen.data.assign(info->data, info->data + info->len);
  g_seen.len = info->len;
  g_seen.bitFormat = info->bitFormat;
  g_seen.level = info->level;
  g_seen.method = info->method;
  g_seen.sanFa = info->sanFa;
  g_seen.DiR = info->DiR;
}

TEST(Zip7, EmptyListIsRefusedWithoutCallingTheLibrary) {
  fixtures::TempDir dir("zip7");
  g_seen = {};
  auto st = CompressFileWith(&Record, "pw", dir / "x.7z", {}, 1, 6, 1, 1, 0);
  EXPECT_EQ(st.message(), "不存在要压缩的文件");
  EXPECT_EQ(g_seen.calls, 0);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Zip7, RecordCarriesTheArgumentsInOrder) {
  struct Case {
    std::string name;
    int format, level, method, enc;
  };
  const std::vector<Case> cases = {
      {"zip, PPMd, AES-256", 2, 6, 5, 2},
      {"ultra level", 1, 10, 1, 1},
      {"store only", 1, 1, 0, 0},
  };
  for (const auto& c : cases) {
    g_seen = {};
    const std::vector<std::string> files = {"/bak/a_full_1.sql", "/bak/b_full_2.sql"};
    ASSERT_TRUE(CompressFileWith(&Record, "pässwörd密码", "/bak/a.zip", files, c.format, c.level, c.method, c.enc, 0).ok());
    EXPECT_EQ(g_seen.calls, 1) << c.name;
    // Written as bytes so that the expectation does not depend on the encoding of this source
    // file: ä is c3 a4, 密 is e5 af 86.
    EXPECT_EQ(g_seen.pwd, "p\xc3\xa4ssw\xc3\xb6rd\xe5\xaf\x86\xe7\xa0\x81") << "the password's UTF-8 bytes";
    EXPECT_EQ(g_seen.pakname, "/bak/a.zip");
    EXPECT_EQ(g_seen.data, files);
    EXPECT_EQ(g_seen.len, 2);
    EXPECT_EQ(g_seen.bitFormat, c.format) << c.name;
    EXPECT_EQ(g_seen.level, c.level) << c.name;
    EXPECT_EQ(g_seen.method, c.method) << c.name;
    EXPECT_EQ(g_seen.sanFa, c.enc) << c.name;
    EXPECT_EQ(g_seen.DiR, 0);
  }
}

TEST(Zip7, RealLibraryWritesTheArchive) {
  fixtures::TempDir dir("zip7");
  const std::string source = dir / "db_full_20250305010203.045.sql";
  fixtures::WriteFile(source, fixtures::SampleBytes(64 * 1024, 3));
  const std::string archive = dir / "db_full_20250305010203.045.7z";
  ASSERT_TRUE(CompressFile("pw", archive, {source}, 1, 6, 1, 1, 0).ok());
  // 7zz exits with 0 only if the archive opens with this password and tests without errors.
  EXPECT_EQ(fixtures::RunCommand({"7zz", "t", "-ppw", archive}).exit_code, 0);
}

}  // namespace
}  // namespace zip7
