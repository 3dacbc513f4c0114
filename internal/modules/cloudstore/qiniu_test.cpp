/*
 * Exercises the upload, the upload token and the connection test against a local Qiniu emulator.
 * StartServer comes first in each fixture test: it starts the emulator, installs settings whose
 * region query leads to it, and moves TMPDIR to a private folder so progress records can be
 * counted. Tests then judge an upload by the returned status, the emulator's request log and part
 * counters, and the object file it stored. Settings and environment belong to the whole process,
 * so TearDown puts them back for the next test.
 */
#include "internal/modules/cloudstore/qiniu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdlib.h>

#include <filesystem>

#include "internal/modules/app/app.h"
#include "tests/qiniu_server.h"

namespace cloudstore {
namespace {

namespace fs = std::filesystem;
using fixtures::QiniuServer;
using ::testing::HasSubstr;

const std::string kKey = "MORVIK-BAKTandri/2025/03/05/MYSQL/prod/nightly/sales/sales_full_20250305010203.045.sql";

TEST(UploadToken, FollowsThePublishedScheme) {
  const std::string token = UploadToken("ak", "sk", "bucket", 1451491200);
  // The token reads access key, signature, policy, joined by colons. URL-safe base64 contains no
  // colon, so the first and last colon bound the signature; if both are the same colon, a field is
  // missing and the offsets below would be meaningless.
  const auto first = token.find(':'), second = token.rfind(':');
  ASSERT_NE(first, second);
  EXPECT_EQ(token.substr(0, first), "ak");
  const std::string policy = token.substr(second + 1);
  // {"deadline":1451491200,"scope":"bucket"} in URL-safe base64.
  EXPECT_EQ(policy, "eyJkZWFkbGluZSI6MTQ1MTQ5MTIwMCwic2NvcGUiOiJidWNrZXQifQ==");
  // The signature covers the encoded policy text, not the JSON behind it. SHA-1 yields 20 bytes,
  // which EVP_EncodeBlock turns into 28 characters plus a terminating NUL that its return value
  // leaves out, so 64 bytes are ample and the resize trims to the text.
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), "sk", 2, reinterpret_cast<const unsigned char*>(policy.data()), policy.size(), mac, &len);
  std::string b64(64, '\0');
  b64.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), mac, static_cast<int>(len))));
  // EVP_EncodeBlock writes the standard base64 alphabet; the token uses the URL-safe one, with the
  // '=' padding kept.
  for (char& c : b64) c = c == '+' ? '-' : c == '/' ? '_' : c;
  EXPECT_EQ(token.substr(first + 1, second - first - 1), b64);
}

class QiniuTest : public ::testing::Test {
 protected:
  void StartServer(int fail_part = 0) {
    const std::string err = server_.Start(fail_part);
    ASSERT_EQ(err, "") << "the Qiniu emulator must start for this test";
    setting::Setting s;
    s.TrustedCAFile = server_.ca_file();
    s.QiniuUcHost = server_.url();
    s.QiniuUpHost = "https://127.0.0.1:1";  // the region query must be what finds the hosts
    s.QiniuRsfHost = "https://127.0.0.1:1";
    app::SetSetting(s);
    // Progress records go to a private temporary folder.
    old_tmpdir_ = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    // The old value is already copied into a string, because setenv may invalidate the pointer
    // getenv returned. An unset variable is remembered as "", which TearDown turns back into
    // unset.
    setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    app::SetSetting({});
    if (old_tmpdir_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    }
  }
  // The name is fixed, so a second call within one test overwrites the first file.
  std::string Local(const std::string& content) {
    const std::string path = local_ / "sales_full_20250305010203.045.sql";
    fixtures::WriteFile(path, content);
    return path;
  }
  // Counts the entries of the record folder. A folder that was never created counts as 0, because
  // directory_iterator would throw on it.
  size_t Records() {
    const auto dir = tmp_.path() + "/morvik-qiniu";
    if (!fs::exists(dir)) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }
  utils::Status Upload(const std::string& file, const std::string& key = kKey) {
    return QiNiuUpload(QiniuServer::kAccessKey, QiniuServer::kSecretKey, QiniuServer::kBucket, file, key);
  }

  QiniuServer server_;
  fixtures::TempDir tmp_{"qiniu-tmp"};
  fixtures::TempDir local_{"qiniu-local"};
  std::string old_tmpdir_;
};

TEST_F(QiniuTest, UploadInPartsStoresTheBytesAndPrintsKeyAndHash) {
  StartServer();
  // Two full parts and a short third of 12345 bytes, which is why PartSends must show parts 1, 2
  // and 3, each sent once.
  const std::string content = fixtures::SampleBytes(2 * kPartSize + 12345, 31);
  ::testing::internal::CaptureStdout();
  auto st = Upload(Local(content));
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(st.ok()) << st.message() << "\n" << server_.Log();
  // Comparing inside EXPECT_TRUE keeps a mismatch to one short message; EXPECT_EQ would print both
  // contents.
  EXPECT_TRUE(fixtures::ReadFile(server_.ObjectPath(kKey)) == content) << "stored bytes differ";
  EXPECT_THAT(out, HasSubstr(kKey + " "));
  EXPECT_THAT(server_.PartSends(), ::testing::ElementsAre(::testing::Pair(1, 1), ::testing::Pair(2, 1),
                                                          ::testing::Pair(3, 1)));
  EXPECT_EQ(Records(), 0u) << "a finished upload leaves no progress record";
}

