/*
 * Drives the upload client against a real smbd started for each test, and checks results by
 * reading the server's share folder straight from disk rather than through SMB. Most tests write a
 * local file, send it with TransportShare, then compare the stored bytes and the list of files
 * left behind, so a forgotten temporary file fails a test as surely as wrong content does.
 * Replacement failures are provoked by a context hook that swaps libsmbclient's rename and unlink
 * functions for versions steered by one global fault setting. That hook and setting outlive a
 * single test, so the test that sets them must also clear them.
 */
#include "internal/clients/mysmb/mysmb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "internal/clients/mysmb/mysmb_testing.h"
#include "tests/smb_server.h"

// libsmbclient keeps a few talloc blocks until the process ends; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libtalloc.so\nleak:libsmbclient.so\n"; }

namespace mysmb {
namespace {

namespace fs = std::filesystem;
using testsupport::SmbServer;
using ::testing::HasSubstr;

// Eight levels, none of which exist on a fresh share, so an upload here has to create each one.
// The replacement test clears the share by the first level's name, so the two must change
// together.
const std::string kRemote = "MORVIK-BAKTandri/2025/03/05/MSSQL/prod/nightly/sales";
const std::string kName = "sales_full_20250305010203.045.bak";

TEST(ServerName, FromEitherSeparator) {
  struct Case {
    std::string path, want;
  };
  // Both separators and a mix of them are accepted. In the fourth case the dots and separators
  // before the name are skipped, so the server is still "nas".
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
  // Each error must quote the path as given, even the empty one, which reads share path "". A user
  // or a port inside the server part is refused, not stripped.
  for (const std::string bad : {"", "\\\\", "\\\\server", "\\\\server\\", "//server//", "server\\share",
                                "\\\\user@evil\\share", "\\\\host:139\\share"}) {
    auto got = ServerName(bad);
    EXPECT_FALSE(got.ok()) << bad;
    EXPECT_THAT(got.message(), HasSubstr("share path \"" + bad + "\"")) << bad;
  }
}

// GoogleTest builds a new fixture for each test, so each has its own server, share folder and
// local folder, and no test sees another's files.
class SmbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string err = server_.Start();
    // A fatal failure in SetUp keeps the test body from running, so a missing smbd shows up once
    // here and not as a string of upload errors.
    ASSERT_EQ(err, "") << "smbd must start for this test";
  }
  // Writes to the same path on each call, so a second call replaces the first content. Finish one
  // upload before calling it for the next; the concurrent test writes files of its own for this
  // reason.
  std::string Local(const std::string& content) {
    const std::string path = local_ / kName;
    testsupport::WriteFile(path, content);
    return path;
  }
  // Lists regular files only, so empty folders left on the share go unnoticed. The order is
  // unspecified: compare without order when more than one file is expected.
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
  testsupport::TempDir local_{"smb-local"};
};

TEST_F(SmbTest, UploadCreatesEveryLevelStoresTheBytesAndReplaces) {
  // 5242883 bytes: large enough to need many writes, with an odd tail of 3 bytes so that the last
  // one is short.
  const std::string content = testsupport::SampleBytes(5 * 1024 * 1024 + 3, 21);
  auto st = Transport("\\\\127.0.0.1\\backup", Local(content));
  ASSERT_TRUE(st.ok()) << st.message() << "\n" << server_.Log();
  const std::string stored = server_.share_dir() + "/" + kRemote + "/" + kName;
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of binary data on a
  // mismatch.
  EXPECT_TRUE(testsupport::ReadFile(stored) == content) << "stored bytes differ";
  EXPECT_THAT(ShareFiles(), ::testing::ElementsAre(kRemote + "/" + kName)) << "no partial file left";

  // Much shorter than the first upload, so any old bytes left past its end would show.
  const std::string newer = "newer backup";
  ASSERT_TRUE(Transport("//127.0.0.1/backup", Local(newer)).ok());
  EXPECT_TRUE(testsupport::ReadFile(stored) == newer) << "stored bytes differ";
  EXPECT_EQ(ShareFiles().size(), 1u);
}

