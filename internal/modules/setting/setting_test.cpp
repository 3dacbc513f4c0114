/*
 * Checks the settings reader against small INI files written to the temporary directory. The Parse
 * tests cover defaults, ignored keys, boolean words and malformed input; the last test calls
 * CheckTLSFiles directly and then runs Read in a child process, because Read ends the process when
 * a TLS file is missing.
 */
#include "internal/modules/setting/setting.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/modules/logger/logger.h"

namespace setting {
namespace {

std::string WriteIni(const std::string& text) {
  // The process id keeps parallel runs apart and the counter keeps files within one run apart.
  static int n = 0;
  const auto path = std::filesystem::temp_directory_path() /
                    ("set_" + std::to_string(::getpid()) + "_" + std::to_string(n++) + ".ini");
  // The temporary stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before Parse opens it.
  std::ofstream(path) << text;
  return path.string();
}

TEST(SettingParse, Cases) {
  struct Case {
    std::string name, ini;
    Setting want;
  };
  // An untouched Setting serves as the expected result, so the initial values in the struct must
  // agree with the fallbacks that Parse passes.
  Setting defaults;
  Setting full;
  full.AllowIps = "10.0.0.1,192.168.0.0/16";
  full.ServerIP = "0.0.0.0";
  full.Port = "9000";
  full.IsOpenPort = false;
  full.InitialAdminPassword = "s3cret";
  // Equal to the defaults: "maybe" is no boolean word, so isopenport must stay as it was.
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
    // Starts at the opposite of the expected value, so the check also proves that ParseBool wrote
    // to it.
    bool v = false;
    EXPECT_TRUE(ParseBool(w, &v) && v) << w;
  }
  for (const char* w : {"0", "f", "F", "FALSE", "false", "False", "NO", "no", "No", "n", "OFF", "off", "Off"}) {
    bool v = true;
    EXPECT_TRUE(ParseBool(w, &v) && !v) << w;
  }
  bool v = true;
  // Matching is by listed spelling, not by ignoring case: "y" is accepted but "Y" is not.
  EXPECT_FALSE(ParseBool("Y", &v));
  EXPECT_FALSE(ParseBool("tRUE", &v));
}

TEST(SettingParse, TransferKeys) {
  auto defaults = Parse(WriteIni("[default]\n"));
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->TrustedCAFile, "");
  // The hosts are spelled out instead of using the constants, so a changed constant fails here.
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

TEST(SettingParse, MissingOrMalformedFileIsAnError) {
  EXPECT_FALSE(Parse("/nonexistent/set.ini").ok());
  EXPECT_FALSE(Parse(WriteIni("[server\nthis is not ini\n")).ok());
}

TEST(SettingRead, TlsFilesCheckedInOrderAndFatal) {
  // The content is no certificate; CheckTLSFiles only needs the path to exist.
  const std::string existing = WriteIni("x");
  Setting s;
  s.EnableTLS = true;
  s.CAFile = existing;
  s.CertFile = existing;
  s.KeyFile = "/nonexistent/client.key";
  EXPECT_EQ(CheckTLSFiles(s).message(), "failed to read client key file: /nonexistent/client.key");
  // Now both the CA file and the key are missing, and the CA must be the one reported.
  s.CAFile = "/nonexistent/ca.pem";
  EXPECT_EQ(CheckTLSFiles(s).message(), "failed to read ca cert file: /nonexistent/ca.pem");
  // The CA path is still missing, but with TLS off no path is looked at.
  s.EnableTLS = false;
  EXPECT_TRUE(CheckTLSFiles(s).ok());

  const std::string ini = WriteIni("[default]\nenable_tls=true\nca_file=" + existing + "\ncert_file=" + existing +
                                   "\nkey_file=/nonexistent/k.pem\n");
  logger::SetRunMode("production");
  // The block runs in a child process, so the fatal exit leaves the test run alive; only the exit
  // code 1 is checked.
  EXPECT_EXIT(
      {
        logger::InitLogger();
        (void)Read(ini);
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace setting
