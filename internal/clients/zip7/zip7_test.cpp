/*
 * Checks how the packing calls hand their arguments to the compression library and how the
 * library's outcome comes back as a status. The first tests pass a pair of substitute functions to
 * CompressFileWith; one copies the record it receives into a shared global, which each of those
 * tests resets before calling. The later tests go through CompressFile to the real library and
 * look at the files it leaves in a temporary directory.
 */
#include "internal/clients/zip7/zip7.h"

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
// Global because Library holds plain function pointers, which cannot carry a capture.
Seen g_seen;

void Record(ZipInfo* info) {
  g_seen.calls++;
  g_seen.pwd = info->pwd;
  g_seen.pakname = info->pakname;
  // Builds a std::string from each C string, so nothing points into the caller's copies
  // afterwards. The count comes from the record's len, so a wrong len shows up in data as well.
  g_seen.data.assign(info->data, info->data + info->len);
  g_seen.len = info->len;
  g_seen.bitFormat = info->bitFormat;
  g_seen.level = info->level;
  g_seen.method = info->method;
  g_seen.sanFa = info->sanFa;
  g_seen.DiR = info->DiR;
}
// An empty reason means success to RunCall. It has to be a real string, since RunCall assigns it
// to a std::string.
const char* NoReason() { return ""; }

TEST(Zip7, EmptyListIsRefusedWithoutCallingTheLibrary) {
  testsupport::TempDir dir("zip7");
  g_seen = {};
  auto st = CompressFileWith({&Record, &NoReason}, "pw", dir / "x.7z", {}, 1, 6, 1, 1, 0);
  EXPECT_EQ(st.message(), "不存在要压缩的文件");
  EXPECT_EQ(g_seen.calls, 0);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Zip7, RecordCarriesTheArgumentsInOrder) {
  struct Case {
    std::string name;
    int format, level, method, enc;
  };
  // Differing numbers reveal swapped arguments. Format and encryption are both 2 in the first
  // case, so a swap of those two shows only in the last, where they are 1 and 0.
  const std::vector<Case> cases = {
      {"zip, PPMd, AES-256", 2, 6, 5, 2},
      {"ultra level", 1, 10, 1, 1},
      {"store only", 1, 1, 0, 0},
  };
  for (const auto& c : cases) {
    g_seen = {};
    const std::vector<std::string> files = {"/bak/a_full_1.sql", "/bak/b_full_2.sql"};
    ASSERT_TRUE(CompressFileWith({&Record, &NoReason}, "pässwörd密码", "/bak/a.zip", files, c.format, c.level, c.method, c.enc, 0).ok());
    EXPECT_EQ(g_seen.calls, 1) << c.name;
    // Spelled as bytes to show that the password passes through without any re-encoding: ä must
    // arrive as c3 a4.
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

// The library's reason for writing nothing reaches the run, not only the engine's standard error.
TEST(Zip7, RealLibraryWritesTheArchiveOrSaysWhyNot) {
  testsupport::TempDir dir("zip7");
  const std::string source = dir / "db_full_20250305010203.045.sql";
  testsupport::WriteFile(source, testsupport::SampleBytes(64 * 1024, 3));
  struct Case {
    std::string archive, password;
    int format, encryption;
    std::string error;  // empty: the archive is written
  };
  const std::vector<Case> cases = {
      {dir / "db.7z", "pw", 1, 1, ""},
      {dir / "db.zip", "pw", 2, 2, ""},
      {dir / "utf8.zip", "pässwörd", 2, 2,
       "archive " + (dir / "utf8.zip") +
           " not written: 7-Zip accepts only ASCII passwords for zip archives; choose 7z for this password"},
      {dir / "bad.zip", "pw", 2, 3, "archive " + (dir / "bad.zip") + " not written: unknown zip encryption 3"},
  };
  for (const auto& c : cases) {
    const utils::Status st = CompressFile(c.password, c.archive, {source}, c.format, 6, 1, c.encryption, 0);
    EXPECT_EQ(st.message(), c.error) << c.archive;
    // Ties the status to the disk both ways: success must leave an archive, and a refusal must
    // leave no file at that path.
    EXPECT_EQ(fs::exists(c.archive), c.error.empty()) << c.archive;
    if (c.error.empty()) {
      // A separate 7zz process opens the archive with the same password, so the check does not
      // rest on the library's own word.
      EXPECT_EQ(testsupport::RunCommand({"7zz", "t", "-p" + c.password, c.archive}).exit_code, 0) << c.archive;
    }
  }
}

// A reason kept from an earlier call on the thread must not fail a later one that succeeds.
TEST(Zip7, ReasonIsPerCall) {
  testsupport::TempDir dir("zip7");
  const std::string source = dir / "db.sql";
  testsupport::WriteFile(source, "rows");
  // Encryption 3 is refused and sets a reason; the next call uses the same path with 2. RunCall
  // fails on any non-empty reason, so a leftover one would turn the written archive into an error.
  EXPECT_FALSE(CompressFile("pw", dir / "a.zip", {source}, 2, 6, 1, 3, 0).ok());
  EXPECT_TRUE(CompressFile("pw", dir / "a.zip", {source}, 2, 6, 1, 2, 0).ok());
}

}  // namespace
}  // namespace zip7
