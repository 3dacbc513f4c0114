#include "internal/base/svchost/svchost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/systemctl_standin.h"
#include "tests/unit_verify.h"

namespace svchost {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The systemctl stand-in first on PATH, with a private state folder and unit folder.
class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name holds a blank on purpose, so the tests see that ExecStart is quoted while
    // WorkingDirectory is written bare.
    cfg_.Executable = "/opt/morvik dist/MorvikBakupengine_tandri";
    cfg_.WorkingDirectory = "/opt/morvik dist";
  }
  std::string Calls() { return systemctl_.Calls(); }
  void Touch(const std::string& name) { systemctl_.Put(name); }

  testsupport::SystemctlStandIn systemctl_{std::string("svchost_") +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  const fs::path& root_ = systemctl_.Root();
  ServiceConfig cfg_;
  ServiceManager Manager() { return ServiceManager(systemctl_.UnitDir()); }
};

TEST_F(ServiceManagerTest, InstallWritesUnitAndEnables) {
  const ServiceManager m = Manager();
  EXPECT_EQ(m.Query(kServiceName), State::kNotInstalled);
  ASSERT_TRUE(m.Install(cfg_).ok());
  std::ifstream in(m.UnitPath(kServiceName));
  std::stringstream unit;
  unit << in.rdbuf();
  EXPECT_THAT(unit.str(), HasSubstr("ExecStart=\"/opt/morvik dist/MorvikBakupengine_tandri\"\n"));
  EXPECT_THAT(unit.str(), HasSubstr("WorkingDirectory=/opt/morvik dist\n"));
  EXPECT_THAT(unit.str(), HasSubstr("SyslogIdentifier=MorvikBAkEngine_Tandri\n"));
  EXPECT_THAT(unit.str(), HasSubstr("WantedBy=multi-user.target\n"));
  EXPECT_THAT(unit.str(), HasSubstr(std::string("Description=") + kDisplayName));
  // The exact text fixes the order, reload first and then enable, and shows that the Query before
  // the installation adds no line.
  EXPECT_EQ(Calls(), "daemon-reload\nenable MorvikBAkEngine_Tandri.service\n");
  EXPECT_EQ(m.CommandLine(kServiceName), "\"/opt/morvik dist/MorvikBakupengine_tandri\"");
  EXPECT_EQ(m.Query(kServiceName), State::kStopped);
}

TEST_F(ServiceManagerTest, InstallTwiceFailsAndChangesNothing) {
  const ServiceManager m = Manager();
  ASSERT_TRUE(m.Install(cfg_).ok());
  // Taken after the first install, so the comparison below proves that the refused second one ran
  // no further systemctl command.
  const std::string before = Calls();
  EXPECT_EQ(m.Install(cfg_).message(), "service MorvikBAkEngine_Tandri already exists");
  EXPECT_EQ(Calls(), before);
}

TEST_F(ServiceManagerTest, FailedEnableLeavesNoUnit) {
  const ServiceManager m = Manager();
  Touch("fail-enable");
  const auto st = m.Install(cfg_);
  EXPECT_THAT(st.message(), HasSubstr("simulated failure"));
  EXPECT_FALSE(fs::exists(m.UnitPath(kServiceName)));
}

TEST_F(ServiceManagerTest, StartStopUninstall) {
  const ServiceManager m = Manager();
  EXPECT_EQ(m.Uninstall(kServiceName).message(), "service MorvikBAkEngine_Tandri is not installed");
  EXPECT_EQ(m.Start(kServiceName).message(), "service MorvikBAkEngine_Tandri is not installed");
  ASSERT_TRUE(m.Install(cfg_).ok());
  ASSERT_TRUE(m.Start(kServiceName).ok());
  EXPECT_EQ(m.Query(kServiceName), State::kRunning);
  ASSERT_TRUE(m.Stop(kServiceName, std::chrono::milliseconds(500)).ok());
  EXPECT_EQ(m.Query(kServiceName), State::kStopped);
  ASSERT_TRUE(m.Uninstall(kServiceName).ok());
  EXPECT_FALSE(fs::exists(m.UnitPath(kServiceName)));
  // The two lines must be adjacent: disable comes first, and the reload follows it directly.
  EXPECT_THAT(Calls(), HasSubstr("disable MorvikBAkEngine_Tandri.service\ndaemon-reload\n"));
}

