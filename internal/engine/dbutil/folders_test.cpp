#include "internal/engine/dbutil/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/backup_store.h"

namespace dbutil {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The storage folder check the engine answers for the storage page: what it refuses and why, and
// what it creates (private levels, the probe gone again).
TEST(StoreFolderCheck, RefusesWhatNoBackupCouldUseAndMakesPrivateFolders) {
  auto store = testsupport::BackupStore::Create();
  ASSERT_TRUE(store.ok()) << store.message();
  const fs::path root = fs::path((*store)->dir()) / "top";
  std::ofstream((*store)->dir() + "/a-file") << "x";

  const struct {
    std::string folder;
    std::string answer_start;  // empty: usable
  } cases[] = {
      {"", "存储路径必须是以 / 开头的绝对路径："},
      {"backups/morvik", "存储路径必须是以 / 开头的绝对路径：backups/morvik"},
      {"./backups", "存储路径必须是以 / 开头的绝对路径：./backups"},
      {(*store)->dir() + "/a-file", "无法创建存储路径 " + (*store)->dir() + "/a-file："},
      {(*store)->dir() + "/a-file/below", "无法创建存储路径 " + (*store)->dir() + "/a-file/below："},
      {"/proc/morvik-store", "无法创建存储路径 /proc/morvik-store："},
      {(root / "one/two").string(), ""},
      {(root / "one/two").string(), ""},  // again: an existing folder is fine
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string answer = CheckStoreFolder(c.folder);
    if (c.answer_start.empty()) {
      EXPECT_EQ(answer, "");
    } else {
      EXPECT_TRUE(answer.starts_with(c.answer_start)) << answer;
    }
  }
  for (const fs::path& level : {root, root / "one", root / "one/two"}) EXPECT_EQ(ModeOf(level), 0700u) << level;
  EXPECT_TRUE(fs::is_empty(root / "one/two"));

  // A level that exists keeps the mode it has.
  fs::create_directories(root / "open");
  fs::permissions(root / "open", fs::perms(0755));
  ASSERT_TRUE(MakePrivateFolders((root / "open/inner").string()).ok());
  EXPECT_EQ(ModeOf(root / "open"), 0755u);
  EXPECT_EQ(ModeOf(root / "open/inner"), 0700u);
}

}  // namespace
}  // namespace dbutil