TEST_F(SmbTest, FolderOfTheSharePathAndOddNames) {
  const std::string odd = "库 #1%";
  auto st = Transport("\\\\127.0.0.1\\backup\\nightly\\", Local("x"), "a/" + odd);
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(testsupport::ReadFile(server_.share_dir() + "/nightly/a/" + odd + "/" + kName), "x");
}

TEST_F(SmbTest, ClientCanBeUsedStepByStep) {
  auto client = NewSMBClient("127.0.0.1", SmbServer::kUser, SmbServer::kPassword, "\\\\127.0.0.1\\backup");
  ASSERT_TRUE(client.ok()) << client.message();
  EXPECT_TRUE((*client)->Upload(Local("one"), "x", kName).ok());
  EXPECT_TRUE((*client)->Upload(Local("two"), "y", kName).ok());
  (*client)->Close();
  // After Close an upload must return an error, and the list below shows that it stored nothing
  // under "z".
  EXPECT_FALSE((*client)->Upload(Local("three"), "z", kName).ok()) << "closed clients do not upload";
  EXPECT_THAT(ShareFiles(), ::testing::UnorderedElementsAre("x/" + kName, "y/" + kName));
}

// Uploads of different runs go on at the same time, each over its own connection: into folders
// of their own, side by side into one folder, and over one another's file of the same name.
TEST_F(SmbTest, ConcurrentUploadsKeepEveryByte) {
  constexpr int kThreads = 6;
  std::vector<std::string> contents;
  for (int i = 0; i < kThreads; ++i) {
    // Size and seed both differ per thread (thread 2 sends 1048576 + 2000 = 1050576 bytes), so a
    // file mixed from two uploads would match none of the contents.
    contents.push_back(testsupport::SampleBytes(1024 * 1024 + 1000 * i, 100 + i));
    testsupport::WriteFile(local_ / std::to_string(i), contents.back());
  }
  // Sized before the threads start, and each thread appends only to its own element, so no lock is
  // needed. The main thread reads the results after the joins.
  std::vector<std::vector<utils::Status>> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const std::string file = local_ / std::to_string(i);
      for (const auto& [folder, name] : std::vector<std::pair<std::string, std::string>>{
               {"run" + std::to_string(i), kName}, {"shared", std::to_string(i) + "_" + kName}, {"same", kName}}) {
        results[i].push_back(
            TransportShare(SmbServer::kUser, SmbServer::kPassword, "\\\\127.0.0.1\\backup", file, folder, name));
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    for (const auto& st : results[i]) EXPECT_TRUE(st.ok()) << st.message();
    const std::string share = server_.share_dir();
    EXPECT_TRUE(testsupport::ReadFile(share + "/run" + std::to_string(i) + "/" + kName) == contents[i]) << i;
    EXPECT_TRUE(testsupport::ReadFile(share + "/shared/" + std::to_string(i) + "_" + kName) == contents[i]) << i;
  }
  const std::string same = testsupport::ReadFile(server_.share_dir() + "/same/" + kName);
  // Which thread comes last is not fixed, so any of the contents is accepted, provided it is
  // complete.
  EXPECT_NE(std::find(contents.begin(), contents.end(), same), contents.end()) << "one whole upload wins";
  // With six threads: 6 files in the run folders, 6 in "shared" and 1 in "same", 13 in all.
  EXPECT_EQ(ShareFiles().size(), static_cast<size_t>(2 * kThreads + 1)) << "no partial or old copy is left";
}

// A connection held open by one run must not hold up another run's upload.
TEST_F(SmbTest, AnOpenConnectionDoesNotHoldUpOtherUploads) {
  auto first = NewSMBClient("127.0.0.1", SmbServer::kUser, SmbServer::kPassword, "\\\\127.0.0.1\\backup");
  ASSERT_TRUE(first.ok()) << first.message();
  const std::string file = Local("second run");
  auto second = std::async(std::launch::async, [&] { return Transport("\\\\127.0.0.1\\backup", file, "second"); });
  // Generous: only an upload that waits for the first connection to close takes this long.
  const bool finished = second.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  (*first)->Close();
  EXPECT_TRUE(finished) << "the upload waited for another run's connection";
  // The first connection is closed before this wait, so an upload that was blocked by it can
  // finish and the test fails instead of hanging.
  auto st = second.get();
  EXPECT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(testsupport::ReadFile(server_.share_dir() + "/second/" + kName), "second run");
}

