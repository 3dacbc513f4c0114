/*
 * Puts the local folder, FTP, network share and bucket destinations through the same contract
 * tests. A global environment starts the servers and the settings once before the tests, and hands
 * out a factory for each kind. The Contract fixture picks its factory by the test parameter, and
 * the tests build fresh destinations from it. The servers live through the whole run, so the tests
 * delete the files they upload.
 */
#include "internal/connections/destinations/destination.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "internal/base/app/app.h"
#include "internal/clients/cloudstore/qiniu.h"
#include "tests/ftp_server.h"
#include "tests/qiniu_server.h"
#include "tests/smb_server.h"

// libsmbclient keeps a few talloc blocks until the process ends; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libtalloc.so\nleak:libsmbclient.so\n"; }

namespace destinations {
namespace {

namespace fs = std::filesystem;

using testsupport::QiniuServer;
using testsupport::SmbServer;

// Eight levels deep, so an upload must create a whole chain of folders. The parent below exists to
// check that a listing shows only the next level.
const std::string kFolder = "MORVIK-BAKTandri/2025/03/05/MYSQL/prod/nightly/sales";
const std::string kParent = "MORVIK-BAKTandri/2025/03/05/MYSQL/prod/nightly";

// The four kinds, each on its real server on loopback (the local folder in a temporary folder).
// `wrong_password` gives a destination whose login the server refuses; the local folder has none.
struct Kind {
  // Matched against the test parameter, so it must be one of the names given at the instantiation
  // at the end.
  std::string name;
  bool has_login = true;
  std::function<std::unique_ptr<Destination>(bool wrong_password)> make;
};

// GoogleTest runs SetUp once before the first test and TearDown once after the last, so the tests
// share these servers and folders.
class Servers : public ::testing::Environment {
 public:
  void SetUp() override {
    // Start returns an empty string on success and otherwise a text, which the failed check then
    // prints.
    ASSERT_EQ(ftp.Start(testsupport::FtpMode::kPlain), "") << "vsftpd must start for this test";
    ftp.MakeFolder("backup");
    ASSERT_EQ(smb.Start(), "") << "smbd must start for this test";
    ASSERT_EQ(qiniu.Start(), "") << "the Qiniu emulator must start for this test";
    setting::Setting s;
    s.TrustedCAFile = qiniu.ca_file();
    s.QiniuUcHost = qiniu.url();
    // Nothing is expected to listen on port 1, so the bucket tests pass only if the client does
    // its work without reaching these two hosts.
    s.QiniuUpHost = "https://127.0.0.1:1";
    s.QiniuRsfHost = "https://127.0.0.1:1";
    app::SetSetting(s);
    app::InitEnvIn(work.path(), app::kVersionText);
    // The base folder must exist beforehand, because the local connection test creates a file in
    // it but no folder.
    fs::create_directories(local.path() + "/base");
  }
  void TearDown() override {
    qiniu.Stop();
    smb.Stop();
    ftp.Stop();
    // Puts default settings back, so that the address and CA file of the stopped emulator do not
    // linger.
    app::SetSetting({});
  }

  // The factories read ports and paths when they are called, which is after SetUp. Each call gives
  // a new destination with no open connection and no cached listing.
  std::vector<Kind> Kinds() const {
    return {
        {"local", false, [this](bool) { return LocalFolder({local.path() + "/base"}); }},
        {"ftp", true,
         [this](bool wrong) {
           FtpConnection c;
           c.name = "offsite";
           c.server.host = "127.0.0.1";
           c.server.port = ftp.port();
           c.server.base_path = "/backup";
           c.server.user = testsupport::FtpServer::kUser;
           c.server.password = wrong ? "wrong" : testsupport::FtpServer::kPassword;
           return destinations::FtpServer(c);
         }},
        {"share", true,
         [](bool wrong) {
           return NetworkShare({"nas", "\\\\127.0.0.1\\backup", SmbServer::kUser, wrong ? "wrong" : SmbServer::kPassword});
         }},
        {"bucket", true,
         [](bool wrong) {
           return Bucket({"cloud", QiniuServer::kBucket, QiniuServer::kAccessKey, wrong ? "wrong" : QiniuServer::kSecretKey});
         }},
    };
  }

