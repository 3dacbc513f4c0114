// What a backup run reaches besides the store and the SQL Server driver: the clock it waits on,
// the archive compressor, a folder's free space and the three destination clients. The engine
// uses the real ones; tests swap them for a scope to drive hours of waiting in milliseconds or
// watch the walk.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/models/destinations.h"
#include "internal/modules/utils/context.h"
#include "internal/modules/utils/status.h"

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
  // Share user, password, share path, local file, remote folder, file name.
  std::function<utils::Status(const std::string&, const std::string&, const std::string&, const std::string&,
                              const std::string&, const std::string&)>
      share;
  // Local file, remote folder, file name, server.
  std::function<utils::Status(const std::string&, const std::string&, const std::string&, const models::Ftp&)> ftp;
  // Remote folder, file name, server: the size the server reports for an uploaded file.
  std::function<utils::Result<int64_t>(const std::string&, const std::string&, const models::Ftp&)> ftp_size;
  // Access key, secret key, bucket, local file, object key.
  std::function<utils::Status(const std::string&, const std::string&, const std::string&, const std::string&,
                              const std::string&)>
      qiniu;
  // What the destinations hold after an upload, and the removal of a copy that differs.
  // Share user, password, share path, remote folder, file name.
  std::function<utils::Result<int64_t>(const std::string&, const std::string&, const std::string&, const std::string&,
                                       const std::string&)>
      share_size;
  std::function<utils::Status(const std::string&, const std::string&, const std::string&, const std::string&,
                              const std::string&)>
      share_remove;
  // Remote folder, file name, server.
  std::function<utils::Status(const std::string&, const std::string&, const models::Ftp&)> ftp_remove;
  // Access key, secret key, bucket, object key: the object's size and the service's hash.
  std::function<utils::Result<std::pair<int64_t, std::string>>(const std::string&, const std::string&,
                                                               const std::string&, const std::string&)>
      qiniu_stat;
  std::function<utils::Status(const std::string&, const std::string&, const std::string&, const std::string&)>
      qiniu_remove;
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
