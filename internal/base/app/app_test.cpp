/*
 * Checks version parsing, the version file, the engine lock and the start-up against real files in
 * temporary folders. Work that needs a second process, or would disturb the test process itself,
 * runs in a forked child: record locks do not conflict within one process, and a file-size limit
 * would also hit the later tests. InitEnvIn fills the globals of the app namespace, which the
 * getters then show.
 */
#include "internal/base/app/app.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/base/logger/logger.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// The process id keeps parallel test runs apart, and emptying the folder first removes what an
// earlier run with the same id left.
fs::path TempDir(const std::string& name) {
  const auto dir = fs::temp_directory_path() / ("app_" + std::to_string(::getpid()) + "_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(ToNumberVersion, Cases) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"2.2", 220}, {"v2.2", 220}, {"v1.5", 150}, {"1.5.1", 151}, {"2", 20}, {"10.1.1", 1011}};
  for (const auto& [text, want] : cases) {
    auto got = ToNumberVersion(text);
    ASSERT_TRUE(got.ok()) << text;
    EXPECT_EQ(*got, want) << text;
  }
  // Without its dot and with the padding zero this is "xy0", which is no number.
  EXPECT_FALSE(ToNumberVersion("x.y").ok());
}

TEST(VersionFile, ReadCases) {
  const auto dir = TempDir("version");
  struct Case {
    const char* content;
    bool ok;
    int want;
  };
  // An empty file is an error, while a missing one, checked below, reads as 0.
  const std::vector<Case> cases = {{" 210\n", true, 210}, {"220", true, 220}, {"abc", false, 0}, {"", false, 0}};
  for (const auto& c : cases) {
    std::ofstream((dir / ".version").string()) << c.content;
    auto got = ReadVersionFile((dir / ".version").string());
    EXPECT_EQ(got.ok(), c.ok) << c.content;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.content;
    }
  }
  auto missing = ReadVersionFile((dir / "none").string());
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, 0);
}

TEST(VersionFile, WriteHasNoLineEndAndMode0644) {
  const auto dir = TempDir("write");
  const auto path = (dir / ".version").string();
  ::umask(022);
  ASSERT_TRUE(WriteVersionFile(path, 220).ok());
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "220");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The umask set above takes no bit away from 0644, so this is the mode the writer asked for.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A write cut short (here by a file-size limit of 0 or 1 byte, as a full disk or a crash would)
// and a leftover of an earlier crashed write: the version file keeps its number every time.
TEST(VersionFile, InterruptedWriteKeepsTheOldNumber) {
  const auto dir = TempDir("interrupted");
  const auto path = (dir / ".version").string();
  // Limit 0 makes write fail outright; limit 1 lets one of the three bytes through, which tests
  // the short-write branch.
  for (const rlim_t limit : {rlim_t{0}, rlim_t{1}}) {
    std::ofstream(path) << "210";
    // The limit is set in a child because the parent still has files to write.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      // With SIGXFSZ ignored, going over the limit comes back as an error from write instead of
      // killing the child.
      const rlimit lim{limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &lim);
      _exit(WriteVersionFile(path, 220).ok() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 1) << limit;
    auto got = ReadVersionFile(path);
    ASSERT_TRUE(got.ok()) << limit << ": " << got.message();
    EXPECT_EQ(*got, 210) << limit;
  }
  // An empty leftover would make the exclusive open fail if the writer did not remove it.
  std::ofstream(path + ".tmp") << "";
  ASSERT_TRUE(WriteVersionFile(path, 220).ok());
  EXPECT_EQ(*ReadVersionFile(path), 220);
  // Only the version file is left: the temporary one was renamed, not copied.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
}

TEST(EngineLock, SecondHolderIsRefusedWithTheFirstHoldersPid) {
  const auto dir = TempDir("lock");
  const auto path = (dir / kEngineLockName).string();
  // The child reports through ready whether it got the lock, and then blocks on done, so the
  // parent looks while the lock is surely held.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    char b = LockExclusive(path).ok() ? '1' : '0';
    (void)!::write(ready[1], &b, 1);
    (void)!::read(done[0], &b, 1);  // holds the lock until the parent has looked
    _exit(0);
  }
  char b = 0;
  ASSERT_EQ(::read(ready[0], &b, 1), 1);
  ASSERT_EQ(b, '1');
  EXPECT_EQ(LockExclusive(path).message(), path + " is held by process " + std::to_string(holder));
  (void)!::write(done[1], "x", 1);
  // Waits for the child's end, since that is what releases its lock.
  ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
  // Released with its holder's end, and then ours.
  EXPECT_TRUE(LockExclusive(path).ok());
  std::ifstream in(path);
  std::string pid;
  in >> pid;
  EXPECT_EQ(pid, std::to_string(::getpid()));
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST(InitEnv, CreatesFoldersAndDerivesPaths) {
  const auto dir = TempDir("env");
  logger::SetRunMode("production");
  InitEnvIn(dir.string(), "2.2");
  EXPECT_EQ(VersionId(), 220);
  EXPECT_EQ(GetPaths().AppConfig, (dir / "conf" / "set.ini").string());
  EXPECT_EQ(GetPaths().VersionFile, (dir / "conf" / ".version").string());
  EXPECT_EQ(GetPaths().DumpDir, (dir / "dump" / "mysql").string());
  struct stat st;
  ASSERT_EQ(::stat((dir / "conf").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ASSERT_EQ(::stat((dir / "log").c_str(), &st), 0);
}

TEST(InitEnv, UncreatableFolderIsFatal) {
  const auto dir = TempDir("fatal");
  // With a plain file in the path, mkdir below it fails with ENOTDIR, which is not the tolerated
  // EEXIST.
  std::ofstream((dir / "conf").string()) << "a file where the folder should be";
  fs::create_directories(dir / "conf_parent_is_file");
  logger::SetRunMode("production");
  // The call runs in a child process, so its exit does not end the test program; the empty pattern
  // accepts any output.
  EXPECT_EXIT(InitEnvIn((dir / "conf" / "inner").string(), "2.2"), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace app
