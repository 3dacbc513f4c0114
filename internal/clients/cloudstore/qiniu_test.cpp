/*
 * Runs the uploads, listings, deletes and bucket tests against an emulator of the service on this
 * machine, reached through the same settings the engine uses. The fixture starts the emulator,
 * puts its address and certificate into the program's settings and gives the program a private
 * folder, so StartServer has to come before a call that needs the service. Tests then compare
 * three things: the returned status, what the emulator stored and how often each part was sent,
 * and which progress records remain on disk. The token and part size tests need no server. Two
 * tests change file ownership and must run as root.
 */
#include "internal/clients/cloudstore/qiniu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "internal/base/app/app.h"
#include "internal/base/utils/format.h"
#include "tests/qiniu_server.h"

namespace cloudstore {
namespace {

namespace fs = std::filesystem;
using testsupport::QiniuServer;
using ::testing::HasSubstr;

const std::string kKey = "MORVIK-BAKTandri/2025/03/05/MYSQL/prod/nightly/sales/sales_full_20250305010203.045.sql";

// Takes the token apart at its first and last colon and computes the signature again with OpenSSL,
// so the expected value does not come from the code under test.
TEST(UploadToken, FollowsThePublishedScheme) {
  const std::string token = UploadToken("ak", "sk", "bucket", 1451491200);
  const auto first = token.find(':'), second = token.rfind(':');
  ASSERT_NE(first, second);
  EXPECT_EQ(token.substr(0, first), "ak");
  const std::string policy = token.substr(second + 1);
  // {"deadline":1451491200,"scope":"bucket"} in URL-safe base64.
  EXPECT_EQ(policy, "eyJkZWFkbGluZSI6MTQ1MTQ5MTIwMCwic2NvcGUiOiJidWNrZXQifQ==");
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The signature covers the encoded policy, not the JSON inside it.
  HMAC(EVP_sha1(), "sk", 2, reinterpret_cast<const unsigned char*>(policy.data()), policy.size(), mac, &len);
  std::string b64(64, '\0');
  // EVP_EncodeBlock returns the length without the terminating NUL it also writes. The 20 bytes of
  // a SHA-1 MAC give 28 characters, so 64 leaves room and the resize drops the rest.
  b64.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), mac, static_cast<int>(len))));
  // The URL-safe alphabet differs from plain base64 in two characters; the "=" padding stays.
  for (char& c : b64) c = c == '+' ? '-' : c == '/' ? '_' : c;
  EXPECT_EQ(token.substr(first + 1, second - first - 1), b64);
}

// Holds the emulator and two temporary folders: work_ is the program's own folder, where the
// progress records go, and local_ holds the files to upload. The settings are shared by the whole
// program, so StartServer sets them and TearDown puts the defaults back; otherwise a later test
// would inherit this emulator's address.
class QiniuTest : public ::testing::Test {
 protected:
  // A fail_part above 0 makes the emulator refuse that part once, as the resume test shows: the
  // retry of part 3 goes through. The 0 of the default injects no failure. Stopping first lets a
  // test call this again for each of its cases.
  void StartServer(int fail_part = 0) {
    server_.Stop();
    const std::string err = server_.Start(fail_part);
    ASSERT_EQ(err, "") << "the Qiniu emulator must start for this test";
    setting::Setting s;
    // Without this the emulator's certificate is refused, which UntrustedServerIsRefused relies
    // on.
    s.TrustedCAFile = server_.ca_file();
    s.QiniuUcHost = server_.url();
    s.QiniuUpHost = "https://127.0.0.1:1";  // the region query must be what finds the hosts
    s.QiniuRsfHost = "https://127.0.0.1:1";
    app::SetSetting(s);
    // Progress records go to the conf folder of a private program folder.
    app::InitEnvIn(work_.path(), app::kVersionText);
  }
  void TearDown() override { app::SetSetting({}); }
  // The path is the same on each call, so a second call within a test replaces the first file's
  // content instead of adding a file.
  std::string Local(const std::string& content) {
    const std::string path = local_ / "sales_full_20250305010203.045.sql";
    testsupport::WriteFile(path, content);
    return path;
  }
  std::string RecordDir() const { return work_.path() + "/conf/qiniu-progress"; }
  std::vector<std::string> Records() const {
    std::vector<std::string> out;
    // A directory_iterator throws on a missing folder, and the folder may not exist before the
    // first upload; that counts as no records.
    if (!fs::exists(RecordDir())) return out;
    for (const auto& e : fs::directory_iterator(RecordDir())) out.push_back(e.path().string());
    return out;
  }
  utils::Status Upload(const std::string& file, const std::string& key = kKey) {
    return QiNiuUpload(QiniuServer::kAccessKey, QiniuServer::kSecretKey, QiniuServer::kBucket, file, key);
  }

