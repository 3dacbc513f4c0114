/*
 * Takes one finished backup file from local disk to the destinations linked to its task, packed
 * into an archive first when the settings ask for it. CompressAndHandOff reads the settings once
 * into a Packing, runs the compressor and passes on to HandOffPacked, which checks the archive,
 * drops the plain file unless it is to be kept, and calls SendToDestinations. There each link is
 * resolved, uploaded to and optionally read back, and one destination's failure does not keep the
 * next from being tried. The compressor, the archive test and the destinations are reached through
 * Seams, and an optional Made collects what happened along the way.
 */
#include "internal/engine/dbutil/handoff.h"
#include "internal/engine/dbutil/lines.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "internal/base/logger/logger.h"
#include "internal/base/proc/proc.h"
#include "internal/base/utils/format.h"
#include "internal/clients/cloudstore/qiniu.h"
#include "internal/engine/dbutil/dbutil.h"
#include "internal/connections/destinations/stored.h"
#include "internal/store/catalogue.h"
#include "internal/store/destinations.h"
#include "internal/store/settings.h"

namespace dbutil {
namespace {

// The values are those the settings hold in CptType, which also goes to the compressor unchanged.
enum ArchiveType : int { kSevenZip = 1, kZip = 2 };

// Outcome for one link. With exists false the link is skipped, and label and result then carry no
// meaning.
struct Upload {
  bool exists = false;
  std::string label;
  utils::Status result;
};

// A file that cannot be examined gives -1, which keeps it apart from an empty one with 0;
// HandOffPacked words its error by that difference.
int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// After an upload: the destination must hold as many bytes as the local file has and, where it
// tells its hash (Qiniu's etag), the same hash. A copy that differs is removed there, so that no
// damaged file passes for a backup.
// The size found is kept in *read_back once the copy is found whole.
utils::Status CheckUploaded(const utils::Result<destinations::StoredFile>& held, const std::string& local_file,
                            const std::string& file_name, const std::function<utils::Status()>& remove,
                            int64_t* read_back) {
  // Without a size nothing is proven wrong, so the copy is left in place and only the upload
  // counts as failed.
  if (!held.ok()) {
    return utils::Status::Error(utils::Sprintf("%s%s: the size of the uploaded file cannot be read back: %s",
                                               kVerifyFailedText, file_name, held.message()));
  }
  const int64_t local = FileSize(local_file);
  std::string differs;
  // Size goes first because it is cheap; the hash, which has to be computed from the local file,
  // is looked at only when the sizes agree.
  if (held->size != local) {
    differs = utils::Sprintf("the destination holds %d bytes of %s, the local file %s has %d", held->size, file_name,
                             local_file, local);
  } else if (!held->hash.empty()) {
    auto etag = cloudstore::FileEtag(local_file);
    // A local hash that cannot be computed counts as a difference, so the uploaded copy is removed
    // in this case too.
    if (!etag.ok()) {
      differs = "the hash of " + local_file + " cannot be computed: " + etag.message();
    } else if (*etag != held->hash) {
      differs = utils::Sprintf("the destination's hash of %s is %s, the local file's %s", file_name, held->hash, *etag);
    }
  }
  if (differs.empty()) {
    *read_back = held->size;
    return utils::Status::Ok();
  }
  const utils::Status removed = remove();
  return utils::Status::Error(kVerifyFailedText + differs +
                              (removed.ok() ? "; the copy there was removed"
                                            : "; the copy there could not be removed: " + removed.message()));
}

// With `verify`, *read_back is the size the destination holds once the copy is found whole. A
// link whose destination no longer exists is not an upload, one that cannot be loaded is a failed
// one.
Upload UploadTo(const models::ControlCenter& link, const std::string& local_file, const std::string& remote_folder,
                const std::string& file_name, const Seams& seams, bool verify, int64_t* read_back) {
  Upload u;
  auto d = seams.destination(link);
  if (!d.ok()) {
    u.exists = true;
    u.label = destinations::LinkLabel(link);
    u.result = d.status();
    return u;
  }
  // A null destination without an error means there is nothing to upload to; exists stays false
  // and the caller skips the link.
  if (*d == nullptr) return u;
  destinations::Destination& place = **d;
  u.exists = true;
  u.label = place.Label();
  // The lambda lets the early returns land in u.result. A failed upload ends it before Stat, so
  // Delete runs only for a copy that was uploaded and then found to differ.
  u.result = [&] {
    MORVIK_RETURN_IF_ERROR(place.Upload(local_file, remote_folder, file_name));
    if (!verify) return utils::Status::Ok();
    return CheckUploaded(place.Stat(remote_folder, file_name), local_file, file_name,
                         [&] { return place.Delete(remote_folder, file_name); }, read_back);
  }();
  return u;
}

}  // namespace

utils::Status SendToDestinations(int64_t task_id, const std::string& local_file, const std::string& remote_folder,
                             const std::string& file_name, const Seams& seams, bool verify, Made* made) {
  models::ControlCenter query;
  auto links = query.List({{"Xid", int64_t{task_id}}});
  if (!links.ok()) {
    const std::string message =
        utils::Sprintf("destinations of task %d cannot be loaded, %s was not uploaded: %s", task_id, file_name,
                       links.message());
    logger::Errorf("%s", message);
    return utils::Status::Error(message);
  }
  // Set before the first upload, so it names the file even when no link exists or every upload
  // fails.
  if (made != nullptr) made->handed_over = local_file;
  std::vector<std::string> failures;
  for (const auto& link : *links) {
    // Starts anew for each link: -1 means that the size was not read back, and the notes below
    // then fall back to the local file's size.
    int64_t read_back = -1;
    const Upload u = UploadTo(link, local_file, remote_folder, file_name, seams, verify, &read_back);
    if (!u.exists) {
      logger::Infof("task %d: destination link %d (type %d, id %d) skipped: no such destination", task_id, link.Id,
                    link.Type, link.DestinationId);
      continue;
    }
    if (u.result.ok()) {
      logger::Infof("%s uploaded to %s as %s/%s", local_file, u.label, remote_folder, file_name);
      Note(made, utils::Sprintf("已上传到%s：%s/%s（%s）", u.label, remote_folder, file_name,
                                read_back >= 0 ? "回读 " + BytesText(read_back)
                                               : BytesText(FileSize(local_file)) + "，未回读"));
      if (made != nullptr) {
        made->copies.push_back({models::DestinationPlace(static_cast<models::DestinationType>(link.Type),
                                                         link.DestinationId),
                                remote_folder + "/" + file_name, read_back >= 0 ? read_back : FileSize(local_file)});
      }
      continue;
    }
    const std::string message = utils::Sprintf("upload of %s to %s failed: %s", file_name, u.label, u.result.message());
    logger::Errorf("task %d: %s", task_id, message);
    failures.push_back(message);
  }
  // A task without links, or with skipped ones only, ends here as a success.
  if (failures.empty()) return utils::Status::Ok();
  return utils::Status::Error(JoinLines(failures));
}

utils::Result<Packing> ReadPacking(const FileNames& names) {
  auto on = models::GSetting::IsCompress();
  if (!on.ok()) {
    return utils::Status::Error(
        utils::Sprintf("the compression switch cannot be read, %s was not handed over: %s", names.Backup, on.message()));
  }
  Packing packing;
  // With the switch off the remaining settings are not read, so an unreadable one cannot hold up a
  // plain hand-off.
  if (*on != "1") return packing;
  auto c = models::GSetting::GetCompact();
  if (!c.ok()) {
    return utils::Status::Error(utils::Sprintf("the compression settings cannot be read, %s was not handed over: %s",
                                               names.Backup, c.message()));
  }
  if (c->CptType == kSevenZip) {
    packing.archive_name = names.SevenZip;
  } else if (c->CptType == kZip) {
    packing.archive_name = names.Zip;
  } else {
    return utils::Status::Error(utils::Sprintf(
        "compression type %d is neither 7z (1) nor zip (2); %s was not compressed and not handed over", c->CptType,
        names.Backup));
  }
  // Read before any packing starts, so a setting that cannot be read fails the hand-off while the
  // plain file is still untouched.
  auto keep = models::GSetting::KeepPlain();
  if (!keep.ok()) {
    return utils::Status::Error(utils::Sprintf(
        "the setting \"保留未压缩的备份文件\" cannot be read, %s was not handed over: %s", names.Backup, keep.message()));
  }
  packing.on = true;
  packing.settings = std::move(*c);
  packing.keep_plain = *keep == "1";
  return packing;
}

utils::Status HandOffPacked(int64_t task_id, const std::string& local_folder, const std::string& file,
                            const std::string& remote_folder, const FileNames& names, const Packing& packing,
                            const Seams& seams, bool verify, Made* made) {
  if (!packing.on) return SendToDestinations(task_id, file, remote_folder, names.Backup, seams, verify, made);
  const std::string archive = local_folder + "/" + packing.archive_name;
  const int64_t size = FileSize(archive);
  // The compressor's success is not taken as proof: a missing archive gives -1, an empty one 0,
  // and either stops here before the plain file is removed.
  if (size <= 0) {
    return utils::Status::Error(utils::Sprintf("compressing %s left %s at %s; nothing was handed over", names.Backup,
                                               size < 0 ? "no archive" : "an empty archive", archive));
  }
  logger::Infof("%s packed into %s (%d bytes)", names.Backup, archive, size);
  if (verify) {
    if (auto st = seams.test_archive(packing.settings.Pasd, archive); !st.ok()) {
      // A damaged archive must not pass for a backup; the dump beside it stays.
      std::error_code ec;
      std::filesystem::remove(archive, ec);
      return utils::Status::Error(
          utils::Sprintf("%s%s; it was removed and nothing was handed over", kVerifyFailedText, st.message()));
    }
    logger::Infof("archive %s passed its test", archive);
  }
  Note(made, utils::Sprintf("压缩包：%s（%s，%s）", archive, BytesText(size), verify ? "已校验" : "未校验"));
  // The archive's password means nothing while the same bytes lie beside it in plain.
  if (!packing.keep_plain) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    // Failing to remove the plain file is logged and noted but does not fail the hand-off, as the
    // archive is already there.
    if (ec) {
      logger::Errorf("task %d: the plain backup %s beside its archive cannot be removed: %s", task_id, file,
                     ec.message());
      Note(made, utils::Sprintf("未压缩的备份文件无法删除：%s：%s", file, ec.message()));
    } else {
      Note(made, "已删除未压缩的备份文件：" + file);
    }
  }
  // Encryption is derived from the password alone: an archive packed with an empty one is marked
  // as not encrypted.
  if (made != nullptr) {
    made->archive = true;
    made->encrypted = !packing.settings.Pasd.empty();
  }
  return SendToDestinations(task_id, archive, remote_folder, packing.archive_name, seams, verify, made);
}

