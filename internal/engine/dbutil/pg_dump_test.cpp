/*
 * Checks the two parts of the PostgreSQL client setup that need no server: choosing a tool folder
 * and handling the password file. Both tests work in temporary folders on the real file system.
 */
#include "internal/engine/dbutil/pg_dump.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/ftp_support.h"
#include "tests/temp_dir.h"

namespace dbutil {
namespace {

namespace fs = std::filesystem;

TEST(PgClientFolder, TheNewestClientWhenItCanReadTheServer) {
  struct Case {
    std::vector<std::string> installed;  // folders below the root; "-" after a name: without pg_dump
    int server_version;
    std::string picked;  // empty: none fits
    // In the third row 90624 is a server before 10, which needs major version 0, so 15 fits and
    // the folders "9.6" and "latest" are ignored. In the second, 17 has no pg_dump and 15 is
    // picked.
    std::string error;
  } cases[] = {
      {{"14", "15", "16"}, 150018, "16", ""},
      {{"15", "17-"}, 150018, "15", ""},
      {{"15", "9.6", "latest"}, 90624, "15", ""},
      {{"14", "13"}, 150018, "", "runs version 15.18, newer than every installed pg_dump (newest found: 14 under "},
      {{}, 150018, "", "(newest found: none under "},
  };
  for (const Case& c : cases) {
    testsupport::TempDir root;
    for (std::string name : c.installed) {
      const bool without = name.ends_with("-");
      // The marker is cut off before the folder is made, so "17-" creates 17/bin without the tool.
      if (without) name.pop_back();
      fs::create_directories(root / (name + "/bin"));
      // An empty file is enough, because PgClientFolder looks for a regular file and does not run
      // it.
      if (!without) testsupport::WriteFile(root / (name + "/bin/pg_dump"), "");
    }
    auto picked = PgClientFolder(root.path(), c.server_version, c.server_version == 90624 ? "9.6.24" : "15.18");
    if (c.picked.empty()) {
      EXPECT_EQ(picked.kind(), utils::ErrorKind::kNotFound);
      EXPECT_NE(picked.message().find(c.error), std::string::npos) << picked.message();
    } else {
      ASSERT_TRUE(picked.ok()) << picked.message();
      EXPECT_EQ(*picked, root / (c.picked + "/bin"));
    }
  }
}

TEST(PgPassFile, PrivateWhileItLivesAndGoneAfterwards) {
  testsupport::TempDir parent;
  std::string folder;
  {
    // The host and password contain ":" and the user a backslash, so each escaped field is
    // exercised.
    auto file = PgPassFile::Create(parent.path(), {"db:1", 5433, "us\\er", "pa:ss", "d", 0, "prefer", ""});
    ASSERT_TRUE(file.ok()) << file.message();
    folder = fs::path((*file)->path()).parent_path().string();
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status((*file)->path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(testsupport::ReadFile((*file)->path()), "db\\:1:5433:*:us\\\\er:pa\\:ss\n");
  }
  // The block's end destroyed the PgPassFile, which must take the folder with it and leave the
  // parent empty.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::is_empty(parent.path()));
}

}  // namespace
}  // namespace dbutil
