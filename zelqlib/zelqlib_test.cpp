/*
 * Packs files and streams through the library's C functions, then judges the archives from outside
 * by running 7zz and unzip on them. The fixture keeps one source file and its bytes in a temporary
 * folder; Pack builds a call record for listed files, while PackStream builds one for a single
 * entry fed by a Trickle. The tests then compare listings, exit codes, extracted bytes and folder
 * contents. The failure text must be read on the calling thread before its next CompressFile or
 * CompressStream, since each call replaces it.
 */
#include "zelqlib/zelqlib.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "tests/ftp_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunCommand;

// Locale for child runs that may meet non-ASCII text: 7zz turns the bytes of its arguments into
// characters by the locale, so a password such as the one in NonAsciiPassword would otherwise be
// misread.
const std::vector<std::string> kUtf8 = {"LC_ALL=C.UTF-8"};

class ZelqlibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = dir_ / "sales_full_20250305010203.045.sql";
    content_ = testsupport::SampleBytes(300 * 1024, 7);
    testsupport::WriteFile(source_, content_);
  }

  // Calls the library the way the engine does: C strings, an array of paths, one record.
  void Pack(const std::string& archive, const std::vector<std::string>& files, uint16_t format, uint16_t level,
            uint16_t method, uint16_t enc, std::string password, uint16_t dir_flag = 0) {
    // The record holds plain char pointers, so writable copies are made first and pointers taken
    // only once the vector is filled; growing it afterwards could move the strings. These locals
    // outlive the call, which is synchronous.
    std::vector<std::string> copies = files;
    std::vector<char*> data;
    for (auto& f : copies) data.push_back(f.data());
    std::string pak = archive;
    ZipInfo info{password.data(), pak.data(), data.data(), static_cast<uint16_t>(data.size()),
                 format, level, method, enc, dir_flag};
    CompressFile(&info);
  }

  // Every entry name in the archive with its Method line, from `7zz l -slt`.
  std::string Listing(const std::string& archive, const std::string& password) {
    // An empty password leaves a bare -p, which still answers 7zz's question, so the command does
    // not wait for input on an encrypted archive.
    return RunCommand({"7zz", "l", "-slt", "-p" + password, archive}, "", kUtf8).output;
  }

  std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting lets two snapshots be compared with ==.
    // Only the folder's top level is listed.
    std::sort(names.begin(), names.end());
    return names;
  }

  testsupport::TempDir dir_{"zelqlib"};
  std::string source_;
  std::string content_;
};

// The Method value of the packed file's entry (the last "Method = " line of the listing).
std::vector<std::string> MethodTokens(const std::string& listing) {
  // A 7z listing also has a Method line for the archive as a whole, above the entries, so the
  // search runs from the end. The leading line break ties the match to the start of a line.
  const auto pos = listing.rfind("\nMethod = ");
  if (pos == std::string::npos) return {};
  // 10 is the length of the searched text: one line break, six letters and " = ". If no further
  // line break follows, substr simply takes the rest of the listing.
  const auto start = pos + 10;
  std::string line = listing.substr(start, listing.find('\n', start) - start);
  std::vector<std::string> tokens;
  std::istringstream in(line);
  // Cuts the parameters after a colon: "LZMA2:19 7zAES:19" gives LZMA2 and 7zAES. A token without
  // a colon stays whole, because find then returns npos.
  for (std::string t; in >> t;) tokens.push_back(t.substr(0, t.find(':')));
  return tokens;
}

