/*
 * Finds a usable copy of a backup and returns its path only once the file agrees with the
 * catalogue. FetchCheckedCopy sets the order of the copies and tries them one at a time; Fetch
 * brings one copy within reach, in place or by download, and passes it to Check. Failures come
 * back as a Status that names the copy, and the last one is returned when no copy passes.
 */
#include "internal/engine/restore/fetch.h"

#include <sys/statvfs.h>

#include <filesystem>

#include "internal/base/utils/format.h"
#include "internal/engine/catalogue/hash.h"
#include "internal/connections/destinations/stored.h"

namespace restore {
namespace {

namespace fs = std::filesystem;

// Room for the file and a little more: a restore never fills the disk the backups live on.
constexpr uint64_t kSpareBytes = 64ull << 20;

// The file's size and hash against the catalogue's; the hash only when one was recorded (a copy
// found by a scan at a destination only has none).
utils::Status Check(const models::Backup& b, const std::string& path, const std::string& place) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return utils::Status::Io(utils::Sprintf("copy %s: %s cannot be read: %s", place, path, ec.message()));
  // Compared before the hash, so a cut file is found without reading it through.
  if (static_cast<int64_t>(size) != b.Size) {
    return utils::Status::Invalid(utils::Sprintf("copy %s holds %d bytes, the backup has %d: it is cut or altered",
                                                 place, static_cast<int64_t>(size), b.Size));
  }
  if (b.Sha256.empty()) return utils::Status::Ok();
  auto hash = catalogue::FileSha256(path);
  if (!hash.ok()) return hash.status().WithMessage(utils::Sprintf("copy %s: %s", place, hash.message()));
  if (*hash != b.Sha256) {
    return utils::Status::Invalid(
        utils::Sprintf("copy %s has SHA-256 %s, the backup %s: it is altered", place, *hash, b.Sha256));
  }
  return utils::Status::Ok();
}

utils::Status CheckFreeSpace(const std::string& folder, int64_t needed) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return utils::Status::Io("the free space of " + folder + " cannot be read");
  // f_bavail counts blocks of f_frsize bytes and leaves out those reserved for privileged users.
  // With the margin, a backup of 1024 MB needs 1088 MB free.
  const uint64_t free = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  if (free >= static_cast<uint64_t>(needed) + kSpareBytes) return utils::Status::Ok();
  return utils::Status::Refused(utils::Sprintf("%s has %d MB free, the backup needs %d MB and a margin", folder,
                                               static_cast<int64_t>(free >> 20), needed >> 20));
}

utils::Result<Fetched> Fetch(const models::Backup& b, const models::BackupCopy& c, const std::string& work_folder,
                             const destinations::Progress& progress) {
  if (c.Place == models::kLocalPlace) {
    MORVIK_RETURN_IF_ERROR(Check(b, c.Path, c.Place));
    // The false tells the caller that this is the catalogued copy itself, not a working file to be
    // removed after use.
    return Fetched{c.Path, c.Place, false};
  }
  models::DestinationType kind{};
  int64_t id = 0;
  if (!models::ParsePlace(c.Place, &kind, &id)) {
    return utils::Status::Invalid(utils::Sprintf("copy %s: the place is not one this engine knows", c.Place));
  }
  models::ControlCenter link;
  link.Type = kind;
  link.DestinationId = id;
  auto place = destinations::FromLink(link);
  if (!place.ok()) return place.status().WithMessage(utils::Sprintf("copy %s: %s", c.Place, place.message()));
  // A lookup can succeed and still give a null pointer, which has to be ruled out before the
  // Download call below.
  if (*place == nullptr) return utils::Status::NotFound(utils::Sprintf("copy %s: the destination no longer exists", c.Place));
  // Uses the catalogue's size, so a full disk is refused before any transfer starts.
  MORVIK_RETURN_IF_ERROR(CheckFreeSpace(work_folder, b.Size));
  // "bak/shop_full_1.7z" splits into folder "bak" and name "shop_full_1.7z"; a path without a
  // slash gets an empty folder.
  const size_t slash = c.Path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : c.Path.substr(0, slash);
  const std::string name = slash == std::string::npos ? c.Path : c.Path.substr(slash + 1);
  const std::string local = work_folder + "/" + name;
  if (auto st = (*place)->Download(folder, name, local, progress); !st.ok()) {
    return st.WithMessage(utils::Sprintf("copy %s (%s): %s", c.Place, (*place)->Label(), st.message()));
  }
  // A rejected download is deleted so that it does not stay in the working folder, where the next
  // copy may be saved under the same name. The error code keeps a failed removal from throwing,
  // and the caller still gets the reason the check failed.
  if (auto st = Check(b, local, c.Place); !st.ok()) {
    std::error_code ec;
    fs::remove(local, ec);
    return st;
  }
  return Fetched{local, c.Place, true};
}

}  // namespace

utils::Result<Fetched> FetchCheckedCopy(const models::Backup& backup, const std::string& from,
                                        const std::string& work_folder, const destinations::Progress& progress,
                                        const std::function<void(const std::string&)>& said) {
  // Holds pointers into backup.Copies, which stay valid because the backup is not changed during
  // the call.
  std::vector<const models::BackupCopy*> order;
  for (const auto& c : backup.Copies) {
    if (from.empty() ? c.Place == models::kLocalPlace : c.Place == from) order.push_back(&c);
  }
  // A place asked for by name has no fallback: the other copies are not tried in its stead.
  if (!from.empty() && order.empty()) {
    return utils::Status::NotFound(utils::Sprintf("backup %d has no copy at %s", backup.Id, from));
  }
  if (from.empty()) {
    for (const auto& c : backup.Copies)
      if (c.Place != models::kLocalPlace) order.push_back(&c);
  }
  // An empty list has to end here, since the loop below would not run and `last` would hold no
  // failure to return.
  if (order.empty()) return utils::Status::NotFound(utils::Sprintf("backup %d has no copy left", backup.Id));
  utils::Status last;
  for (const models::BackupCopy* c : order) {
    auto fetched = Fetch(backup, *c, work_folder, progress);
    if (fetched.ok()) return fetched;
    last = fetched.status();
    if (said) said(last.message());
  }
  return last;
}

}  // namespace restore
