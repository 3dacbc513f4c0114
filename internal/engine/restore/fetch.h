// A backup's file made ready to restore from: a catalogued copy fetched through the destination
// interface into a private working folder (the local copy is used where it lies) and proven to be
// the backup, by the size and SHA-256 the catalogue recorded, before anything reads it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/connections/destinations/destination.h"
#include "internal/store/catalogue.h"

namespace restore {

struct Fetched {
  std::string path;    // the checked file
  std::string place;   // the copy's place ("local", "ftp:3")
  bool downloaded = false;  // path lies in the working folder and goes with it
};

// The copy at `from` when given, else the local copy and then the destinations in the catalogue's
// order; a copy that cannot be fetched or fails its check is named in `said` and the next is
// tried. Downloads go into work_folder after a check of its free space. kNotFound when `from`
// names no copy; the last copy's failure when none passes.
utils::Result<Fetched> FetchCheckedCopy(const models::Backup& backup, const std::string& from,
                                        const std::string& work_folder, const destinations::Progress& progress,
                                        const std::function<void(const std::string&)>& said);

}  // namespace restore
