// Uploads a backup file to a Windows network share over SMB2 or later, logging in with NTLM
// (user and password, no domain). Every upload opens its own connection and closes it at the end.
#pragma once

#include <functional>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"

namespace mysmb {

inline constexpr int kSmbPort = 445;

// The server of "\\server\share[\folder...]" or "//server/share[/folder...]". A path that names
// no share is an error.
utils::Result<std::string> ServerName(const std::string& share_path);

// One logged-in connection to one share. Not for use by several threads at once; clients of
// different threads transfer at the same time, and only their connecting takes turns.
class SMBClient {
 public:
  virtual ~SMBClient() = default;
  // Creates remote_folder (below the share path's own folder) level by level, streams the local
  // file into it under a temporary name and renames it to file_name. A file of that name is kept
  // until the new one has taken its place.
  virtual utils::Status Upload(const std::string& local_file, const std::string& remote_folder,
                               const std::string& file_name) = 0;
  // The names in remote_folder (below the share path's own folder); *missing is set and the list
  // empty when there is no such folder.
  virtual utils::Result<std::vector<std::string>> List(const std::string& remote_folder, bool* missing) = 0;
  virtual utils::Status Delete(const std::string& remote_folder, const std::string& file_name) = 0;
  // Removes the folder; one that is not empty is refused.
  virtual utils::Status RemoveFolder(const std::string& remote_folder) = 0;
  // The size the share holds for remote_folder/file_name.
  virtual utils::Result<int64_t> Size(const std::string& remote_folder, const std::string& file_name) = 0;
  // Reads remote_folder/file_name: *size is its size, set before its bytes are handed to `sink`;
  // a false return from `sink` ends the read.
  virtual utils::Status Download(const std::string& remote_folder, const std::string& file_name, int64_t* size,
                                 const std::function<bool(const char*, size_t)>& sink) = 0;
  // Logs off and closes the connection; also done by the destructor.
  virtual void Close() = 0;
};

// Connects to server:445, logs in and opens the share named by share_path; each step's failure is
// returned naming the share and the reason.
utils::Result<std::unique_ptr<SMBClient>> NewSMBClient(const std::string& server, const std::string& user,
                                                       const std::string& password, const std::string& share_path);

// The connection test of a share destination: connects and logs in as NewSMBClient does, writes a
// small file into the share path's folder and removes it again, so a share that can be opened but
// not written fails here rather than at the first backup.
utils::Status TestShare(const std::string& user, const std::string& password, const std::string& share_path);

// NewSMBClient with the server of the share path, Upload, Close.
utils::Status TransportShare(const std::string& user, const std::string& password, const std::string& share_path,
                             const std::string& local_file, const std::string& remote_folder,
                             const std::string& file_name);

}  // namespace mysmb