  QiniuServer server_;
  testsupport::TempDir work_{"qiniu-work"};
  testsupport::TempDir local_{"qiniu-local"};
};

TEST_F(QiniuTest, UploadInPartsStoresTheBytesAndPrintsKeyAndHash) {
  StartServer();
  // Two full parts of 4 MiB and a last one of 12345 bytes, 8400953 bytes in all, hence the three
  // parts expected below.
  const std::string content = testsupport::SampleBytes(2 * kPartSize + 12345, 31);
  ::testing::internal::CaptureStdout();
  auto st = Upload(Local(content));
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(st.ok()) << st.message() << "\n" << server_.Log();
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(testsupport::ReadFile(server_.ObjectPath(kKey)) == content) << "stored bytes differ";
  EXPECT_THAT(out, HasSubstr(kKey + " "));
  EXPECT_THAT(server_.PartSends(), ::testing::ElementsAre(::testing::Pair(1, 1), ::testing::Pair(2, 1),
                                                          ::testing::Pair(3, 1)));
  EXPECT_THAT(Records(), ::testing::IsEmpty()) << "a finished upload leaves no progress record";
}

// After an upload the bucket tells the object's size and the hash the service computed, which is
// the local file's etag (a file of several 4 MiB blocks, and one of a single block).
TEST_F(QiniuTest, StatGivesTheSizeAndTheEtagOfTheLocalFile) {
  StartServer();
  for (const int64_t size : {int64_t{5}, 2 * kPartSize + 12345}) {
    SCOPED_TRACE(size);
    const std::string file = Local(testsupport::SampleBytes(size, 33));
    // A key for each size keeps the second upload from replacing the first object.
    const std::string key = kKey + std::to_string(size);
    ASSERT_TRUE(Upload(file, key).ok());
    auto held = StatObject(QiniuServer::kAccessKey, QiniuServer::kSecretKey, QiniuServer::kBucket, key);
    ASSERT_TRUE(held.ok()) << held.message();
    EXPECT_EQ(held->size, size);
    // The "?" stands for a failed FileEtag, so that failure shows up as a mismatch instead of
    // being passed over.
    EXPECT_EQ(held->hash, FileEtag(file).value_or("?"));
  }
  auto missing = StatObject(QiniuServer::kAccessKey, QiniuServer::kSecretKey, QiniuServer::kBucket, "no/such/key");
  EXPECT_THAT(missing.message(), HasSubstr("stat no/such/key: 612 no such file or directory"));
}