TEST_F(ServiceManagerTest, StopThatNeverFinishesTimesOut) {
  const ServiceManager m = Manager();
  ASSERT_TRUE(m.Install(cfg_).ok());
  ASSERT_TRUE(m.Start(kServiceName).ok());
  // Set only after Start has succeeded, so that the stop is the step that hangs. Stop then has to
  // give up after its 200 ms limit with an error instead of waiting on.
  Touch("stuck");
  const auto st = m.Stop(kServiceName, std::chrono::milliseconds(200));
  EXPECT_EQ(st.message(), "timeout waiting for service MorvikBAkEngine_Tandri to stop");
}

TEST(UnitText, QuotesSpecialCharacters) {
  // The input a"b\c%d$e becomes "a\"b\\c%%d$$e": quote and backslash gain a backslash, while
  // percent and dollar are doubled because systemd would otherwise expand them.
  EXPECT_EQ(QuoteArg("a\"b\\c%d$e"), "\"a\\\"b\\\\c%%d$$e\"");
}

// Every unit that Install writes goes through systemd's own check, for program folders whose
// names need systemd's quoting and escaping; folders that systemd cannot name are refused.
TEST_F(ServiceManagerTest, UnitsPassSystemdVerify) {
  const std::vector<std::string> accepted = {"plain", "with blank", "per%cent", "dollar$HOME", "semi;colon",
                                             "hash#mark", "equals=sign", "中文 目录", " leading blank"};
  std::vector<std::string> units;
  for (size_t i = 0; i < accepted.size(); ++i) {
    const fs::path dir = root_ / "programs" / accepted[i];
    fs::create_directories(dir);
    // A real program is copied in because systemd's check also wants the command in ExecStart to
    // exist and be executable.
    fs::copy_file("/bin/true", dir / "MorvikBakupengine_tandri");
    ServiceConfig cfg;
    // Each unit needs its own name, since Install refuses one that already exists.
    cfg.Name = "morvik-verify-" + std::to_string(i);
    cfg.Executable = (dir / "MorvikBakupengine_tandri").string();
    cfg.WorkingDirectory = dir.string();
    // Arguments (the console passes one) may hold what a command path may not.
    cfg.ExtraArgument = accepted[i] + " \"q\" back\\slash";
    const ServiceManager m = Manager();
    ASSERT_TRUE(m.Install(cfg).ok()) << accepted[i];
    units.push_back(m.UnitPath(cfg.Name));
  }
  const testsupport::VerifyResult r = testsupport::VerifyUnits(units);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // Systemd can print a warning and still exit with 0, so the output must be empty too.
  EXPECT_EQ(r.output, "");

  std::ifstream in(units[0]);
  std::stringstream unit;
  unit << in.rdbuf();
  for (const char* line : {"PrivateTmp=yes\n", "NoNewPrivileges=yes\n", "UMask=0077\n", "Restart=on-failure\n",
                           "RestartSec=", "StartLimitBurst=", "StartLimitIntervalSec=", "KillMode=control-group\n"})
    EXPECT_THAT(unit.str(), HasSubstr(line));

  // None of these folders is created; Install must refuse them with its own message and leave no
  // unit file behind. The config keeps its default name, which is why the file is looked for under
  // kServiceName.
  for (const char* bad : {"quote\"d", "apos'trophe", "back\\slash", "tab\there", "new\nline", "trailing "}) {
    ServiceConfig cfg;
    cfg.WorkingDirectory = (root_ / "programs" / bad).string();
    cfg.Executable = cfg.WorkingDirectory + "/MorvikBakupengine_tandri";
    const ServiceManager m = Manager();
    EXPECT_THAT(m.Install(cfg).message(), HasSubstr("systemd cannot start a program from")) << bad;
    EXPECT_FALSE(fs::exists(m.UnitPath(kServiceName))) << bad;
  }
}

}  // namespace
}  // namespace svchost
