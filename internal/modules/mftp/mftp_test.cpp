/*
 * Runs the FTP upload and the FTP connection test against a real vsftpd on the loopback address.
 * StartServer launches it in plain, implicit TLS or explicit TLS mode and fills ftp_ with a
 * destination that works; a test then alters the fields it cares about before calling the code.
 * Results are judged by the returned status, the files below the server's root and the server's
 * log. Parameterized tests repeat the main paths in all three modes.
 */
#include "internal/modules/mftp/mftp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/modules/app/app.h"
#include "tests/ftp_server.h"

namespace mftp {
namespace {

namespace fs = std::filesystem;
using fixtures::FtpMode;
using fixtures::FtpServer;
using ::testing::HasSubstr;

const std::string kRemote = "MORVIK-BAKTandri/2025/03/05/MYSQL/prod/nightly/sales";
const std::string kName = "sales_full_20250305010203.045.sql";

class FtpTest : public ::testing::Test {
 protected:
  void StartServer(FtpMode mode, bool trust_ca = true) {
    const std::string err = server_.Start(mode);
    ASSERT_EQ(err, "") << "vsftpd must start for this test";
    setting::Setting s;
    // The CA file is set only for a TLS mode with trust wanted; otherwise the setting stays at its
    // default, which is how the untrusted case is produced.
    if (trust_ca && mode != FtpMode::kPlain) s.TrustedCAFile = server_.ca_file();
    app::SetSetting(s);
    ftp_.IpAddress = "127.0.0.1";
    ftp_.Port = server_.port();
    ftp_.Path = "/backup";
    ftp_.FtpUser = FtpServer::kUser;
    ftp_.FtpPass = FtpServer::kPassword;
    ftp_.ConnectType = mode == FtpMode::kPlain         ? models::FtpPlain
                       : mode == FtpMode::kImplicitTls ? models::FtpImplicitTLS
                                                       : models::FtpExplicitTLS;
  }
  // The setting is process-wide and would otherwise carry this server's CA file into the next
  // test.
  void TearDown() override { app::SetSetting({}); }

  std::string Local(const std::string& content) {
    const std::string path = local_ / kName;
    fixtures::WriteFile(path, content);
    return path;
  }
  // Every file below the server's root, as "relative/path".
  std::vector<std::string> ServerFiles() {
    // The walk covers the whole root, so a leftover partial file or one in the wrong folder shows
    // up as well.
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(server_.root())) {
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), server_.root()).string());
    }
    return out;
  }

  FtpServer server_;
  fixtures::TempDir local_{"ftp-local"};
  models::Ftp ftp_;
};

class FtpModeTest : public FtpTest, public ::testing::WithParamInterface<FtpMode> {};

TEST_P(FtpModeTest, UploadCreatesEveryLevelStoresTheBytesAndReplaces) {
  StartServer(GetParam());
  // 3145745 bytes, which is no multiple of a power-of-two block, so a lost tail would show in the
  // comparison.
  const std::string content = fixtures::SampleBytes(3 * 1024 * 1024 + 17, 11);
  ASSERT_TRUE(FtpUPlaod(Local(content), kRemote, kName, ftp_).ok());
  const std::string stored = server_.root() + "/backup/" + kRemote + "/" + kName;
  EXPECT_TRUE(fixtures::ReadFile(stored) == content) << "stored bytes differ";
  EXPECT_THAT(ServerFiles(), ::testing::ElementsAre("backup/" + kRemote + "/" + kName)) << "no partial file left";

  // The replacement is much shorter than the first file, so overwriting in place without cutting
  // off the old tail would fail the comparison below.
  const std::string newer = fixtures::SampleBytes(1000, 12);
  auto st = FtpUPlaod(Local(newer), kRemote, kName, ftp_);
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_TRUE(fixtures::ReadFile(stored) == newer) << "stored bytes differ";
  EXPECT_EQ(ServerFiles().size(), 1u);
}

TEST_P(FtpModeTest, ConnectionTestStoresReadsAndRemovesItsFile) {
  StartServer(GetParam());
  // The folder is made beforehand because the connection test does not create it;
  // ConnectionTestFailures covers a folder that is absent.
  server_.MakeFolder("backup");
  auto st = TestFtpConnect(ftp_);
  EXPECT_TRUE(st.ok()) << st.message() << "\n" << server_.Log();
  EXPECT_THAT(ServerFiles(), ::testing::IsEmpty());
  // The log proves the round trip really happened.
  EXPECT_THAT(server_.Log(), HasSubstr("OK UPLOAD"));
  EXPECT_THAT(server_.Log(), HasSubstr("OK DOWNLOAD"));
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpModeTest,
                         ::testing::Values(FtpMode::kPlain, FtpMode::kImplicitTls, FtpMode::kExplicitTls),
                         [](const auto& info) {
                           // The returned text becomes the suffix of the test name, as in
                           // "Modes/FtpModeTest.<test>/Plain", and may hold only characters
                           // allowed in such names.
                           return std::string(info.param == FtpMode::kPlain         ? "Plain"
                                              : info.param == FtpMode::kImplicitTls ? "ImplicitTls"
                                                                                    : "ExplicitTls");
                         });