// Renames and deletes of the share fail as a test says, to reach each step of a replacement.
enum class Fault { kNone, kEveryRename, kRenameOfTheNewFile, kRenameToTheFinalName, kDeleteOfTheOldCopy };
// Atomic because the test sets it while the replaced functions may read it on another thread.
std::atomic<Fault> g_fault{Fault::kNone};
// The library's own functions, saved by InstallFaults; the faulty versions pass calls on to them
// and must not run before they are set.
smbc_rename_fn g_rename = nullptr;
smbc_unlink_fn g_unlink = nullptr;

bool EndsWith(const std::string& s, const std::string& tail) {
  // The size check comes first because the unsigned subtraction would wrap for a string shorter
  // than the tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Fails the way libsmbclient's function does, with -1 and errno, so the client takes its normal
// error path. Names are matched at the end of the URL; kName holds only characters that URL
// escaping leaves alone. kRenameOfTheNewFile stops the ".part" file but lets an ".old" copy move
// back, while kRenameToTheFinalName blocks both.
int FaultyRename(SMBCCTX* from_ctx, const char* from, SMBCCTX* to_ctx, const char* to) {
  const Fault f = g_fault;
  if (f == Fault::kEveryRename || (f == Fault::kRenameOfTheNewFile && EndsWith(from, ".part")) ||
      (f == Fault::kRenameToTheFinalName && EndsWith(to, "/" + kName))) {
    errno = EACCES;
    return -1;
  }
  return g_rename(from_ctx, from, to_ctx, to);
}

// Refuses only the ".old" copy; deleting a ".part" file still works, so a failed upload can clean
// up.
int FaultyUnlink(SMBCCTX* ctx, const char* url) {
  if (g_fault == Fault::kDeleteOfTheOldCopy && EndsWith(url, ".old")) {
    errno = EACCES;
    return -1;
  }
  return g_unlink(ctx, url);
}

// The originals must be read before they are replaced, and from a context not yet hooked;
// otherwise g_rename would point to FaultyRename, which would then call itself without end.
void InstallFaults(SMBCCTX* ctx) {
  g_rename = smbc_getFunctionRename(ctx);
  g_unlink = smbc_getFunctionUnlink(ctx);
  smbc_setFunctionRename(ctx, &FaultyRename);
  smbc_setFunctionUnlink(ctx, &FaultyUnlink);
}

// The file already on the share survives every failure of a replacement; a replacement that
// succeeds leaves only the new bytes.
TEST_F(SmbTest, ReplacingKeepsTheOldFileUntilTheNewOneIsInPlace) {
  SetContextHookForTest(&InstallFaults);
  struct Case {
    std::string name;
    Fault fault;
    bool ok;
    std::string final_content;                               // empty: no file of the final name
    std::vector<std::pair<std::string, std::string>> left;   // other files: name suffix, content
    std::string error;
  };
  // When nothing can take the final name, the old file can't be put back either, so both copies
  // stay and the error must say where the old one is. A failed delete of the old copy still counts
  // as success, since the new bytes are already in place.
  const std::vector<Case> cases = {
      {"no fault", Fault::kNone, true, "new bytes", {}, ""},
      {"every rename fails", Fault::kEveryRename, false, "old bytes", {}, "move the previous backup\\"},
      {"the new file cannot be renamed", Fault::kRenameOfTheNewFile, false, "old bytes", {}, "rename the finished upload"},
      {"nothing can take the final name", Fault::kRenameToTheFinalName, false, "",
       {{".old", "old bytes"}, {".part", "new bytes"}}, "the previous file is kept as backup\\"},
      {"the old copy cannot be deleted", Fault::kDeleteOfTheOldCopy, true, "new bytes", {{".old", "old bytes"}}, ""},
  };
  const std::string folder = server_.share_dir() + "/" + kRemote;
  for (const auto& c : cases) {
    // Clears what the previous case left, such as an ".old" copy that would otherwise be counted
    // again.
    fs::remove_all(server_.share_dir() + "/MORVIK-BAKTandri");
    fs::create_directories(folder);
    testsupport::WriteFile(folder + "/" + kName, "old bytes");
    g_fault = c.fault;
    auto st = Transport("\\\\127.0.0.1\\backup", Local("new bytes"));
    // Cleared right after the transfer, so the fault covers this one upload only.
    g_fault = Fault::kNone;
    EXPECT_EQ(st.ok(), c.ok) << c.name << ": " << st.message();
    EXPECT_THAT(st.message(), HasSubstr(c.error)) << c.name;
    const bool present = fs::exists(folder + "/" + kName);
    EXPECT_EQ(present, !c.final_content.empty()) << c.name;
    if (present) {
      EXPECT_EQ(testsupport::ReadFile(folder + "/" + kName), c.final_content) << c.name;
    }
    std::vector<std::pair<std::string, std::string>> left;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string n = e.path().filename().string();
      // Only the part from the last dot is kept, because the rest of a temporary name is not fixed
      // by the test.
      if (n != kName) left.emplace_back(n.substr(n.rfind('.')), testsupport::ReadFile(e.path().string()));
    }
    // Directory order is unspecified; sorting puts ".old" before ".part", the order the cases list
    // them in.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left) << c.name;
  }
  // The hook is global and would reach later tests. The loop uses only EXPECT checks, so a failed
  // one still gets here.
  SetContextHookForTest(nullptr);
}

