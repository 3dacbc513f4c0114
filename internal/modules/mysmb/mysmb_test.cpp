/*
 * Uploads files to an SMB server that the fixture starts on loopback, then reads the share's
 * folder on disk to see what arrived. Local writes the source file, Transport sends it with
 * credentials and target folder filled in by default, and ShareFiles lists what the share holds
 * afterwards. A test thus judges both the returned status and the files left behind. ServerName is
 * pure text handling and is tested without a server.
 */
#include "internal/modules/mysmb/mysmb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "tests/smb_server.h"

// libsmbclient keeps a few talloc blocks until the process ends; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libtalloc.so\nleak:libsmbclient.so\n"; }

namespace mysmb {
namespace {

namespace fs = std::filesystem;
using fixtures::SmbServer;
using ::testing::HasSubstr;

// Eight nested levels joined with forward slashes, the same form in which the stored file is later
// looked up on disk.
const std::string kRemote = "MORVIK-BAKTandri/2025/03/05/MSSQL/prod/nightly/sales";
const std::string kName = "sales_full_20250305010203.045.bak";

TEST(ServerName, FromEitherSeparator) {
  struct Case {
    std::string path, want;
  };
  // Read without C++ escapes, the fourth path is .\.\\\nas\share: leading dots and surplus
  // separators are skipped until the name nas. The fifth mixes both kinds of separator.
  const std::vector<Case> good = {
      {"\\\\10.0.0.9\\backup", "10.0.0.9"},
      {"//10.0.0.9/backup", "10.0.0.9"},
      {"\\\\fileserver\\backup\\nightly\\db", "fileserver"},
      {".\\.\\\\\\nas\\share", "nas"},
      {"\\\\nas/share", "nas"},
  };
  for (const auto& c : good) {
    auto got = ServerName(c.path);
    ASSERT_TRUE(got.ok()) << c.path << ": " << got.message();
    EXPECT_EQ(*got, c.want) << c.path;
  }
  // A path needs leading separators, a host and a share after it; a user or port attached to the
  // host is refused too. The loop variable is a std::string so that it can be joined into the
  // expected text, which quotes the path unchanged.
  for (const std::string bad : {"", "\\\\", "\\\\server", "\\\\server\\", "//server//", "server\\share",
                                "\\\\user@evil\\share", "\\\\host:139\\share"}) {
    auto got = ServerName(bad);
    EXPECT_FALSE(got.ok()) << bad;
    EXPECT_THAT(got.message(), HasSubstr("share path \"" + bad + "\"")) << bad;
  }
}

// googletest builds a new fixture object for each test, so files uploaded by one test are not seen
// by the next.
class SmbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string err = server_.Start();
    // A fatal failure in SetUp keeps the test body from running against a server that did not
    // start.
    ASSERT_EQ(err, "") << "smbd must start for this test";
  }
  // Writes to the same path on each call, so a second call replaces the first content. Finish the
  // upload of one file before asking for the next.
  std::string Local(const std::string& content) {
    const std::string path = local_ / kName;
    fixtures::WriteFile(path, content);
    return path;
  }
  // Folders are not reported, only regular files, with paths relative to the share root. The
  // iterator promises no order, so compare several files without regard to it.
  std::vector<std::string> ShareFiles() {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(server_.share_dir())) {
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), server_.share_dir()).string());
    }
    return out;
  }
  utils::Status Transport(const std::string& share, const std::string& local, const std::string& remote = kRemote,
                          const std::string& password = SmbServer::kPassword) {
    return TransportShare(SmbServer::kUser, password, share, local, remote, kName);
  }

  SmbServer server_;
  fixtures::TempDir local_{"smb-local"};
};

TEST_F(SmbTest, UploadCreatesEveryLevelStoresTheBytesAndReplaces) {
  // The odd length leaves a short last block for any even buffer size, which would expose a copy
  // loop that drops or pads the tail.
  const std::string content = fixtures::SampleBytes(5 * 1024 * 1024 + 3, 21);
  auto st = Transport("\\\\127.0.0.1\\backup", Local(content));
  ASSERT_TRUE(st.ok()) << st.message() << "\n" << server_.Log();
  const std::string stored = server_.share_dir() + "/" + kRemote + "/" + kName;
  // Compared with == inside EXPECT_TRUE so that a mismatch does not print megabytes of binary
  // data.
  EXPECT_TRUE(fixtures::ReadFile(stored) == content) << "stored bytes differ";
  EXPECT_THAT(ShareFiles(), ::testing::ElementsAre(kRemote + "/" + kName)) << "no partial file left";

  // Twelve bytes replace more than five megabytes; if the old file were overwritten in place
  // without being cut, its tail would still be there.
  const std::string newer = "newer backup";
  ASSERT_TRUE(Transport("//127.0.0.1/backup", Local(newer)).ok());
  EXPECT_TRUE(fixtures::ReadFile(stored) == newer) << "stored bytes differ";
  EXPECT_EQ(ShareFiles().size(), 1u);
}

