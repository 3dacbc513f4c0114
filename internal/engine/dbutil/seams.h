// What a backup run reaches besides the store and the SQL Server driver: the clock it waits on,
// the archive compressor, a folder's free space, the destinations and the PostgreSQL client tools. The engine
// uses the real ones; tests swap them for a scope to drive hours of waiting in milliseconds or
// watch the walk.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/utils/context.h"
#include "internal/base/utils/status.h"
#include "internal/connections/destinations/destination.h"
#include "internal/store/destinations.h"

namespace dbutil {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  virtual ~Clock() = default;
  // Waits for `d` to pass or for ctx to end; true when ctx ended first.
  virtual bool WaitFor(const utils::Context& ctx, Duration d) = 0;
};

struct Seams {
  std::shared_ptr<Clock> clock;
  // zip7's CompressFile: password, archive, files, format, level, method, encryption, dir flag.
  std::function<utils::Status(const std::string&, const std::string&, const std::vector<std::string>&, int, int, int,
                              int, int)>
      compress;
  // zip7's CompressStream: password, archive, entry name, the entry's bytes, format, level, method,
  // encryption.
  std::function<utils::Status(const std::string&, const std::string&, const std::string&,
                              const std::function<long(char*, size_t)>&, int, int, int, int)>
      compress_stream;
  // Bytes free for the backup files in a folder.
  std::function<utils::Result<uint64_t>(const std::string&)> free_space;
  // Password, archive: 7-Zip's test of a finished archive.
  std::function<utils::Status(const std::string&, const std::string&)> test_archive;
  // The destination a task's link points at, for the upload and the look at what it holds
  // afterwards; nullptr when it no longer exists or its kind is unknown.
  std::function<utils::Result<std::unique_ptr<destinations::Destination>>(const models::ControlCenter& link)>
      destination;
  // Below it, <major>/bin holds each installed PostgreSQL client version's tools.
  std::string pg_client_root;
  // Where the private folder of a run's PostgreSQL password file is made; empty: the system's
  // temporary folder.
  std::string secrets_parent;
};

// The seams in force (a copy, so a run is not disturbed by a swap).
Seams CurrentSeams();
// The real clock, compressor and clients.
Seams DefaultSeams();

// Puts seams in force for its lifetime (tests).
class ScopedSeams {
 public:
  explicit ScopedSeams(Seams seams);
  ~ScopedSeams();
  ScopedSeams(const ScopedSeams&) = delete;
  ScopedSeams& operator=(const ScopedSeams&) = delete;

 private:
  Seams previous_;
};

}  // namespace dbutil
