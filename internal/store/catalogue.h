// The catalogue of backups: every file a successful run produced and each place a copy of it
// lies, so that a backup is found, checked and restored without searching the destinations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/store/destinations.h"

namespace models {

// Where a copy lies: kLocalPlace for the backup folder, "<kind>:<id>" for a destination.
inline constexpr const char* kLocalPlace = "local";
std::string DestinationPlace(DestinationType kind, int64_t destination_id);
// The kind and id of a destination's place; false for the local place and for text of another shape.
bool ParsePlace(const std::string& place, DestinationType* kind, int64_t* destination_id);

struct BackupCopy {
  int64_t Id = 0;
  int64_t BackupId = 0;
  std::string Place;
  std::string Path;  // the local file's path, or the path or key at the destination
  int64_t Size = 0;  // as read back once the copy was made
};

struct Backup {
  int64_t Id = 0;
  int64_t TaskId = 0;
  int64_t DhostId = 0;
  std::string Database;
  int64_t Databasetype = 0;  // a DatabaseType
  std::string BackupTime;    // the run's scheduled time, "YYYY-MM-DD HH:MM:SS"
  std::string File;          // the file's name, the same in every place
  int64_t Size = 0;
  std::string Sha256;  // lower-case hex of the final file
  int64_t Archive = 0;
  int64_t Encrypted = 0;
  std::string Created;

  // Not stored: the copies, in the order they were recorded (the local one first).
  std::vector<BackupCopy> Copies;
};

struct BackupFilter {
  int64_t task_id = 0;   // 0: every task
  std::string database;  // empty: every database
};

// Stores the backup and its copies together; the ids are set in the records.
utils::Status RecordBackup(Backup* backup);
// Adds a copy of a recorded backup; a copy already recorded at the same place and path is
// replaced (a file copied again).
utils::Status AddBackupCopy(BackupCopy* copy);
// Forgets the copies at the place under any of the paths (deleted by retention or found short);
// returns how many were forgotten.
utils::Result<int64_t> ForgetCopies(const std::string& place, const std::vector<std::string>& paths);

// The backups that have a copy left, newest first (by scheduled time, then by id), each with its
// copies.
utils::Result<std::vector<Backup>> ListBackups(const BackupFilter& filter);
// One backup with its copies (possibly none left); kNotFound when no backup has the id.
utils::Result<Backup> FindBackup(int64_t id);
// The recorded backup of this task, database and file name, when there is one (a scan finds
// what is already known).
utils::Result<std::vector<Backup>> FindBackupsByFile(int64_t task_id, const std::string& database,
                                                     const std::string& file);

}  // namespace models