// Listing by prefix goes through every page; a batch delete removes what it names and says of
// each key whether it went.
TEST_F(QiniuTest, ListsByPrefixPageAfterPageAndDeletesInBatches) {
  StartServer();
  std::vector<std::string> keys;
  for (int i = 0; i < 1003; ++i) {
    // The zero padding makes the order of the names the order of the numbers: "0999" sorts before
    // "1000". The comparison of got with keys below depends on it.
    keys.push_back(utils::Sprintf("MORVIK-BAKTandri/2026/%04d.7z", i));
    // Written straight into the emulator's storage, which spares 1003 uploads.
    testsupport::WriteFile(server_.ObjectPath(keys.back()), "x");
  }
  // Lies outside the prefix, so it must neither be listed nor be touched by the delete.
  testsupport::WriteFile(server_.ObjectPath("other/1.7z"), "y");
  auto listed = ListObjects(QiniuServer::kAccessKey, QiniuServer::kSecretKey, QiniuServer::kBucket, "MORVIK-BAKTandri/");
  ASSERT_TRUE(listed.ok()) << listed.message();
  std::vector<std::string> got;
  for (const auto& o : *listed) got.push_back(o.key);
  EXPECT_EQ(got, keys);
  EXPECT_EQ(listed->front().size, 1);

  // Two keys that exist, far apart in the listing, and one that does not: the failure of the third
  // must not spoil the results of the other two, and the results must come in the order of the
  // keys.
  const std::vector<std::string> doomed = {keys[0], keys[1000], "MORVIK-BAKTandri/never.7z"};
  const auto results = DeleteObjects(QiniuServer::kAccessKey, QiniuServer::kSecretKey, QiniuServer::kBucket, doomed);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0].ok()) << results[0].message();
  EXPECT_TRUE(results[1].ok()) << results[1].message();
  EXPECT_THAT(results[2].message(), HasSubstr("delete MORVIK-BAKTandri/never.7z: 612 no such file or directory"));
  EXPECT_FALSE(fs::exists(server_.ObjectPath(keys[0])));
  EXPECT_FALSE(fs::exists(server_.ObjectPath(keys[1000])));
  // A neighbour of the deleted keys, still there: the delete went by exact key.
  EXPECT_TRUE(fs::exists(server_.ObjectPath(keys[1])));
  EXPECT_TRUE(fs::exists(server_.ObjectPath("other/1.7z")));
}