  testsupport::FtpServer ftp;
  SmbServer smb;
  QiniuServer qiniu;
  testsupport::TempDir work{"dest-work"};
  testsupport::TempDir local{"dest-local"};
};

// GoogleTest owns and deletes the registered environment; this pointer only lets the fixture reach
// it.
Servers* g_servers = nullptr;
// Registration happens during static initialisation, because an environment has to be added before
// RUN_ALL_TESTS starts.
const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(g_servers = new Servers);

// The parameter is just a name: test parameters are fixed before the servers start, so the factory
// is looked up in SetUp.
class Contract : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    for (const auto& k : g_servers->Kinds())
      if (k.name == GetParam()) kind_ = k;
    // An empty function means that no kind has this name.
    ASSERT_TRUE(kind_.make) << GetParam();
  }
  std::unique_ptr<Destination> Make(bool wrong_password = false) const { return kind_.make(wrong_password); }
  std::string Local(const std::string& name, const std::string& content) const {
    const std::string path = files_.path() + "/" + name;
    testsupport::WriteFile(path, content);
    return path;
  }
  static std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  // Reads the folder directly, without a destination, so leftover partial files would show up too.
  static std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    return out;
  }
  // Lists through a new destination each time, since a bucket object keeps the first listing it
  // made of a level and would miss later uploads.
  std::vector<std::string> Listed(const std::string& folder, bool* missing) const {
    auto names = Make()->List(folder, missing);
    EXPECT_TRUE(names.ok()) << names.message();
    return names.ok() ? Sorted(*names) : std::vector<std::string>{};
  }

  Kind kind_;
  testsupport::TempDir files_{"dest-files"};
};

// The same walk through every operation on each kind: what one place does, all do.
TEST_P(Contract, UploadStatListDeleteAndRemoveFolder) {
  auto d = Make();
  EXPECT_TRUE(d->Test().ok()) << d->Test().message();

  // The two files differ in size, 5000 against 307200 bytes, so the size alone tells which upload
  // is held under a.sql.
  const std::string first = Local("a.sql", std::string(5000, 'a'));
  const std::string second = Local("b.sql", testsupport::SampleBytes(300 * 1024, 3));
  ASSERT_TRUE(d->Upload(first, kFolder, "a.sql").ok());
  ASSERT_TRUE(d->Upload(second, kFolder, "b.sql").ok());
  // A second upload of a name replaces the file; a bucket keeps the key it holds.
  const utils::Status again = d->Upload(second, kFolder, "a.sql");
  const bool bucket = GetParam() == "bucket";
  EXPECT_EQ(again.ok(), !bucket) << again.message();

  auto held = d->Stat(kFolder, "a.sql");
  ASSERT_TRUE(held.ok()) << held.message();
  // The bucket refused the second upload and still has the first file; the other kinds now hold
  // the second.
  const std::string& now_held = bucket ? first : second;
  EXPECT_EQ(held->size, static_cast<int64_t>(fs::file_size(now_held)));
  // The bucket's hash must equal the etag computed from the local file, while the other kinds
  // report none.
  EXPECT_EQ(held->hash, bucket ? *cloudstore::FileEtag(now_held) : "");

  bool missing = true;
  EXPECT_EQ(Listed(kFolder, &missing), (std::vector<std::string>{"a.sql", "b.sql"}));
  EXPECT_FALSE(missing);
  // The parent lists the bare name "sales", neither a full path nor the files below it.
  EXPECT_EQ(Listed(kParent, &missing), std::vector<std::string>{"sales"});
  EXPECT_EQ(Listed(kParent + "/nothing", &missing), std::vector<std::string>{});
  EXPECT_TRUE(missing);

  // One status per name; a name that is not there fails alone.
  d = Make();
  // The absent name stands in the middle, to show that its failure neither stops the deletion
  // after it nor shifts the statuses.
  const auto deleted = d->DeleteMany(kFolder, {"a.sql", "gone.sql", "b.sql"});
  ASSERT_EQ(deleted.size(), 3u);
  EXPECT_TRUE(deleted[0].ok()) << deleted[0].message();
  EXPECT_EQ(deleted[1].kind(), utils::ErrorKind::kNotFound) << deleted[1].message();
  EXPECT_TRUE(deleted[2].ok()) << deleted[2].message();
  // The missing flag is not checked here because the kinds differ: a bucket level vanishes with
  // its last key, while a real folder stays behind empty.
  EXPECT_EQ(Listed(kFolder, &missing), std::vector<std::string>{});

  ASSERT_TRUE(d->Upload(first, kFolder, "c.sql").ok());
  EXPECT_TRUE(d->Delete(kFolder, "c.sql").ok());
  EXPECT_EQ(d->Delete(kFolder, "c.sql").kind(), utils::ErrorKind::kNotFound);
  // GoogleTest evaluates the streamed message only when the check fails, so on success the folder
  // is removed just once.
  EXPECT_TRUE(d->RemoveFolder(kFolder).ok()) << d->RemoveFolder(kFolder).message();
  Listed(kFolder, &missing);
  EXPECT_TRUE(missing);
}

