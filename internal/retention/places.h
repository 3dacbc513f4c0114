// The places a task's backups lie in, seen alike for walking and pruning: the local backup folder
// and each destination linked to the task. Paths are "/"-separated and relative to the place's
// base (the store path, or the destination's own folder).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/models/destinations.h"
#include "internal/modules/utils/status.h"

namespace retention {

class Place {
 public:
  virtual ~Place() = default;
  // "local folder /srv/bak", "FTP server offsite (10.0.0.5:21)".
  virtual const std::string& Label() const = 0;
  // The names in the folder; *missing is set (and the list empty) when there is no such folder.
  virtual utils::Result<std::vector<std::string>> List(const std::string& folder, bool* missing) = 0;
  virtual utils::Status Delete(const std::string& folder, const std::string& name) = 0;
  // Several files of one folder; one status per name. Places that can delete many at once do.
  virtual std::vector<utils::Status> DeleteAll(const std::string& folder, const std::vector<std::string>& names);
  // Removes the folder when it is empty; a folder that is not empty is an error.
  virtual utils::Status RemoveFolder(const std::string& folder) = 0;
};

std::unique_ptr<Place> LocalPlace(const std::string& store_path);
// The destination's connection is opened at the first use; a failure to connect is the error of
// that use.
std::unique_ptr<Place> FtpPlace(const models::Ftp& ftp);
std::unique_ptr<Place> SharePlace(const models::NetShare& share);
// A bucket has no folders: its keys are listed once, at the first use, and their "/"-separated
// levels read as folders; deletions go in batches.
std::unique_ptr<Place> BucketPlace(const models::QiNiu& bucket);

}  // namespace retention
