// The hand-off of one finished backup: optional packing into a 7z or zip archive, then an upload
// to every destination linked to the task, newest link first. Every destination is tried; the
// failures are logged and returned together.
#pragma once

#include <string>

#include "internal/base/utils/status.h"
#include "internal/engine/dbutil/made.h"
#include "internal/engine/dbutil/naming.h"
#include "internal/engine/dbutil/seams.h"
#include "internal/store/settings.h"

namespace dbutil {

// Uploads the file to each destination of task `task_id` under remote_folder/file_name (the
// object key for Qiniu). Links whose destination no longer exists, and unknown kinds, are skipped.
// The error lists every destination that failed, or says the links could not be loaded.
// With `verify`, each upload is followed by a look at what the destination holds: the size (FTP
// SIZE, the share's file size, the bucket's stat) and the bucket's hash; a copy that differs is
// removed there and is that destination's failure.
// Each copy sent is noted in `made`: the destination, the remote path and the size read back
// (with `verify`) or sent, as a line and as a copy for the catalogue; the file is its handed-over
// file.
utils::Status SendToDestinations(int64_t task_id, const std::string& local_file, const std::string& remote_folder,
                             const std::string& file_name, const Seams& seams, bool verify, Made* made = nullptr);

// How a finished backup is handed over: as it is, or packed into an archive first.
struct Packing {
  bool on = false;
  models::Compact settings;  // with `on`
  std::string archive_name;  // with `on`: the 7z or zip name of the backup
  bool keep_plain = false;   // with `on`: "保留未压缩的备份文件", the backup stays beside its archive
};
// Reads the compression switch and, when it is "1", the settings and whether the plain backup is
// kept; a type other than 7z (1) or zip (2) is an error. Every error says that `names.Backup` was
// not handed over.
utils::Result<Packing> ReadPacking(const FileNames& names);

// The steps after packing: the archive at local_folder/archive_name must exist and not be empty,
// with `verify` pass 7-Zip's test (else it is removed and the plain backup stays), then the plain
// backup is removed (unless kept) and the archive handed over. With packing off, hands the file
// over as it is. The archive, the removal and the copies are noted in `made`.
utils::Status HandOffPacked(int64_t task_id, const std::string& local_folder, const std::string& file,
                            const std::string& remote_folder, const FileNames& names, const Packing& packing,
                            const Seams& seams, bool verify, Made* made = nullptr);

// With the compression switch "1": packs `file` into the 7z (type 1) or zip (type 2) archive beside
// it, checks that the archive exists and is not empty, and hands the archive over; any other type
// is an error and nothing is handed over. With the switch off, hands the file over as it is. With
// `verify`, an archive that fails 7-Zip's test with its password is removed and not handed over.
// Packing that fails because the run was stopped (ctx ended, the engine stopping) removes `file`
// too: a stopped run leaves no plain backup behind.
utils::Status CompressAndHandOff(const utils::Context& ctx, int64_t task_id, const std::string& local_folder,
                                 const std::string& file, const std::string& remote_folder, const FileNames& names,
                                 const Seams& seams, bool verify, Made* made = nullptr);

// True when the run was stopped: its job ended, or the engine is stopping.
bool RunStopped(const utils::Context& ctx);

// Removes the plain backup a stopped run leaves beside a packing that did not finish; a failure is
// logged.
void RemoveStoppedBackup(const std::string& file);

}  // namespace dbutil