TEST_F(QiniuTest, InterruptedUploadResumesWhereItStopped) {
  StartServer(/*fail_part=*/3);
  // Four full parts and one of 7 bytes make five. The failure at part 3 leaves two parts to carry
  // over and two that were never tried.
  const std::string content = testsupport::SampleBytes(4 * kPartSize + 7, 32);
  const std::string file = Local(content);
  ::testing::internal::CaptureStdout();
  auto first = Upload(file);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(first.ok());
  EXPECT_THAT(first.message(), HasSubstr("send part 3: 500 injected failure"));
  EXPECT_THAT(out, HasSubstr("send part 3")) << "a failure is printed too";
  // The object appears when the upload is finished, so an interrupted one leaves nothing under its
  // key.
  EXPECT_FALSE(fs::exists(server_.ObjectPath(kKey)));
  // This record is what the second call finds; it is looked up for the same file and key.
  EXPECT_EQ(Records().size(), 1u);
  struct stat st;
  ASSERT_EQ(::lstat(RecordDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the record folder is the engine's alone";

  // The same file and key again, without restarting the emulator, because a restart would lose the
  // started upload that the record refers to.
  auto second = Upload(file);
  ASSERT_TRUE(second.ok()) << second.message();
  EXPECT_TRUE(testsupport::ReadFile(server_.ObjectPath(kKey)) == content) << "stored bytes differ";
  // Parts 1 and 2 were not sent again; 3 twice (the failure and the retry).
  EXPECT_THAT(server_.PartSends(), ::testing::ElementsAre(::testing::Pair(1, 1), ::testing::Pair(2, 1),
                                                          ::testing::Pair(3, 2), ::testing::Pair(4, 1),
                                                          ::testing::Pair(5, 1)));
  EXPECT_THAT(Records(), ::testing::IsEmpty());
}

TEST_F(QiniuTest, FailuresAreClearAndSendNothing) {
  StartServer();
  const std::string good = Local("data");
  struct Case {
    std::string name, ak, sk, bucket, file, want;
  };
  // The first three are refused by the service when the upload is to start, the last two fail on
  // the local file. The wanted texts are fragments, as the message also carries the bucket and the
  // step.
  const std::vector<Case> cases = {
      {"wrong secret key", QiniuServer::kAccessKey, "wrong", QiniuServer::kBucket, good, "start upload: 401 bad token"},
      {"unknown access key", "nobody", QiniuServer::kSecretKey, QiniuServer::kBucket, good,
       "app/accesskey is not found"},
      {"unknown bucket", QiniuServer::kAccessKey, QiniuServer::kSecretKey, "nosuch", good, "no such bucket"},
      {"missing local file", QiniuServer::kAccessKey, QiniuServer::kSecretKey, QiniuServer::kBucket,
       local_ / "missing.sql", "missing.sql: No such file or directory"},
      {"local path is a folder", QiniuServer::kAccessKey, QiniuServer::kSecretKey, QiniuServer::kBucket,
       local_.path(), "not a regular file"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    auto st = QiNiuUpload(c.ak, c.sk, c.bucket, c.file, kKey);
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(st.ok()) << c.name;
    // The bucket is named in the failures of the local file too, so a message can be matched to
    // its target whatever went wrong.
    EXPECT_THAT(st.message(), HasSubstr("qiniu bucket " + c.bucket)) << c.name;
    EXPECT_THAT(st.message(), HasSubstr(c.want)) << c.name;
  }
  EXPECT_THAT(server_.PartSends(), ::testing::IsEmpty());
  EXPECT_FALSE(fs::exists(server_.ObjectPath(kKey)));
}

// Another local user must not be able to steer the engine's writes through the record folder.
TEST_F(QiniuTest, RecordFolderThatIsNotTheEnginesAloneStopsTheUpload) {
  StartServer();
  const std::string good = Local("data");
  const testsupport::TempDir elsewhere("qiniu-elsewhere");
  struct Case {
    std::string name;
    // Puts something at the path of the record folder before the upload looks at it.
    std::function<void(const std::string&)> plant;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"a link to another folder", [&](const std::string& p) { fs::create_directory_symlink(elsewhere.path(), p); },
       "not a folder (a link or a file is in its place)"},
      {"a file in its place", [](const std::string& p) { testsupport::WriteFile(p, "x"); },
       "not a folder (a link or a file is in its place)"},
      {"a folder of another user",
       [](const std::string& p) {
         fs::create_directory(p);
         // create_directory applies the process's umask, so the mode is set explicitly. With 0700
         // the owner is the one thing wrong with this folder.
         ASSERT_EQ(::chmod(p.c_str(), 0700), 0);
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << "this test runs as root";
       },
       "the folder belongs to user 65534"},
      {"a folder open to others",
       [](const std::string& p) {
         fs::create_directory(p);
         // Here the owner is right and the mode is wrong, the reverse of the case above.
         ASSERT_EQ(::chmod(p.c_str(), 0777), 0);
       },
       "the folder is open to other users (mode 0777)"},
  };
  for (const auto& c : cases) {
    // Clears what the previous case planted. For a link, remove_all deletes the link itself and
    // leaves its target alone.
    fs::remove_all(RecordDir());
    c.plant(RecordDir());
    ::testing::internal::CaptureStdout();
    auto st = Upload(good);
    ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(st.message(), HasSubstr("progress records in " + RecordDir() + ": " + c.want)) << c.name;
    // Checked in each case, though it matters for the link: a record written through it would land
    // in this folder.
    EXPECT_TRUE(fs::is_empty(elsewhere.path())) << c.name;
  }
  // Starting an upload is a POST, so none in the log means the folder was refused before an upload
  // was started.
  EXPECT_THAT(server_.Log(), ::testing::Not(HasSubstr("POST"))) << "nothing may be sent";
}

// A record that is a link or not the engine's own is neither read nor written through: the
// upload starts afresh and the link's target is untouched.
TEST_F(QiniuTest, RecordThatIsALinkOrForeignIsNotUsed) {
  const std::string victim = local_ / "victim";
  struct Case {
    std::string name;
    std::function<void(const std::string&)> tamper;
  };
  const std::vector<Case> cases = {
      {"link to another file",
       [&](const std::string& record) {
         fs::remove(record);
         fs::create_symlink(victim, record);
       }},
      {"file of another user",
       [](const std::string& record) { ASSERT_EQ(::chown(record.c_str(), 65534, 65534), 0) << "this test runs as root"; }},
  };
  for (const auto& c : cases) {
    // The file below makes three parts (4 MiB, 4 MiB and 1 byte). Failing at part 2 means that
    // part 1 was accepted and a record exists to tamper with.
    StartServer(/*fail_part=*/2);
    testsupport::WriteFile(victim, "precious");
    const std::string file = Local(testsupport::SampleBytes(2 * kPartSize + 1, 33));
    // Each case has its own key, so it cannot meet the object or the record of another case.
    const std::string key = kKey + "." + c.name;
    ::testing::internal::CaptureStdout();
    ASSERT_FALSE(Upload(file, key).ok()) << c.name;
    auto records = Records();
    ASSERT_EQ(records.size(), 1u) << c.name;
    // Has to happen between the two attempts: the first one leaves the record, the second one must
    // refuse to use it.
    c.tamper(records[0]);
    auto second = Upload(file, key);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(second.ok()) << c.name << ": " << second.message();
    EXPECT_EQ(testsupport::ReadFile(victim), "precious") << c.name;
    // Part 1 is sent once by each attempt. Had the second one resumed from the record, the count
    // would be 1.
    EXPECT_EQ(server_.PartSends()[1], 2) << c.name << ": the upload must have started afresh";
    EXPECT_THAT(Records(), ::testing::IsEmpty()) << c.name;
  }
}

TEST_F(QiniuTest, UntrustedServerIsRefused) {
  StartServer();
  // Starts from the settings StartServer made and clears the CA alone, so the hosts still lead to
  // the emulator and the certificate is the one thing that can fail.
  setting::Setting s = app::GetSetting();
  s.TrustedCAFile.clear();
  app::SetSetting(s);
  ::testing::internal::CaptureStdout();
  auto st = Upload(Local("data"));
  ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(st.message(), HasSubstr("certificate"));
  EXPECT_THAT(TestBucket(QiniuServer::kAccessKey, QiniuServer::kSecretKey, QiniuServer::kBucket).message(),
              HasSubstr("certificate"));
}

TEST_F(QiniuTest, ConnectionTestMapsTheServiceErrors) {
  StartServer();
  struct Case {
    std::string name, ak, sk, bucket, want;
  };
  // An empty text stands for success, as the message of a good status is empty.
  const std::vector<Case> cases = {
      {"all good", QiniuServer::kAccessKey, QiniuServer::kSecretKey, QiniuServer::kBucket, ""},
      {"wrong secret key", QiniuServer::kAccessKey, "wrong", QiniuServer::kBucket, "secretkey错误"},
      {"unknown bucket", QiniuServer::kAccessKey, QiniuServer::kSecretKey, "nosuch", "空间名错误"},
      {"unknown access key", "nobody", QiniuServer::kSecretKey, QiniuServer::kBucket, "accesskey没有找到"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TestBucket(c.ak, c.sk, c.bucket).message(), c.want) << c.name;
  }
  // Other refusals come back as the service worded them; the known ones are looked for in order.
  struct Refusal {
    int status;
    std::string error, want;
  };
  // The first two match none of the known complaints and must come through unchanged, the quotes
  // checking that the JSON escapes are undone. The last two hold two known complaints each: the
  // missing bucket wins over "bad token", and so does the unknown access key. It is the text that
  // decides, as 401 comes with both.
  const std::vector<Refusal> refusals = {
      {403, "bucket is frozen", "bucket is frozen"},
      {599, "服务端操作失败 \"quoted\"", "服务端操作失败 \"quoted\""},
      {401, "bad token for no such bucket", "空间名错误"},
      {401, "app/accesskey is not found, bad token", "accesskey没有找到"},
  };
  for (const auto& r : refusals) {
    // Set anew before each TestBucket call, so that each refusal is answered with its own text.
    server_.InjectListError(r.status, r.error);
    EXPECT_EQ(TestBucket(QiniuServer::kAccessKey, QiniuServer::kSecretKey, QiniuServer::kBucket).message(),
              r.want)
        << r.error;
  }
  server_.Stop();
  auto down = TestBucket(QiniuServer::kAccessKey, QiniuServer::kSecretKey, QiniuServer::kBucket);
  // The region query is the first request, so with the emulator gone the failure names that step.
  EXPECT_THAT(down.message(), HasSubstr("qiniu bucket backups: region query: "));
}

TEST(PartSizeFor, StaysWithinTheServiceLimits) {
  constexpr int64_t MiB = 1LL << 20, GiB = 1LL << 30;
  struct Case {
    int64_t file_size, want;  // want 0: refused
  };
  // The sizes sit at the edges where the answer changes, with two in between. 100 GiB is 102400
  // MiB, over 10000 parts 10.24 MiB each, rounded up to the next multiple of 4: 12 MiB. 1024 GiB
  // needs 104.86 MiB a part, so 104 falls short and 108 is taken.
  const std::vector<Case> cases = {
      {0, 4 * MiB},
      {1, 4 * MiB},
      {4 * MiB * kMaxParts, 4 * MiB},  // the largest file of 4 MiB parts
      {4 * MiB * kMaxParts + 1, 8 * MiB},
      {100 * GiB, 12 * MiB},
      {1024 * GiB, 108 * MiB},
      {GiB * kMaxParts, GiB},  // the largest file the service takes
      {GiB * kMaxParts + 1, 0},
  };
  for (const auto& c : cases) {
    auto got = PartSizeFor(c.file_size);
    if (c.want == 0) {
      EXPECT_THAT(got.message(), HasSubstr("more than one upload takes")) << c.file_size;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.file_size << ": " << got.message();
    EXPECT_EQ(*got, c.want) << c.file_size;
    // The number of parts, rounded up: 100 GiB in parts of 12 MiB makes 8534.
    EXPECT_LE((c.file_size + *got - 1) / *got, kMaxParts) << c.file_size;
    EXPECT_EQ(*got % (4 * MiB), 0) << c.file_size;
  }
}

// The emulator must refuse what the service refuses, or a client breaking the limits passes here
// and fails only against the service, after sending 39 GiB.
TEST_F(QiniuTest, EmulatorHoldsToTheServiceLimits) {
  StartServer();
  // The emulator is called directly here, without the client, so the test makes its own token,
  // valid for an hour.
  const std::string auth =
      "Authorization: UpToken " + UploadToken(QiniuServer::kAccessKey, QiniuServer::kSecretKey, QiniuServer::kBucket,
                                              std::time(nullptr) + 3600);
  const std::string uploads = "/buckets/" + std::string(QiniuServer::kBucket) + "/objects/a2V5/uploads";
  auto started = server_.Call("POST", uploads, {auth});
  ASSERT_EQ(started.status, 200) << started.body;
  const std::string id = nlohmann::json::parse(started.body).at("uploadId").get<std::string>();
  const std::string parts = uploads + "/" + id + "/";
  struct Case {
    std::string name;
    int number;
    std::vector<std::string> headers;
    int want_status;
    std::string want_error;
  };
  // Both ends of the range are tried from either side: 0 and 10001 refused, 1 and 10000 taken. The
  // oversized part merely claims 1 GiB plus one byte in its header while the body is a single "x",
  // so the refusal has to come from the announced length.
  const std::vector<Case> cases = {
      {"part 10001", 10001, {}, 400, "part number 10001 is outside 1-10000"},
      {"part 0", 0, {}, 400, "part number 0 is outside 1-10000"},
      {"a part over 1 GiB", 1, {"Content-Length: 1073741825"}, 400, "part 1 is larger than 1 GiB"},
      {"part 10000", 10000, {}, 200, ""},
      {"part 1", 1, {}, 200, ""},
  };
  std::map<int, std::string> etags;
  for (const auto& c : cases) {
    auto headers = c.headers;
    headers.push_back(auth);
    auto r = server_.Call("PUT", parts + std::to_string(c.number), headers, "x");
    EXPECT_EQ(r.status, c.want_status) << c.name << ": " << r.body;
    if (r.status == 200) {
      etags[c.number] = nlohmann::json::parse(r.body).at("etag").get<std::string>();
    } else {
      EXPECT_THAT(r.body, HasSubstr(c.want_error)) << c.name;
    }
  }
  // Makes sure both accepted parts gave an etag before the finishing request is built from them.
  ASSERT_EQ(etags.size(), 2u);
  const std::string body = nlohmann::json{{"parts",
                                           {{{"partNumber", 1}, {"etag", etags[1]}},
                                            {{"partNumber", 10000}, {"etag", etags[10000]}}}}}
                               .dump();
  auto finished = server_.Call("POST", uploads + "/" + id, {auth, "Content-Type: application/json"}, body);
  // Both parts hold one byte and were accepted when sent; the minimum size is checked on
  // finishing, when it is known which part is last. Part 10000 may be small for that reason, part
  // 1 may not.
  EXPECT_EQ(finished.status, 400);
  EXPECT_THAT(finished.body, HasSubstr("part 1 is smaller than 1 MiB and not the last"));
}

}  // namespace
}  // namespace cloudstore