TEST_F(ZelqlibTest, EveryFormatMethodAndEncryptionOpensWithItsPasswordOnly) {
  struct Case {
    uint16_t format, method, enc;
    std::string method_name;  // as 7-Zip lists it
    std::string cipher_name;  // empty: not encrypted
  };
  std::vector<Case> cases;
  // The position in each list is the method number passed in the record, so the order matters:
  // index 1 is LZMA2 for 7z and Deflate for zip. The loops below make 5 x 2 + 6 x 3 = 28 cases.
  const std::vector<std::string> methods7z = {"Copy", "LZMA2", "LZMA", "PPMD", "BZip2"};
  const std::vector<std::string> methodsZip = {"Store", "Deflate", "Deflate64", "BZip2", "LZMA", "PPMd"};
  for (uint16_t m = 0; m < methods7z.size(); ++m) {
    cases.push_back({1, m, 0, methods7z[m], ""});
    cases.push_back({1, m, 1, methods7z[m], "7zAES"});
  }
  for (uint16_t m = 0; m < methodsZip.size(); ++m) {
    cases.push_back({2, m, 0, methodsZip[m], ""});
    cases.push_back({2, m, 1, methodsZip[m], "ZipCrypto"});
    cases.push_back({2, m, 2, methodsZip[m], "AES-256"});
  }
  for (const auto& c : cases) {
    const std::string name = "f" + std::to_string(c.format) + " m" + std::to_string(c.method) + " e" +
                             std::to_string(c.enc);
    // Format, method and encryption are one digit each, so the name is unique per case: zip,
    // method 3, encryption 1 gives out_231.zip. A repeated name would let a later case hide an
    // earlier one's result.
    const std::string archive = dir_ / ("out_" + std::to_string(c.format) + std::to_string(c.method) +
                                        std::to_string(c.enc) + (c.format == 1 ? ".7z" : ".zip"));
    const std::string password = c.cipher_name.empty() ? "" : "S3cret-pw";
    Pack(archive, {source_}, c.format, 6, c.method, c.enc, password);
    ASSERT_TRUE(fs::exists(archive)) << name;

    auto tested = RunCommand({"7zz", "t", "-p" + password, archive});
    EXPECT_EQ(tested.exit_code, 0) << name << "\n" << tested.output;
    auto extracted = RunCommand({"7zz", "e", "-so", "-p" + password, archive});
    // Compares the end only, so messages 7zz may print ahead of the data do not matter.
    EXPECT_TRUE(extracted.output.ends_with(content_)) << name << ": extracted bytes differ";

    auto tokens = MethodTokens(Listing(archive, password));
    EXPECT_THAT(tokens, ::testing::Contains(c.method_name)) << name;
    // The remaining checks need a cipher: an unencrypted archive opens whatever password is given.
    if (c.cipher_name.empty()) continue;
    EXPECT_THAT(tokens, ::testing::Contains(c.cipher_name)) << name;
    EXPECT_NE(RunCommand({"7zz", "t", "-pwrong", archive}).exit_code, 0) << name << " opened with a wrong password";
    if (c.format == 1) {
      // Encrypted headers: without the password not even the names show.
      auto listing = RunCommand({"7zz", "l", "-p", archive}, "\n");
      EXPECT_EQ(listing.output.find("sales_full"), std::string::npos) << name;
    }
  }
}

TEST_F(ZelqlibTest, ZipCryptoOpensWithUnzip) {
  const std::string archive = dir_ / "crypto.zip";
  // Encryption 1 is ZipCrypto, the zip cipher that unzip can read; it does not open AES entries.
  // With -p unzip writes nothing but the file's bytes, so the output can be compared for equality.
  Pack(archive, {source_}, 2, 6, 1, 1, "S3cret-pw");
  auto good = RunCommand({"unzip", "-p", "-P", "S3cret-pw", archive});
  EXPECT_EQ(good.exit_code, 0);
  EXPECT_EQ(good.output, content_);
  EXPECT_NE(RunCommand({"unzip", "-t", "-P", "wrong", archive}).exit_code, 0);
}

