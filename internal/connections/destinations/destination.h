// One interface over every place a backup is sent to or read back from: the local backup folder,
// an FTP server, a network share and an object-storage bucket. Each kind is built from a small
// connection value; paths are "/"-separated and relative to the place's own base.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/clients/mftp/mftp.h"

namespace destinations {

// What a place holds under one name: its size and, where the place keeps one (a bucket's etag),
// its hash; empty elsewhere.
struct StoredFile {
  int64_t size = 0;
  std::string hash;
};

// A download's progress: bytes written so far and the size the place reported (-1: not told).
using Progress = std::function<void(int64_t done, int64_t total)>;

// Failures carry their kind: a refused login is kAuth, a missing file or folder kNotFound, a
// time-out kTimeout, other transfer failures kIo. The messages are the clients' own.
class Destination {
 public:
  virtual ~Destination() = default;
  // "local folder /srv/bak", "FTP server offsite (10.0.0.5:21)".
  virtual const std::string& Label() const = 0;
  // The connection test the console offers: log in, write a small file, remove it.
  virtual utils::Status Test() = 0;
  // Stores the local file as folder/name, creating missing folders; a file of that name is
  // replaced (a bucket refuses a key it holds), and nothing incomplete stays under the final name.
  virtual utils::Status Upload(const std::string& local_file, const std::string& folder, const std::string& name) = 0;
  virtual utils::Result<StoredFile> Stat(const std::string& folder, const std::string& name) = 0;
  // The names in the folder; *missing is set (and the list empty) when there is no such folder.
  virtual utils::Result<std::vector<std::string>> List(const std::string& folder, bool* missing) = 0;
  // Copies folder/name into local_file: written under a partial name beside it and renamed when
  // complete, so local_file never holds part of the file; progress (may be empty) follows the bytes.
  virtual utils::Status Download(const std::string& folder, const std::string& name, const std::string& local_file,
                                 const Progress& progress) = 0;
  virtual utils::Status Delete(const std::string& folder, const std::string& name) = 0;
  // Several files of one folder; one status per name, in order. Places that can delete many at
  // once do.
  virtual std::vector<utils::Status> DeleteMany(const std::string& folder, const std::vector<std::string>& names);
  // Removes the folder when it is empty; a folder that is not empty is an error.
  virtual utils::Status RemoveFolder(const std::string& folder) = 0;
};

struct LocalConnection {
  std::string base;  // a cleaned absolute folder
};

struct FtpConnection {
  std::string name;  // the destination's name, for the label
  mftp::Server server;
};

struct ShareConnection {
  std::string name;
  std::string path;  // \\server\share[\folder...] or //server/share[/folder...]
  std::string user;
  std::string password;
};

struct BucketConnection {
  std::string name;
  std::string bucket;
  std::string access_key;
  std::string secret_key;
};

std::unique_ptr<Destination> LocalFolder(const LocalConnection& c);
// The remote kinds connect at the first use that needs a held connection; a failure to connect
// is the error of that use.
std::unique_ptr<Destination> FtpServer(const FtpConnection& c);
std::unique_ptr<Destination> NetworkShare(const ShareConnection& c);
// A bucket has no folders: its keys are listed once per top level, at the first listing, and
// their "/"-separated levels read as folders; deletions go in batches.
std::unique_ptr<Destination> Bucket(const BucketConnection& c);

}  // namespace destinations