TEST_F(QiniuTest, InterruptedUploadResumesWhereItStopped) {
  StartServer(/*fail_part=*/3);
  // Five parts, the last of only 7 bytes. Part 3 fails, so the first run leaves two parts stored
  // and three still to send.
  const std::string content = fixtures::SampleBytes(4 * kPartSize + 7, 32);
  const std::string file = Local(content);
  ::testing::internal::CaptureStdout();
  auto first = Upload(file);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(first.ok());
  EXPECT_THAT(first.message(), HasSubstr("send part 3: 500 injected failure"));
  EXPECT_THAT(out, HasSubstr("send part 3")) << "a failure is printed too";
  EXPECT_FALSE(fs::exists(server_.ObjectPath(kKey)));
  // The record has to outlive the failure, since it is what lets the next call skip the finished
  // parts.
  EXPECT_EQ(Records(), 1u);

  // Same file, key and bucket as before, and the emulator accepts part 3 this time.
  auto second = Upload(file);
  ASSERT_TRUE(second.ok()) << second.message();
  EXPECT_TRUE(fixtures::ReadFile(server_.ObjectPath(kKey)) == content) << "stored bytes differ";
  // Parts 1 and 2 were not sent again; 3 twice (the failure and the retry).
  EXPECT_THAT(server_.PartSends(), ::testing::ElementsAre(::testing::Pair(1, 1), ::testing::Pair(2, 1),
                                                          ::testing::Pair(3, 2), ::testing::Pair(4, 1),
                                                          ::testing::Pair(5, 1)));
  EXPECT_EQ(Records(), 0u);
}

TEST_F(QiniuTest, FailuresAreClearAndSendNothing) {
  StartServer();
  const std::string good = Local("data");
  struct Case {
    std::string name, ak, sk, bucket, file, want;
  };
  // Each case spoils one argument of an otherwise working call. The wanted text is only a part of
  // the message, which must also name the bucket that was asked for.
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
    EXPECT_THAT(st.message(), HasSubstr("qiniu bucket " + c.bucket)) << c.name;
    EXPECT_THAT(st.message(), HasSubstr(c.want)) << c.name;
  }
  // The counters cover the whole life of the emulator, so one check after the loop speaks for all
  // the cases.
  EXPECT_THAT(server_.PartSends(), ::testing::IsEmpty());
  EXPECT_FALSE(fs::exists(server_.ObjectPath(kKey)));
}

TEST_F(QiniuTest, NoProgressRecordsNoUpload) {
  StartServer();
  const std::string good = Local("data");
  setenv("TMPDIR", good.c_str(), 1);  // a file, so the record folder cannot be made
  ::testing::internal::CaptureStdout();
  auto st = Upload(good);
  ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(st.message(), HasSubstr("progress records"));
  // Starting an upload is a POST too, so its absence shows that the record folder is tried before
  // the upload begins.
  EXPECT_THAT(server_.Log(), ::testing::Not(HasSubstr("POST"))) << "nothing may be sent";
}

TEST_F(QiniuTest, UntrustedServerIsRefused) {
  StartServer();
  // Only the CA file is cleared. The hosts stay, so the client still reaches the emulator and the
  // certificate is the one thing left to fail on.
  setting::Setting s = app::GetSetting();
  s.TrustedCAFile.clear();
  app::SetSetting(s);
  ::testing::internal::CaptureStdout();
  auto st = Upload(Local("data"));
  ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(st.message(), HasSubstr("certificate"));
  EXPECT_THAT(TestQiNiuConnct(QiniuServer::kAccessKey, QiniuServer::kSecretKey, QiniuServer::kBucket).message(),
              HasSubstr("certificate"));
}

TEST_F(QiniuTest, ConnectionTestMapsTheServiceErrors) {
  StartServer();
  struct Case {
    std::string name, ak, sk, bucket, want;
  };
  // Messages are compared whole here, not by substring, and success is expected to carry an empty
  // one.
  const std::vector<Case> cases = {
      {"all good", QiniuServer::kAccessKey, QiniuServer::kSecretKey, QiniuServer::kBucket, ""},
      {"wrong secret key", QiniuServer::kAccessKey, "wrong", QiniuServer::kBucket, "secretkey错误"},
      {"unknown bucket", QiniuServer::kAccessKey, QiniuServer::kSecretKey, "nosuch", "空间名错误"},
      {"unknown access key", "nobody", QiniuServer::kSecretKey, QiniuServer::kBucket, "accesskey没有找到"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TestQiNiuConnct(c.ak, c.sk, c.bucket).message(), c.want) << c.name;
  }
  // With the emulator stopped the region query cannot connect. Only the prefix is checked, because
  // the rest is the transport's own wording.
  server_.Stop();
  auto down = TestQiNiuConnct(QiniuServer::kAccessKey, QiniuServer::kSecretKey, QiniuServer::kBucket);
  EXPECT_THAT(down.message(), HasSubstr("qiniu bucket backups: region query: "));
}

}  // namespace
}  // namespace cloudstore
