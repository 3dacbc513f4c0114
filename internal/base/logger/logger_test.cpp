/*
 * Checks the logger by its real outputs: what lands in the log file, on standard output and on
 * standard error, and the status a fatal call exits with. The log-file tests pick a run mode, call
 * InitLogger, log, then read the file or the captured stream back. The mode has to come before
 * InitLogger, which sets up the outputs from it. That mode is shared by the whole process, so
 * tests that switch to development put production back at the end.
 */
#include "internal/base/logger/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace logger {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Runs each test in a fresh current directory, where "log/cron.log" lands.
class LoggerTest : public ::testing::Test {
 protected:
  // The pid and test name keep directories of parallel runs apart; remove_all clears what an
  // earlier process with the same pid may have left.
  void SetUp() override {
    old_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() / ("logger_" + std::to_string(::getpid()) + "_" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  // Leaves the directory before deleting it, so the process never sits in a removed one.
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  // A file that cannot be opened reads as empty text.
  std::string FileText() {
    std::ifstream in(dir_ / "log" / "cron.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::filesystem::path old_, dir_;
};

TEST_F(LoggerTest, ProductionWritesLevelCodesAndNoDebug) {
  SetRunMode("production");
  InitLogger();
  ::testing::internal::CaptureStdout();
  Debugf("hidden %d", 1);
  Info("应用准备退出");
  Error("添加任务到调度器失败#", utils::Status::Error("bad spec"));
  Warnf("w%s", "x");
  Errorf("e%d", 7);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  const std::string text = FileText();
  EXPECT_THAT(text, Not(HasSubstr("hidden")));
  const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2}/[0-9]{2}:[0-9]{2}:[0-9]{2}";
  // MatchesRegex must match the whole text, so this fixes the four lines, their order and the
  // absence of a fifth. List forms are bracketed and joined by a space; formatted calls such as
  // "w%s" with "x" give plain "wx".
  EXPECT_THAT(text, MatchesRegex(stamp + " \\[INF\\] \\[应用准备退出\\]\n" + stamp +
                                 " \\[ERR\\] \\[添加任务到调度器失败# bad spec\\]\n" + stamp + " \\[WRN\\] wx\n" + stamp +
                                 " \\[ERR\\] e7\n"));
}

TEST_F(LoggerTest, DevelopmentPrefixesCallerAndEchoesEveryLevel) {
  SetRunMode("development");
  InitLogger();
  ::testing::internal::CaptureStdout();
  // Must stay directly above the Infof call, since the + 1 names that very line.
  const int line = __LINE__ + 1;
  Infof("hello %s", "world");
  Debugf("dbg");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("#" + std::string(__FILE__) + "#"));
  EXPECT_THAT(out, HasSubstr("#" + std::to_string(line) + "行#hello world"));
  EXPECT_THAT(out, ContainsRegex("\\[DBG\\] #.*#dbg"));
  EXPECT_THAT(FileText(), Not(HasSubstr("dbg")));  // debug never reaches the file
  SetRunMode("production");
}

// A backup's printed lines and another thread's echoed log lines share standard output; a reader
// that drops the log lines must find every printed line whole.
TEST_F(LoggerTest, PrintedLinesNeverInterleaveWithLogLinesOfOtherThreads) {
  SetRunMode("development");
  InitLogger();
  const std::string printed(200, 'p');
  // Being constexpr, it can be read in the lambda without a capture.
  constexpr int kLines = 400;
  ::testing::internal::CaptureStdout();
  std::thread logging([] {
    for (int i = 0; i < kLines; ++i) Infof("log line %d with some length to widen the window", i);
  });
  for (int i = 0; i < kLines; ++i) Print(printed);
  logging.join();
  std::istringstream out(::testing::internal::GetCapturedStdout());
  int whole = 0;
  // A spliced line equals neither the 200 p's nor the anchored log pattern, so it fails here and
  // also leaves the count below 400.
  for (std::string line; std::getline(out, line);) {
    if (line == printed) {
      ++whole;
    } else {
      EXPECT_THAT(line, ContainsRegex("^[0-9/:-]+ \\[INF\\] #.*log line [0-9]+ with some length to widen the window$"));
    }
  }
  EXPECT_EQ(whole, kLines);
  SetRunMode("production");
}

// EXPECT_EXIT runs its statement in a child process; the parent survives and reads the line the
// child left in the file.
TEST_F(LoggerTest, FatalWritesLineThenExitsOne) {
  SetRunMode("production");
  InitLogger();
  // The reason also reaches standard error, where the service manager's journal takes it.
  EXPECT_EXIT(Fatalf("创建目录失败:%s", "denied"), ::testing::ExitedWithCode(1), "创建目录失败:denied");
  EXPECT_THAT(FileText(), HasSubstr("[CRT] 创建目录失败:denied\n"));
  EXPECT_EXIT(Fatal("x", 3), ::testing::ExitedWithCode(1), "\\[x 3\\]");
  EXPECT_THAT(FileText(), HasSubstr("[CRT] [x 3]\n"));
}

TEST_F(LoggerTest, StdErrFormat) {
  ::testing::internal::CaptureStderr();
  StdErr("读取应用配置失败boom");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} 读取应用配置失败boom\n"));
  EXPECT_EXIT(StdErrFatal("Listentcp error:x"), ::testing::ExitedWithCode(1), "Listentcp error:x");
}

// Starts from development so that only the environment variable can account for the change.
TEST(RunMode, ConsoleEnvironmentSwitch) {
  SetRunMode("development");
  ::setenv(kConsoleModeEnv, "production", 1);
  ConsoleModeFromEnv();
  EXPECT_FALSE(IsDevelopment());
  ::unsetenv(kConsoleModeEnv);
  SetRunMode("development");
}

}  // namespace
}  // namespace logger