TEST_F(ZelqlibTest, LevelsMapToSevenZipLevels) {
  // Stored value = shown level + 1; 1 is store only whatever the method.
  const std::string big = dir_ / "big.sql";
  std::string text;
  while (text.size() < 2 * 1024 * 1024) text += "INSERT INTO sales VALUES (1, 'morvik backup row');\n";
  testsupport::WriteFile(big, text);
  for (uint16_t format : {1, 2}) {
    std::map<uint16_t, uintmax_t> sizes;
    for (uint16_t level : {1, 2, 4, 6, 8, 10, 0}) {
      // The name has no extension, so the format has to come from the record's bitFormat.
      const std::string archive = dir_ / ("level" + std::to_string(format) + "_" + std::to_string(level));
      Pack(archive, {big}, format, level, 1, 0, "");
      ASSERT_TRUE(fs::exists(archive)) << format << "/" << level;
      EXPECT_EQ(RunCommand({"7zz", "t", archive}).exit_code, 0);
      sizes[level] = fs::file_size(archive);
    }
    // Method 1 is requested here too, yet stored level 1 must win: the archive then holds the full
    // text plus headers and cannot be smaller than the text.
    EXPECT_GE(sizes[1], text.size()) << "store only must not compress";
    EXPECT_THAT(MethodTokens(Listing(dir_ / ("level" + std::to_string(format) + "_1"), "")),
                ::testing::Contains(format == 1 ? "Copy" : "Store"));
    EXPECT_LT(sizes[2], text.size() / 10);
    // Equality is allowed because such repetitive rows may already be packed about as tightly at
    // the lowest level. Levels 4, 6, 8 and 0 are checked only for producing an archive that tests
    // well.
    EXPECT_LE(sizes[10], sizes[2]);
  }
}

TEST_F(ZelqlibTest, NonAsciiPassword) {
  const std::string password = "pässwörd密码";
  const std::string archive = dir_ / "utf8.7z";
  Pack(archive, {source_}, 1, 6, 1, 1, password);
  ASSERT_TRUE(fs::exists(archive));
  EXPECT_STREQ(CompressFileLastError(), "");
  EXPECT_EQ(RunCommand({"7zz", "t", "-p" + password, archive}, "", kUtf8).exit_code, 0);
  // The same password typed at 7-Zip's prompt, as a user would.
  EXPECT_EQ(RunCommand({"7zz", "t", "-sccUTF-8", archive}, password + "\n", kUtf8).exit_code, 0);
  // Differs from the real password in one letter, a for ä. It would open the archive if accented
  // letters were folded to plain ones on the way to 7zz.
  EXPECT_NE(RunCommand({"7zz", "t", "-ppasswörd密码", archive}, "", kUtf8).exit_code, 0);

  // 7-Zip refuses non-ASCII zip passwords; the library then writes nothing rather than an open zip.
  const std::string zip = dir_ / "utf8.zip";
  Pack(zip, {source_}, 2, 6, 1, 2, password);
  EXPECT_FALSE(fs::exists(zip));
  EXPECT_EQ(std::string(CompressFileLastError()),
            "archive " + zip + " not written: 7-Zip accepts only ASCII passwords for zip archives; choose 7z for this "
            "password");
}