TEST_F(SmbTest, FolderOfTheSharePathAndOddNames) {
  const std::string odd = "库 #1%";
  // The folder behind the share name goes in front of the remote folder, and the trailing
  // backslash must not add an empty level.
  auto st = Transport("\\\\127.0.0.1\\backup\\nightly\\", Local("x"), "a/" + odd);
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(fixtures::ReadFile(server_.share_dir() + "/nightly/a/" + odd + "/" + kName), "x");
}

TEST_F(SmbTest, ClientCanBeUsedStepByStep) {
  auto client = NewSMBClient("127.0.0.1", SmbServer::kUser, SmbServer::kPassword, "\\\\127.0.0.1\\backup");
  ASSERT_TRUE(client.ok()) << client.message();
  // Two uploads into different folders go through one client, so the first must leave it usable.
  EXPECT_TRUE((*client)->Upload(Local("one"), "x", kName).ok());
  EXPECT_TRUE((*client)->Upload(Local("two"), "y", kName).ok());
  (*client)->Close();
  EXPECT_FALSE((*client)->Upload(Local("three"), "z", kName).ok()) << "closed clients do not upload";
  EXPECT_THAT(ShareFiles(), ::testing::UnorderedElementsAre("x/" + kName, "y/" + kName));
}

TEST_F(SmbTest, ConcurrentUploadsTakeTurns) {
  constexpr int kUploads = 4;
  std::vector<std::string> contents;
  for (int i = 0; i < kUploads; ++i) {
    contents.push_back(fixtures::SampleBytes(2 * 1024 * 1024, 100 + i));
    // Separate local names are needed here because Local would give all threads the same file.
    fixtures::WriteFile(local_ / std::to_string(i), contents.back());
  }
  // Sized before the threads start: each thread writes its own element, so no lock is needed and
  // nothing is reallocated under them.
  std::vector<utils::Status> results(kUploads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kUploads; ++i) {
    // The index is captured by value because the loop changes it while threads run. The captured
    // references stay valid because the threads are joined below.
    threads.emplace_back([&, i] {
      results[i] = TransportShare(SmbServer::kUser, SmbServer::kPassword, "\\\\127.0.0.1\\backup",
                                  local_ / std::to_string(i), "run" + std::to_string(i), kName);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kUploads; ++i) {
    EXPECT_TRUE(results[i].ok()) << results[i].message();
    EXPECT_TRUE(fixtures::ReadFile(server_.share_dir() + "/run" + std::to_string(i) + "/" + kName) == contents[i]) << "stored bytes differ";
  }
}

TEST_F(SmbTest, FailuresNameTheShareAndLeaveNoFile) {
  const std::string good = Local("data");
  // Serves twice: it blocks the creation of a folder with that name, and it is the one file
  // expected in the share after each failure.
  fixtures::WriteFile(server_.share_dir() + "/blocker", "a file where a folder should be");
  struct Case {
    std::string name, share, local, remote, password, want;
  };
  // Each row changes one argument of an otherwise good upload, so the expected text can be tied to
  // that argument. In the last row "blocker/sub" fails at its first level, and the error names
  // that level as backup\blocker.
  const std::vector<Case> cases = {
      {"no share part", "\\\\127.0.0.1", good, kRemote, SmbServer::kPassword, "names no share"},
      {"wrong password", "\\\\127.0.0.1\\backup", good, kRemote, "wrong", "log in as \"morvik\": access denied"},
      {"unknown share", "\\\\127.0.0.1\\nosuch", good, kRemote, SmbServer::kPassword, "no such share"},
      {"no server there", "\\\\127.0.0.2\\backup", good, kRemote, SmbServer::kPassword, "connect to 127.0.0.2:445"},
      {"missing local file", "\\\\127.0.0.1\\backup", local_ / "missing.bak", kRemote, SmbServer::kPassword,
       "missing.bak: No such file or directory"},
      {"local path is a folder", "\\\\127.0.0.1\\backup", local_.path(), kRemote, SmbServer::kPassword,
       "not a regular file"},
      {"folder cannot be created", "\\\\127.0.0.1\\backup", good, "blocker/sub", SmbServer::kPassword,
       "create folder backup\\blocker"},
  };
  for (const auto& c : cases) {
    auto st = Transport(c.share, c.local, c.remote, c.password);
    EXPECT_FALSE(st.ok()) << c.name;
    // The share must appear as the caller wrote it, even when the path is too short to name a
    // share.
    EXPECT_THAT(st.message(), HasSubstr(c.share)) << c.name;
    EXPECT_THAT(st.message(), HasSubstr(c.want)) << c.name;
    EXPECT_THAT(ShareFiles(), ::testing::ElementsAre("blocker")) << c.name;
  }
  // The next destination is still served.
  EXPECT_TRUE(Transport("\\\\127.0.0.1\\backup", good).ok());
}

}  // namespace
}  // namespace mysmb
