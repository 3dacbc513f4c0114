/*
 * Each parse case writes a short INI text to a temp file, runs it through the real Parse and
 * compares fields of the resulting Setting, so file reading, line parsing and key fallback are
 * exercised together. The TLS checks are tried first directly through CheckTLSFiles, whose error
 * can be inspected, and then through Read, which ends the process on failure and so needs a death
 * test. Expected values are mostly literals, so a changed default shows up here.
 */
#include "internal/base/setting/setting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/base/logger/logger.h"

namespace setting {
namespace {

using ::testing::HasSubstr;

// The process id keeps test processes running at the same time apart, and the counter keeps calls
// within one process apart: set_4242_0.ini, then set_4242_1.ini.
std::string WriteIni(const std::string& text) {
  static int n = 0;
  const auto path = std::filesystem::temp_directory_path() /
                    ("set_" + std::to_string(::getpid()) + "_" + std::to_string(n++) + ".ini");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before its path is handed to Parse.
  std::ofstream(path) << text;
  return path.string();
}

TEST(SettingParse, Cases) {
  struct Case {
    std::string name, ini;
    Setting want;
  };
  Setting defaults;
  Setting full;
  full.AllowIps = "10.0.0.1,192.168.0.0/16";
  full.ServerIP = "0.0.0.0";
  full.Port = "9000";
  full.IsOpenPort = false;
  full.InitialAdminPassword = "s3cret";
  // "maybe" is in neither word list, so Bool returns its fallback, true for isopenport.
  Setting listener_on = defaults;
  const std::vector<Case> cases = {
      {"keys before any section are ignored", "allow_ips=1.2.3.4\nport=1\n[server]\n", defaults},
      {"section names are case-sensitive", "[Default]\nallow_ips=1.2.3.4\n[SERVER]\nport=1\n", defaults},
      {"every key", "[default]\nallow_ips=10.0.0.1,192.168.0.0/16\ninitial_admin_password=s3cret\n"
                    "db.engine=mysql\nconcurrency.queue=500\n[server]\nip=0.0.0.0\nport=9000\nisopenport=no\n",
       full},
      {"unknown boolean word keeps the default", "[server]\nisopenport=maybe\n", listener_on},
      {"empty values take defaults", "[server]\nip=\nport=\n", defaults},
  };
  for (const auto& c : cases) {
    auto got = Parse(WriteIni(c.ini));
    // ASSERT leaves the test function on failure, so a failed result is never dereferenced below;
    // the remaining rows are then not run.
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.message();
    EXPECT_EQ(got->AllowIps, c.want.AllowIps) << c.name;
    EXPECT_EQ(got->ServerIP, c.want.ServerIP) << c.name;
    EXPECT_EQ(got->Port, c.want.Port) << c.name;
    EXPECT_EQ(got->IsOpenPort, c.want.IsOpenPort) << c.name;
    EXPECT_EQ(got->InitialAdminPassword, c.want.InitialAdminPassword) << c.name;
  }
}

TEST(SettingParse, BooleanWords) {
  for (const char* w : {"1", "t", "T", "TRUE", "true", "True", "YES", "yes", "Yes", "y", "ON", "on", "On"}) {
    // Starts at the opposite of the expected value, so a ParseBool that returned true without
    // storing anything would fail.
    bool v = false;
    EXPECT_TRUE(ParseBool(w, &v) && v) << w;
  }
  for (const char* w : {"0", "f", "F", "FALSE", "false", "False", "NO", "no", "No", "n", "OFF", "off", "Off"}) {
    bool v = true;
    EXPECT_TRUE(ParseBool(w, &v) && !v) << w;
  }
  bool v = true;
  // Words are compared exactly, without case folding: "y" is listed, "Y" is not.
  EXPECT_FALSE(ParseBool("Y", &v));
  EXPECT_FALSE(ParseBool("tRUE", &v));
}

TEST(SettingParse, TransferKeys) {
  auto defaults = Parse(WriteIni("[default]\n"));
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->TrustedCAFile, "");
  EXPECT_EQ(defaults->QiniuUcHost, "https://uc.qiniuapi.com");
  EXPECT_EQ(defaults->QiniuUpHost, "https://upload.qiniup.com");
  EXPECT_EQ(defaults->QiniuRsfHost, "https://rsf.qiniuapi.com");
  auto set = Parse(WriteIni("[default]\ntrusted_ca_file=/etc/morvik/ca.pem\nqiniu_uc_host=https://uc.example\n"
                            "qiniu_up_host=https://up.example\nqiniu_rsf_host=https://rsf.example\n"));
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->TrustedCAFile, "/etc/morvik/ca.pem");
  EXPECT_EQ(set->QiniuUcHost, "https://uc.example");
  EXPECT_EQ(set->QiniuUpHost, "https://up.example");
  EXPECT_EQ(set->QiniuRsfHost, "https://rsf.example");
}

TEST(SettingParse, ConsoleHomePageKeys) {
  auto defaults = Parse(WriteIni("[default]\n"));
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->HomePage, "qrc:/home/index.html");
  EXPECT_EQ(defaults->DownloadLink, "");
  auto set = Parse(WriteIni("[default]\nhome_page=https://www.example.com/morvik\ndownload_link=example.com/download\n"));
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->HomePage, "https://www.example.com/morvik");
  EXPECT_EQ(set->DownloadLink, "example.com/download");
}