TEST_F(FtpTest, RelativeAndAbsolutePathsAreCleaned) {
  StartServer(FtpMode::kPlain);
  const std::string content = "relative";
  // "." vanishes and "x/.." cancels out, leaving backup/y; "a//b" becomes a/b. Together they give
  // /backup/y/a/b below the server's root, although the path has no leading slash.
  ftp_.Path = "backup/./x/../y/";
  ASSERT_TRUE(FtpUPlaod(Local(content), "a//b", kName, ftp_).ok());
  EXPECT_TRUE(fixtures::ReadFile(server_.root() + "/backup/y/a/b/" + kName) == content) << "stored bytes differ";
}

TEST_F(FtpTest, FailuresNameTheDestinationAndLeaveNoFile) {
  StartServer(FtpMode::kPlain);
  const std::string good = Local("data");
  // A regular file in the place of a folder makes "/blocker/sub" impossible to create. It also
  // stays on the server throughout, so the loop expects it as the sole file after each case.
  fixtures::WriteFile(server_.root() + "/blocker", "a file where a folder should be");
  ::chown((server_.root() + "/blocker").c_str(), 0, 0);
  struct Case {
    std::string name;
    models::Ftp ftp;
    std::string local, remote, file;
    std::string want;
  };
  // Copies the working destination and changes the copy, so each case has one fault and ftp_ stays
  // usable for the upload after the loop.
  auto with = [&](auto change) {
    models::Ftp f = ftp_;
    change(f);
    return f;
  };
  const std::string label = "FTP 127.0.0.1:" + std::to_string(server_.port());
  // FTP commands end at a line break, so the name "x\r\nDELE y" would smuggle in a second command
  // if it were sent. 530 is the server's reply to a refused login.
  const std::vector<Case> cases = {
      {"unknown connect type", with([](auto& f) { f.ConnectType = 4; }), good, kRemote, kName,
       "unknown connect type 4"},
      {"wrong password", with([](auto& f) { f.FtpPass = "wrong"; }), good, kRemote, kName, "530"},
      {"missing local file", ftp_, local_ / "missing.sql", kRemote, kName, "missing.sql: No such file or directory"},
      {"local path is a folder", ftp_, local_.path(), kRemote, kName, "not a regular file"},
      {"folder cannot be created", with([](auto& f) { f.Path = "/blocker"; }), good, "sub", kName, "store"},
      {"line break in a name", ftp_, good, kRemote, "x\r\nDELE y", "unusable remote name"},
      {"unreachable server", with([](auto& f) { f.Port = fixtures::FreePort(); }), good, kRemote, kName,
       "Could"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    auto st = FtpUPlaod(c.local, c.remote, c.file, c.ftp);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(st.ok()) << c.name;
    EXPECT_THAT(st.message(), HasSubstr("FTP 127.0.0.1:")) << c.name;
    // The wanted text ties each case to its own cause, so failing for another reason does not
    // pass.
    EXPECT_THAT(st.message(), HasSubstr(c.want)) << c.name;
    if (c.name == "wrong password") {
      EXPECT_THAT(out, HasSubstr("530")) << "the server's reply on standard output";
    }
    EXPECT_THAT(ServerFiles(), ::testing::ElementsAre("blocker")) << c.name;
  }
  // A failure does not spoil the next upload.
  EXPECT_TRUE(FtpUPlaod(good, kRemote, kName, ftp_).ok());
}

TEST_F(FtpTest, ExplicitTlsAgainstAServerWithoutTlsStopsBeforeTheLogin) {
  StartServer(FtpMode::kPlain);
  // The server still runs without TLS; only the client's expectation changes, so its request for
  // encryption is turned down.
  ftp_.ConnectType = models::FtpExplicitTLS;
  auto st = FtpUPlaod(Local("data"), kRemote, kName, ftp_);
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.message(), HasSubstr("(ftp explicit TLS)"));
  // USER comes before PASS in an FTP login, so a log without the USER command shows that the
  // password was not sent either.
  EXPECT_THAT(server_.Log(), ::testing::Not(HasSubstr("\"USER morvik\""))) << "the password must not travel in clear";
  EXPECT_FALSE(TestFtpConnect(ftp_).ok());
}

TEST_F(FtpTest, UntrustedCertificateIsRefused) {
  // The server presents the same kind of certificate as in the TLS tests, but the client is not
  // told about its CA.
  StartServer(FtpMode::kImplicitTls, /*trust_ca=*/false);
  auto st = FtpUPlaod(Local("data"), kRemote, kName, ftp_);
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.message(), HasSubstr("certificate"));
  auto tested = TestFtpConnect(ftp_);
  EXPECT_THAT(tested.message(), HasSubstr("certificate"));
  EXPECT_THAT(ServerFiles(), ::testing::IsEmpty());
}

TEST_F(FtpTest, ConnectionTestFailures) {
  StartServer(FtpMode::kExplicitTls);
  // The login succeeds here, so the failure belongs to the storing step and the message must name
  // that step.
  ftp_.Path = "/does-not-exist";
  auto st = TestFtpConnect(ftp_);
  EXPECT_THAT(st.message(), HasSubstr("store test file"));
  // A folder that exists again leaves the wrong password as the only fault.
  ftp_.Path = "/";
  ftp_.FtpPass = "wrong";
  ::testing::internal::CaptureStdout();
  st = TestFtpConnect(ftp_);
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("530"));
  EXPECT_THAT(st.message(), HasSubstr("login as \"morvik\" refused"));
}

}  // namespace
}  // namespace mftp
