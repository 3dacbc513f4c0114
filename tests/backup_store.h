// A private store for backup tests: a temporary folder holding the SQLite file, opened as the
// process's store with the shared tables and seed rows, removed at the end.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/store/dhost.h"

namespace testsupport {

class BackupStore {
 public:
  static utils::Result<std::unique_ptr<BackupStore>> Create();
  ~BackupStore();
  BackupStore(const BackupStore&) = delete;
  BackupStore& operator=(const BackupStore&) = delete;

  // The temporary folder; callers may keep their own files in it.
  const std::string& dir() const { return dir_; }

  // Stores an instance and returns it with its id.
  utils::Result<models::DHost> AddInstance(models::DHost host) const;

 private:
  BackupStore() = default;
  std::string dir_;
};

// Captured standard output without the lines the logger echoes there in development mode.
std::string WithoutLogLines(const std::string& captured);

// Every regular file below a folder (none when it does not exist), relative to it, sorted.
std::vector<std::string> FilesBelow(const std::string& dir);

}  // namespace testsupport