TEST_F(SmbTest, ConnectionTestWritesIntoTheFolderAndLeavesNothing) {
  // Made on disk beforehand because the connection test doesn't create folders: the "absent" case
  // opens the share but must fail on writing its file.
  fs::create_directories(fs::path(server_.share_dir()) / "nightly");
  struct Case {
    std::string what, share, password, want_error;
  };
  const std::vector<Case> cases = {
      {"share root", "\\\\127.0.0.1\\backup", SmbServer::kPassword, ""},
      {"folder of the path", "//127.0.0.1/backup/nightly", SmbServer::kPassword, ""},
      {"wrong password", "\\\\127.0.0.1\\backup", "wrong", "log in as \"morvik\""},
      {"unknown share", "\\\\127.0.0.1\\nosuch", SmbServer::kPassword, "no such share"},
      {"missing folder", "\\\\127.0.0.1\\backup\\absent", SmbServer::kPassword, "create test file backup\\absent\\"},
      {"no share part", "\\\\127.0.0.1", SmbServer::kPassword, "names no share"},
  };
  for (const auto& c : cases) {
    utils::Status st = TestShare(SmbServer::kUser, c.password, c.share);
    if (c.want_error.empty()) {
      EXPECT_TRUE(st.ok()) << c.what << ": " << st.message();
    } else {
      EXPECT_FALSE(st.ok()) << c.what;
      EXPECT_THAT(st.message(), HasSubstr(c.want_error)) << c.what;
    }
    // Holds after success and failure alike; the "nightly" folder doesn't count, as only files are
    // listed.
    EXPECT_THAT(ShareFiles(), ::testing::IsEmpty()) << c.what;
  }
}

TEST_F(SmbTest, FailuresNameTheShareAndLeaveNoFile) {
  const std::string good = Local("data");
  // A regular file in the way makes creating the folder "blocker/sub" fail. It is also the one
  // file that must remain after each case.
  testsupport::WriteFile(server_.share_dir() + "/blocker", "a file where a folder should be");
  struct Case {
    std::string name, share, local, remote, password, want;
  };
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
    // The share path must appear exactly as the caller wrote it, whichever step failed.
    EXPECT_THAT(st.message(), HasSubstr(c.share)) << c.name;
    EXPECT_THAT(st.message(), HasSubstr(c.want)) << c.name;
    EXPECT_THAT(ShareFiles(), ::testing::ElementsAre("blocker")) << c.name;
  }
  // The next destination is still served.
  EXPECT_TRUE(Transport("\\\\127.0.0.1\\backup", good).ok());
}

}  // namespace
}  // namespace mysmb
