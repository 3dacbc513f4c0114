#include "kelvarconsole/sysserv/sysserv.h"

#include <gtest/gtest.h>

#include "tests/systemctl_standin.h"

namespace sysserv {
namespace {

using svchost::State;

struct ButtonCase {
  const char* name;
  ServiceView view;
  EngineButtons want;
};

// Arguments go in pairs, visible then enabled, for install and uninstall, followed by start
// enabled and stop enabled. Passing them by position keeps each table row on one line, so the
// order must match the assignments below.
EngineButtons Want(std::optional<bool> iv, std::optional<bool> ie, std::optional<bool> uv, std::optional<bool> ue,
                   std::optional<bool> se, std::optional<bool> te) {
  EngineButtons b;
  b.install_visible = iv;
  b.install_enabled = ie;
  b.uninstall_visible = uv;
  b.uninstall_enabled = ue;
  b.start_enabled = se;
  b.stop_enabled = te;
  return b;
}

// The home page's engine state from the service check and whether the control channel answers.
TEST(EngineStateTest, FromTheUnitAndTheChannel) {
  struct Case {
    const char* name;
    std::optional<ServiceView> view;
    bool answers;
    const char* text;
  };
  // The rows pair each unit state with the channel's answer where the answer matters. A running
  // unit reads the same with or without an answer, while a stopped one changes from 已停止 to 在服务之外运行
  // once the engine answers. std::nullopt is the console without rights.
  const Case cases[] = {
      {"unit running", ServiceView{true, false, State::kRunning}, true, "运行中"},
      {"unit running, channel not yet up", ServiceView{true, false, State::kRunning}, false, "运行中"},
      {"unit starting", ServiceView{true, false, State::kStartPending}, false, "正在启动"},
      {"unit stopping", ServiceView{true, false, State::kStopPending}, true, "正在停止"},
      {"unit stopped", ServiceView{true, false, State::kStopped}, false, "已停止"},
      {"no unit", ServiceView{false, false, State::kNotInstalled}, false, "未安装"},
      {"no unit, engine answers", ServiceView{false, false, State::kNotInstalled}, true, "在服务之外运行"},
      {"unit stopped, engine answers", ServiceView{true, false, State::kStopped}, true, "在服务之外运行"},
      {"unit state unknown", ServiceView{true, false, State::kUnknown}, false, "未知"},
      {"unit state unknown, engine answers", ServiceView{true, false, State::kUnknown}, true, "在服务之外运行"},
      {"no rights, engine answers", std::nullopt, true, "运行中"},
      {"no rights, no answer", std::nullopt, false, "未运行"},
  };
  for (const auto& c : cases) EXPECT_EQ(EngineStateText(StateOf(c.view, c.answers)), c.text) << c.name;
}

TEST(ButtonsForTest, FollowsTheServiceState) {
  // An expected keep means that the rule must leave the field empty, not set it to false.
  const std::nullopt_t keep = std::nullopt;
  const ButtonCase cases[] = {
      {"not installed", {false, false, State::kNotInstalled}, Want(true, true, false, keep, false, false)},
      {"stopped", {true, false, State::kStopped}, Want(false, keep, true, true, true, false)},
      {"stop pending", {true, false, State::kStopPending}, Want(false, keep, true, true, true, false)},
      {"running", {true, false, State::kRunning}, Want(false, keep, false, false, false, true)},
      {"start pending", {true, false, State::kStartPending}, Want(false, keep, false, false, false, true)},
      {"unknown state changes only install", {true, false, State::kUnknown}, Want(false, keep, keep, keep, keep, keep)},
      {"own command line keeps install", {true, true, State::kRunning}, Want(true, true, false, false, false, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EngineButtons got = ButtonsFor(c.view);
    // The optionals are compared whole, so an empty field and a field holding false are different
    // results. That is what tells a button left alone from one switched off.
    EXPECT_EQ(got.install_visible, c.want.install_visible);
    EXPECT_EQ(got.install_enabled, c.want.install_enabled);
    EXPECT_EQ(got.uninstall_visible, c.want.uninstall_visible);
    EXPECT_EQ(got.uninstall_enabled, c.want.uninstall_enabled);
    EXPECT_EQ(got.start_enabled, c.want.start_enabled);
    EXPECT_EQ(got.stop_enabled, c.want.stop_enabled);
  }
}

class ServiceControlTest : public ::testing::Test {
 protected:
  testsupport::SystemctlStandIn standin_{"sysserv"};
  // The folder name contains a space, so installing and finding the path in the command line are
  // tested with one.
  const std::string exe_ = "/opt/morvik dist/MorvikBakupengine_tandri";
  const std::string console_ = "/opt/morvik dist/kelvarconsole";
  // rights stands in for being root, so both cases run under any user.
  ServiceControl Control(bool rights = true) { return ServiceControl(standin_.UnitDir(), rights); }
  utils::Status Install(const ServiceControl& c) {
    return c.InstallService(exe_, kServiceName, kDisplayName, kDisplayName, "");
  }
};

TEST_F(ServiceControlTest, LifecycleSeenByTheCheck) {
  const ServiceControl c = Control();
  // A missing unit is a successful check that reports not installed, not an error.
  auto view = c.Check(kServiceName, console_);
  ASSERT_TRUE(view.ok());
  EXPECT_FALSE(view->installed);

  ASSERT_TRUE(Install(c).ok());
  view = c.Check(kServiceName, console_);
  // The view is dereferenced next, so a failed check has to end the test here.
  ASSERT_TRUE(view.ok());
  EXPECT_TRUE(view->installed);
  // Engine and console share a folder but differ in file name, so the console's path is not found
  // in the unit.
  EXPECT_FALSE(view->own_command_line);
  EXPECT_EQ(view->state, State::kStopped);
  // The engine's path is in the unit, so a console that is the engine's path sees its own line.
  EXPECT_TRUE(c.Check(kServiceName, exe_)->own_command_line);

  ASSERT_TRUE(c.StartService(kServiceName).ok());
  EXPECT_EQ(c.Check(kServiceName, console_)->state, State::kRunning);
  ASSERT_TRUE(c.StopService(kServiceName).ok());
  EXPECT_EQ(c.Check(kServiceName, console_)->state, State::kStopped);
  ASSERT_TRUE(c.UninstallService(kServiceName).ok());
  EXPECT_FALSE(c.Check(kServiceName, console_)->installed);
}

TEST_F(ServiceControlTest, RefusalsKeepTheirMessages) {
  const ServiceControl c = Control();
  EXPECT_EQ(c.UninstallService(kServiceName).message(), "service MorvikBAkEngine_Tandri is not installed");
  ASSERT_TRUE(Install(c).ok());
  // Forgets the calls of the first install, so that the empty list below speaks for the second
  // alone: an existing unit is refused before systemctl is called.
  standin_.ClearCalls();
  EXPECT_EQ(Install(c).message(), "service MorvikBAkEngine_Tandri already exists");
  EXPECT_EQ(standin_.Calls(), "");
}

TEST_F(ServiceControlTest, WithoutRightsNothingRuns) {
  const ServiceControl c = Control(false);
  EXPECT_EQ(Install(c).message(), kNoRightsText);
  EXPECT_EQ(c.StartService(kServiceName).message(), kNoRightsText);
  EXPECT_EQ(c.StopService(kServiceName).message(), kNoRightsText);
  EXPECT_EQ(c.UninstallService(kServiceName).message(), kNoRightsText);
  EXPECT_FALSE(c.Check(kServiceName, console_).ok());
  // Covers all five attempts above: had one of them passed the rights check and called systemctl,
  // the list would not be empty.
  EXPECT_EQ(standin_.Calls(), "");
}

}  // namespace
}  // namespace sysserv
