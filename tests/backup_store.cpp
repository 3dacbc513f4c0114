/*
 * Sets up a throwaway database for a test and tidies output and file listings for comparison.
 * Create makes the folder, opens the store in it and then installs the tables, in that order,
 * since each step builds on the one before. The object owns the folder and deletes it when
 * destroyed.
 */
#include "tests/backup_store.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "internal/store/migration.h"
#include "internal/store/store.h"
#include "tests/temp_dir.h"

namespace testsupport {

utils::Result<std::unique_ptr<BackupStore>> BackupStore::Create() {
  auto dir = MakeTempDir("morvik-backup-store-");
  if (!dir.ok()) return dir.status().WithMessage("backup store: " + dir.message());
  std::unique_ptr<BackupStore> s(new BackupStore());
  // Set before the steps that can fail, so an early return still lets the destructor remove the
  // folder.
  s->dir_ = *dir;
  MORVIK_RETURN_IF_ERROR(models::OpenStore(s->dir_ + "/zelqcrontandri.db"));
  MORVIK_RETURN_IF_ERROR(models::Migration::Install());
  return s;
}

BackupStore::~BackupStore() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

utils::Result<models::DHost> BackupStore::AddInstance(models::DHost host) const {
  auto id = host.Create();
  if (!id.ok()) return id.status();
  return host;
}

std::string WithoutLogLines(const std::string& captured) {
  std::string out;
  std::istringstream in(captured);
  for (std::string line; std::getline(in, line);) {
    const bool logged = line.size() > 20 && line[10] == '/' && line.find("] #") != std::string::npos;
    // A kept last line gains a newline if it had none: "a\nb" becomes "a\nb\n".
    if (!logged) out += line + "\n";
  }
  return out;
}

std::vector<std::string> FilesBelow(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).string());
  }
  // Directory iteration order is unspecified.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace testsupport