TEST_F(ZelqlibTest, EmptyPasswordWritesNoEncryption) {
  for (uint16_t format : {1, 2}) {
    const std::string archive = dir_ / ("plain" + std::to_string(format));
    // The format number doubles as the encryption number: 7z with 1 and zip with 2 both ask for
    // AES-256. The empty password must override that request.
    Pack(archive, {source_}, format, 6, 1, format, "");
    auto listing = Listing(archive, "");
    // Finding the minus sign proves that an entry was listed at all; the absence of a plus sign
    // alone would also hold for an empty listing.
    EXPECT_NE(listing.find("Encrypted = -"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("Encrypted = +"), std::string::npos) << listing;
  }
}

TEST_F(ZelqlibTest, BadInputWritesNoArchiveAndLeavesNoTemporaryFile) {
  struct Case {
    std::string name;
    std::vector<std::string> files;
    uint16_t format, level, method, enc;
    std::string password;
  };
  const std::string folder = dir_ / "folder";
  fs::create_directory(folder);
  // Each case breaks one rule and keeps the other values valid, so a refusal can be traced to that
  // rule. The first puts a good file ahead of the absent one, so checking only the first path
  // would not be enough.
  const std::vector<Case> cases = {
      {"missing source", {source_, dir_ / "missing.sql"}, 1, 6, 1, 0, ""},
      {"folder without the directory flag", {folder}, 1, 6, 1, 0, ""},
      {"unknown format", {source_}, 3, 6, 1, 0, ""},
      {"unknown level", {source_}, 1, 11, 1, 0, ""},
      {"7z has no method 5", {source_}, 1, 6, 5, 0, ""},
      {"zip has no method 6", {source_}, 2, 6, 6, 0, ""},
      {"7z has no encryption 2", {source_}, 1, 6, 1, 2, "pw"},
      {"zip has no encryption 3", {source_}, 2, 6, 1, 3, "pw"},
      {"line break in the password", {source_}, 1, 6, 1, 1, "pw\nsecond"},
      {"empty path", {""}, 1, 6, 1, 0, ""},
  };
  // Taken after the folder is created, so any later difference is an archive or a temporary file
  // left behind by a refused call.
  const auto before = FilesIn(dir_.path());
  for (const auto& c : cases) {
    Pack(dir_ / "bad.7z", c.files, c.format, c.level, c.method, c.enc, c.password);
    EXPECT_EQ(FilesIn(dir_.path()), before) << c.name;
    EXPECT_THAT(CompressFileLastError(), ::testing::StartsWith("archive " + (dir_ / "bad.7z") + " not written: "))
        << c.name;
  }
  // With no path to name, the message says "(none)". The null data pointer goes with a length of
  // 0, and the absent path is what gets reported.
  ZipInfo empty{nullptr, nullptr, nullptr, 0, 1, 6, 1, 0, 0};
  CompressFile(&empty);
  EXPECT_STREQ(CompressFileLastError(), "archive (none) not written: no archive path");
  CompressFile(nullptr);
  EXPECT_STREQ(CompressFileLastError(), "archive (none) not written: no call record");
}

TEST_F(ZelqlibTest, ExistingArchiveIsReplacedNotExtended) {
  const std::string archive = dir_ / "again.7z";
  const std::string other = dir_ / "other.sql";
  testsupport::WriteFile(other, "other");
  Pack(archive, {other}, 1, 6, 1, 0, "");
  // 7zz adds to an archive that already exists, so packing a different file to the same path shows
  // whether the old entry survives.
  Pack(archive, {source_}, 1, 6, 1, 0, "");
  auto listing = Listing(archive, "");
  EXPECT_NE(listing.find("Path = sales_full_20250305010203.045.sql"), std::string::npos);
  EXPECT_EQ(listing.find("Path = other.sql"), std::string::npos) << listing;
}

TEST_F(ZelqlibTest, NamesAreTakenLiterally) {
  // Wildcards and a leading dash in a name must not change what 7-Zip packs.
  const std::string odd = dir_ / "-sdel *.sql";
  // -sdel is itself a 7-Zip switch that deletes files after packing, so a name taken as an option
  // would show up as a lost source. The fixture's sales_full file lies in the same folder and
  // would be listed if more than the named file were packed.
  testsupport::WriteFile(odd, "odd");
  const std::string archive = dir_ / "odd.zip";
  Pack(archive, {odd}, 2, 6, 1, 0, "");
  auto listing = Listing(archive, "");
  EXPECT_NE(listing.find("Path = -sdel *.sql"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("Path = sales_full"), std::string::npos) << listing;
  EXPECT_TRUE(fs::exists(odd)) << "the source must not be deleted";
}

TEST_F(ZelqlibTest, DirectoryFlagPacksFolders) {
  const std::string folder = dir_ / "tree";
  fs::create_directories(folder + "/inner");
  testsupport::WriteFile(folder + "/inner/a.txt", "a");
  const std::string archive = dir_ / "tree.7z";
  Pack(archive, {folder}, 1, 6, 1, 0, "", 1);
  // Entry paths start at the packed folder's own name, not at the full path given in the record.
  EXPECT_NE(Listing(archive, "").find("Path = tree/inner/a.txt"), std::string::npos);
}

TEST_F(ZelqlibTest, ConcurrentCallsForDifferentArchives) {
  constexpr int kThreads = 6;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop changes it while threads run. The fixture is shared
    // but only read, and Pack keeps its record in locals.
    threads.emplace_back([this, i] {
      const uint16_t format = static_cast<uint16_t>(1 + i % 2);
      Pack(dir_ / ("par" + std::to_string(i)), {source_}, format, 4, 1, 1, "pw" + std::to_string(i));
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    // Each archive has its own password, so a mix-up between calls would fail here. The failure
    // text belongs to the thread that packed, so this thread judges by 7zz instead.
    EXPECT_EQ(RunCommand({"7zz", "t", "-ppw" + std::to_string(i), dir_ / ("par" + std::to_string(i))}).exit_code, 0)
        << i;
  }
}

TEST_F(ZelqlibTest, PasswordTravelsOnStandardInputOnly) {
  // A stand-in 7zz records what it was given; the real one is not involved.
  const std::string bin = dir_ / "bin";
  fs::create_directory(bin);
  const std::string record = dir_ / "record";
  testsupport::WriteFile(bin + "/7zz", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + ".args'\nenv > '" + record +
                                        ".env'\ncat > '" + record + ".stdin'\nexit 0\n");
  fs::permissions(bin + "/7zz", fs::perms::owner_all);
  const std::string old_path = getenv("PATH");
  // The script's folder goes first so its 7zz is found, while the rest of PATH still serves the
  // commands it uses. The change affects the whole process, and it is undone before the
  // assertions, since a failing ASSERT leaves the test at once.
  setenv("PATH", (bin + ":" + old_path).c_str(), 1);
  Pack(dir_ / "secret.7z", {source_}, 1, 6, 1, 1, "Top-Secret-42");
  setenv("PATH", old_path.c_str(), 1);

  const auto args = testsupport::ReadFile(record + ".args");
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args.find("Top-Secret-42"), std::string::npos) << args;
  // A bare -p, alone on its line, makes 7zz ask for the password, which is then read from standard
  // input.
  EXPECT_NE(args.find("-p\n"), std::string::npos) << args;
  EXPECT_EQ(testsupport::ReadFile(record + ".env").find("Top-Secret-42"), std::string::npos);
  EXPECT_EQ(testsupport::ReadFile(record + ".stdin"), "Top-Secret-42\n");
  // The stand-in wrote no archive: nothing may be renamed into place.
  EXPECT_FALSE(fs::exists(dir_ / "secret.7z"));
}

// A streamed entry's bytes as a writer produces them: in small pieces with pauses, optionally
// failing after some of them.
struct Trickle {
  std::string data;
  // Must be set above zero: Read takes a remainder by a multiple of it, and a zero-sized piece
  // would look like the end of the data.
  size_t piece = 0;
  // The default can never be reached by at, so such a source does not fail.
  size_t fail_after = std::string::npos;
  size_t at = 0;

  static long Read(void* ctx, char* buf, size_t size) {
    auto* t = static_cast<Trickle*>(ctx);
    // Tested before the end of the data, so a fail_after equal to the data's size fails instead of
    // ending normally.
    if (t->at >= t->fail_after) return -1;
    if (t->at == t->data.size()) return 0;
    // Pauses at offsets that are multiples of 16 pieces: with 4096-byte pieces, at 0, 65536,
    // 131072 and so on.
    if (t->at % (t->piece * 16) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const size_t n = std::min({size, t->piece, t->data.size() - t->at});
    std::memcpy(buf, t->data.data() + t->at, n);
    t->at += n;
    return static_cast<long>(n);
  }
};

void PackStream(const std::string& archive, const char* entry, Trickle* source, uint16_t format, uint16_t enc,
                std::string password) {
  std::string pak = archive;
  // The file list is null with length 0, as a streamed call does not use it. Level 6 and method 1
  // are fixed, so cases vary only format, encryption, password and piece size.
  ZipInfo info{password.data(), pak.data(), nullptr, 0, format, 6, 1, enc, 0};
  CompressStream(&info, entry, &Trickle::Read, source);
}

TEST_F(ZelqlibTest, StreamedEntryHoldsEveryByteUnderItsNameAndOpensWithItsPasswordOnly) {
  // Larger than what a buffered password read could swallow, in pieces of several sizes.
  const std::string data = testsupport::SampleBytes(1024 * 1024 + 17, 11);
  struct Case {
    uint16_t format, enc;
    std::string password;
    size_t piece;
  };
  const std::vector<Case> cases = {
      {1, 1, "Zip-密码", 4096}, {1, 0, "", 65536}, {2, 2, "S3cret-pw", 1000}, {2, 1, "S3cret-pw", 300000}, {2, 0, "", 7},
  };
  const std::string entry = "shop_full_20261215010203.045.sql";
  for (const auto& c : cases) {
    const std::string name = "f" + std::to_string(c.format) + " e" + std::to_string(c.enc) + " piece " +
                             std::to_string(c.piece);
    const std::string archive = dir_ / (std::to_string(c.piece) + (c.format == 1 ? ".7z" : ".zip"));
    // The 7-byte case gets a shorter text because Read sleeps every 112 bytes: 100000 bytes cost
    // about 893 pauses, near two seconds, while the full data would need over 9000.
    Trickle source{c.piece == 7 ? data.substr(0, 100000) : data, c.piece};
    PackStream(archive, entry.c_str(), &source, c.format, c.enc, c.password);
    ASSERT_STREQ(CompressFileLastError(), "") << name;
    ASSERT_EQ(TestArchive(archive.c_str(), c.password.c_str()), nullptr) << name;
    auto extracted = RunCommand({"7zz", "e", "-so", "-p" + c.password, archive}, "", kUtf8);
    // Read moves only its offset, so source.data still holds the complete text after packing.
    EXPECT_TRUE(extracted.output.ends_with(source.data)) << name << ": extracted bytes differ";
    EXPECT_NE(Listing(archive, c.password).find("Path = " + entry + "\n"), std::string::npos) << name;
    if (!c.password.empty()) {
      EXPECT_NE(RunCommand({"7zz", "t", "-pwrong", archive}).exit_code, 0) << name << " opened with a wrong password";
    }
  }
}

TEST_F(ZelqlibTest, StreamThatFailsOrHasNoNameWritesNoArchive) {
  const auto before = FilesIn(dir_.path());
  // Fails halfway: once 512 KiB of the 1 MiB have been handed over, the next read returns -1.
  Trickle failing{testsupport::SampleBytes(1024 * 1024, 3), 65536, 512 * 1024};
  PackStream(dir_ / "cut.7z", "a.sql", &failing, 1, 1, "pw");
  EXPECT_EQ(FilesIn(dir_.path()), before);
  EXPECT_EQ(std::string(CompressFileLastError()),
            "archive " + (dir_ / "cut.7z") + " not written: the data to pack could not be read");

  for (const char* entry : {"", "up/a.sql"}) {
    Trickle source{"data", 4};
    PackStream(dir_ / "noname.7z", entry, &source, 1, 0, "");
    EXPECT_EQ(FilesIn(dir_.path()), before) << entry;
    EXPECT_THAT(CompressFileLastError(), ::testing::HasSubstr("the streamed entry needs a name without folders"));
  }
}

}  // namespace
