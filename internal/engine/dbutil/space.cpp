/*
 * Compares the room in a backup folder with what the database's previous backup took, before a new
 * one is written. CheckFreeSpace derives the store's root and the database's subfolder from the
 * two folder paths, and LastBackupSize walks the dated tree from the newest day back. The free
 * bytes come through the Seams passed in, so a test can set them. Without an earlier backup to go
 * by, the check passes.
 */
#include "internal/engine/dbutil/space.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "internal/base/logger/logger.h"
#include "internal/base/proc/proc.h"
#include "internal/base/utils/format.h"
#include "internal/engine/dbutil/naming.h"

namespace dbutil {
namespace fs = std::filesystem;
namespace {

constexpr const char* kBackupExtensions[] = {".sql", ".bak", ".dump", ".7z", ".zip"};

// The subfolders of `dir`, newest date level first (their names are zero-padded numbers).
std::vector<std::string> LevelsNewestFirst(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_directory(ec) && !name.empty() &&
        std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    // A longer number ranks as newer before digits are compared, so "10" comes ahead of "9", which
    // plain text order would reverse.
    return a.size() != b.size() ? a.size() > b.size() : a > b;
  });
  return names;
}

// The total size per backup stem ("<db>_full_<timestamp>") of the finished backup files in `dir`.
std::map<std::string, int64_t> BackupsIn(const fs::path& dir) {
  std::map<std::string, int64_t> sizes;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    const std::string name = p.filename().string();
    if (proc::IsPartialName(name) || name.find("_full_") == std::string::npos || !it->is_regular_file(ec)) continue;
    const std::string ext = p.extension().string();
    if (std::find(std::begin(kBackupExtensions), std::end(kBackupExtensions), ext) == std::end(kBackupExtensions)) {
      continue;
    }
    const auto size = it->file_size(ec);
    // Dump and archive share a stem, so 700 bytes of .bak and 70 of .7z count as 770. A file whose
    // size cannot be read is left out.
    if (!ec) sizes[p.stem().string()] += static_cast<int64_t>(size);
  }
  return sizes;
}

}  // namespace

utils::Result<uint64_t> FreeSpace(const std::string& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) {
    return utils::Status::Error(utils::Sprintf("the free space of %s cannot be read: %s", folder, std::strerror(errno)));
  }
  // f_bavail counts blocks of f_frsize bytes; widening it first keeps the product in 64 bits.
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

int64_t LastBackupSize(const std::string& root, const std::string& tail) {
  for (const auto& year : LevelsNewestFirst(root)) {
    for (const auto& month : LevelsNewestFirst(fs::path(root) / year)) {
      for (const auto& day : LevelsNewestFirst(fs::path(root) / year / month)) {
        const auto backups = BackupsIn(fs::path(root) / year / month / day / tail);
        // The map is sorted by stem, so its last entry has the latest timestamp, whatever the
        // sizes of the others. A day without a match falls through to the next older one.
        if (!backups.empty()) return backups.rbegin()->second;
      }
    }
  }
  return 0;
}

utils::Status CheckFreeSpace(const std::string& dbname, const std::string& local_folder,
                             const std::string& remote_folder, const Seams& seams) {
  // remote_folder is MORVIK-BAKTandri/YYYY/MM/DD/<tail>; local_folder ends with it.
  size_t tail_at = 0;
  // Skips four levels: ROOT/2026/01/09/MSSQL/prod/nightly/sales leaves MSSQL/prod/nightly/sales. A
  // path with fewer levels has no tail to search for, and the check passes.
  for (int level = 0; level < 4; ++level) {
    const size_t slash = remote_folder.find('/', tail_at);
    if (slash == std::string::npos) return utils::Status::Ok();
    tail_at = slash + 1;
  }
  // Keeps the unsigned subtraction below from wrapping round.
  if (remote_folder.size() > local_folder.size()) return utils::Status::Ok();
  const std::string root = local_folder.substr(0, local_folder.size() - remote_folder.size()) + kBackupRoot;
  const int64_t last = LastBackupSize(root, remote_folder.substr(tail_at));
  if (last == 0) return utils::Status::Ok();
  // Whole-number division rounds the margin down: 1005 bytes need 1105.
  const uint64_t needed = static_cast<uint64_t>(last) + static_cast<uint64_t>(last) / 10;
  auto free = seams.free_space(local_folder);
  if (!free.ok()) return utils::Status::Error(utils::Sprintf("备份<%s>失败！%s", dbname, free.message()));
  if (*free >= needed) return utils::Status::Ok();
  return utils::Status::Error(
      utils::Sprintf("备份<%s>失败！the backup folder %s has %d bytes free, but the last backup of %s took %d bytes and "
                     "the next one needs %d (10 %% more); nothing was written",
                     dbname, local_folder, *free, dbname, last, needed));
}

}  // namespace dbutil