bool RunStopped(const utils::Context& ctx) { return ctx.Done() || proc::Stopping(); }

void RemoveStoppedBackup(const std::string& file) {
  std::error_code ec;
  // remove returns false with no error when the file does not exist, so that case is passed over
  // silently.
  if (std::filesystem::remove(file, ec)) {
    logger::Warnf("the run was stopped while %s was packed; it was removed", file);
  } else if (ec) {
    logger::Errorf("the run was stopped while %s was packed, and it cannot be removed: %s", file, ec.message());
  }
}

utils::Status CompressAndHandOff(const utils::Context& ctx, int64_t task_id, const std::string& local_folder,
                                 const std::string& file, const std::string& remote_folder, const FileNames& names,
                                 const Seams& seams, bool verify, Made* made) {
  auto packing = ReadPacking(names);
  if (!packing.ok()) return packing.status();
  if (packing->on) {
    const models::Compact& c = packing->settings;
    // The engine's stop waits for this work, so a stopped packing can take its backup along.
    proc::Work work(file);
    utils::Status packed = seams.compress(c.Pasd, local_folder + "/" + packing->archive_name, {file}, c.CptType,
                                          c.CptLevel, c.Cptmethod, c.EncSuanfa, 0);
    if (!packed.ok()) {
      // Only a stop takes the backup along; after any other packing failure the plain file is all
      // there is, and it stays.
      if (RunStopped(ctx)) RemoveStoppedBackup(file);
      return packed;
    }
  }
  // The Work object ended with the block above, so it covers the packing but not the upload.
  return HandOffPacked(task_id, local_folder, file, remote_folder, names, *packing, seams, verify, made);
}

}  // namespace dbutil