TEST_P(Contract, AMissingFileIsNotFound) {
  auto d = Make();
  auto held = d->Stat(kParent + "/none", "none.sql");
  EXPECT_FALSE(held.ok());
  EXPECT_EQ(held.kind(), utils::ErrorKind::kNotFound) << held.message();
  const std::string local = files_.path() + "/none.sql";
  // The nullptr becomes an empty Progress, which a download has to accept.
  const utils::Status fetched = d->Download(kParent + "/none", "none.sql", local, nullptr);
  EXPECT_EQ(fetched.kind(), utils::ErrorKind::kNotFound) << fetched.message();
  // The failed download must leave neither the file nor a partial one behind.
  EXPECT_EQ(Sorted(Entries(files_.path())), std::vector<std::string>{});
}

// A download arrives whole under its own name, its progress growing to the size the place told;
// nothing but the file is left beside it.
TEST_P(Contract, ADownloadArrivesWholeWithItsProgress) {
  auto d = Make();
  // That is 3145745 bytes: large enough to arrive in several pieces, with an odd 17 at the end.
  const std::string content = testsupport::SampleBytes(3 * 1024 * 1024 + 17, 5);
  const std::string sent = Local("sent.sql", content);
  const std::string folder = kFolder + "/fetch";
  ASSERT_TRUE(d->Upload(sent, folder, "f.sql").ok());
  // An empty file brings no data, yet it must still be created locally and report progress once,
  // as (0, 0).
  ASSERT_TRUE(d->Upload(Local("empty.sql", ""), folder, "empty.sql").ok());
  // A folder of its own keeps the uploaded sources out of the final listing.
  fs::create_directories(files_.path() + "/back");
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{{"f.sql", content}, {"empty.sql", ""}}) {
    SCOPED_TRACE(name);
    std::vector<std::pair<int64_t, int64_t>> seen;
    const std::string local = files_.path() + "/back/" + name;
    const utils::Status st =
        d->Download(folder, name, local, [&](int64_t done, int64_t total) { seen.emplace_back(done, total); });
    ASSERT_TRUE(st.ok()) << st.message();
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of content.
    EXPECT_TRUE(testsupport::ReadFile(local) == bytes);
    const auto size = static_cast<int64_t>(bytes.size());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), std::make_pair(size, size));
    // Pairs compare by their first part first, so a sorted list means the byte count never went
    // back.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  }
  EXPECT_EQ(Sorted(Entries(files_.path() + "/back")), (std::vector<std::string>{"empty.sql", "f.sql"}));
  EXPECT_TRUE(d->Delete(folder, "f.sql").ok());
  EXPECT_TRUE(d->Delete(folder, "empty.sql").ok());
  EXPECT_TRUE(d->RemoveFolder(folder).ok());
}

TEST_P(Contract, AWrongPasswordIsRefusedLogin) {
  if (!kind_.has_login) return;  // the local folder has no login
  auto d = Make(/*wrong_password=*/true);
  const utils::Status tested = d->Test();
  // The refusal must have the same kind whether the login happens in Test, in List or in Upload,
  // as a place may connect differently for each.
  EXPECT_EQ(tested.kind(), utils::ErrorKind::kAuth) << tested.message();
  bool missing = false;
  auto listed = d->List(kFolder, &missing);
  EXPECT_EQ(listed.kind(), utils::ErrorKind::kAuth) << listed.message();
  const utils::Status sent = d->Upload(Local("x.sql", "x"), kFolder, "x.sql");
  EXPECT_EQ(sent.kind(), utils::ErrorKind::kAuth) << sent.message();
}

// The generator uses the parameter as the suffix, so a test reads
// EveryKind/Contract.AMissingFileIsNotFound/ftp.
INSTANTIATE_TEST_SUITE_P(EveryKind, Contract, ::testing::Values("local", "ftp", "share", "bucket"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace destinations