TEST(SettingParse, MaxRunningJobs) {
  // Int accepts a number only if it uses up the whole value: "12x" stops at the "x" and gives 0,
  // not 12. Negative numbers pass through unclamped.
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"", 0}, {"max_running_jobs=40\n", 40}, {"max_running_jobs=\n", 0}, {"max_running_jobs=many\n", 0},
      {"max_running_jobs=12x\n", 0}, {"max_running_jobs=-1\n", -1}, {"max_running_jobs=2147483647\n", 2147483647},
  };
  for (const auto& [line, want] : cases) {
    auto got = Parse(WriteIni("[default]\n" + line));
    ASSERT_TRUE(got.ok()) << line;
    EXPECT_EQ(got->MaxRunningJobs, want) << line;
  }
}

TEST(SettingParse, MissingOrMalformedFileIsAnError) {
  EXPECT_FALSE(Parse("/nonexistent/set.ini").ok());
  EXPECT_FALSE(Parse(WriteIni("[server\nthis is not ini\n")).ok());
  // 2 MiB against a limit of 1 MiB. As a line starting with ";" it would parse as a comment, so
  // only the size check, which runs before ParseIni, can refuse it.
  EXPECT_THAT(Parse(WriteIni("[default]\n" + std::string(2 << 20, ';'))).message(), HasSubstr("larger than"));
}

// The INI dialect that existing set.ini files are written in.
TEST(SettingParse, Dialect) {
  struct Case {
    std::string name, ini;
    std::string allow_ips, port;  // "!" : the file is refused
  };
  const std::vector<Case> cases = {
      {"byte order mark, blanks and CRLF", "\xEF\xBB\xBF[server]\r\n port = 99 \r\n", "", "99"},
      {"colon separates too, first separator wins", "[default]\nallow_ips : a=b\n", "a=b", kDefaultPort},
      {"comment after a blank", "[default]\nallow_ips=1.2.3.4 ; office\n[server]\nport=7;8\n", "1.2.3.4", "7;8"},
      {"indented line continues the previous name", "[default]\nallow_ips=1.1.1.1\n  2.2.2.2 ;x\n", "2.2.2.2 ;x",
       kDefaultPort},
      {"comment lines", "; a\n# b\n[default]\n ;c\nallow_ips=\n", "", kDefaultPort},
      {"section name up to the bracket", "[server] trailing\nport=5\n", "", "5"},
      {"blanks inside the brackets count", "[ server ]\nport=5\n", "", kDefaultPort},
      {"line without separator", "[default]\nallow_ips\n", "!", "!"},
      {"section without bracket", "[default\nallow_ips=1\n", "!", "!"},
  };
  for (const auto& c : cases) {
    auto got = Parse(WriteIni(c.ini));
    if (c.port == "!") {
      EXPECT_FALSE(got.ok()) << c.name;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.message();
    EXPECT_EQ(got->AllowIps, c.allow_ips) << c.name;
    EXPECT_EQ(got->Port, c.port) << c.name;
  }
}

// An allow list of hundreds of networks or a certificate in a deep folder makes long lines.
TEST(SettingParse, LongLines) {
  std::string allow;
  // The list passes 256 entries before reaching 4096 bytes, so the modulo keeps the third octet
  // valid and early networks repeat.
  for (int i = 0; allow.size() < 4096; ++i) allow += (allow.empty() ? "" : ",") + ("10.1." + std::to_string(i % 256) + ".0/24");
  const std::string deep = "/srv/" + std::string(4000, 'd') + "/ca.pem";
  auto got = Parse(WriteIni("[default]\nallow_ips=" + allow + "\nca_file=" + deep + "\n[server]\nport=4321\n"));
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(got->AllowIps, allow);
  EXPECT_EQ(got->CAFile, deep);
  EXPECT_EQ(got->Port, "4321");
  // 200 KiB takes several of Parse's 16 KiB reads yet stays under its 1 MiB limit.
  const std::string huge(200 * 1024, 'x');
  got = Parse(WriteIni("[default]\nca_file=" + huge + "\n"));
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(got->CAFile, huge);
}

TEST(SettingRead, TlsFilesCheckedInOrderAndFatal) {
  const std::string existing = WriteIni("x");
  Setting s;
  s.EnableTLS = true;
  s.CAFile = existing;
  s.CertFile = existing;
  s.KeyFile = "/nonexistent/client.key";
  EXPECT_EQ(CheckTLSFiles(s).message(), "failed to read client key file: /nonexistent/client.key");
  // The CA and key files are now both missing; the CA error proves the order of the checks.
  s.CAFile = "/nonexistent/ca.pem";
  EXPECT_EQ(CheckTLSFiles(s).message(), "failed to read ca cert file: /nonexistent/ca.pem");
  s.EnableTLS = false;
  EXPECT_TRUE(CheckTLSFiles(s).ok());

  const std::string ini = WriteIni("[default]\nenable_tls=true\nca_file=" + existing + "\ncert_file=" + existing +
                                   "\nkey_file=/nonexistent/k.pem\n");
  logger::SetRunMode("production");
  // The block runs in a child process, so the exit in Read does not end the test run.
  EXPECT_EXIT(
      {
        logger::InitLogger();
        (void)Read(ini);
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace setting
