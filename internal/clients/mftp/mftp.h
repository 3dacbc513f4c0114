// Uploads a backup file to an FTP server (plain, implicit TLS or explicit TLS) and tests an FTP
// destination from the console. Every call opens its own connection and closes it with QUIT.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"

namespace mftp {

enum TlsMode : int { kPlain = 1, kImplicitTls = 2, kExplicitTls = 3 };

// Where and how to reach one server: a plain value its caller fills from its own records.
struct Server {
  int64_t id = 0;  // tells apart places on the same server, user and folder for the rename memory
  std::string host;
  int port = 21;
  std::string base_path;  // the folder every remote folder is below
  int tls_mode = kPlain;  // a TlsMode; others are refused at the first use
  std::string user;
  std::string password;
  bool anonymous = false;  // logs in as "anonymous", user and password unused
  int timeout_seconds = 0;  // the dial's limit; 0: kConnectTimeoutSeconds
  bool active_mode = false;  // data connections made by the server (PORT) instead of by us
};

// Time allowed for the TCP connection to the server unless the server's timeout_seconds says
// otherwise. The TLS handshake and the login after it have a longer bound of their own; the
// transfer is bounded by lack of progress only. Data connections are passive (the client dials)
// unless active_mode is set; an anonymous server logs in as "anonymous".
inline constexpr long kConnectTimeoutSeconds = 5;

// Stores the local file as `base_path`/remote_folder/file_name, creating every missing folder level.
// The file is streamed under a temporary name and renamed when complete; a file of the same name
// is replaced without a moment in which neither copy exists. Where the server refuses renames,
// the file goes straight to its final name (remembered per destination for the process's life).
// Nothing incomplete is left behind by a failure. A refused login also prints the server's reply
// on standard output.
utils::Status UploadFile(const std::string& local_file, const std::string& remote_folder,
                        const std::string& file_name, const Server& ftp);

// The size the server reports (SIZE) for `base_path`/remote_folder/file_name; an error when it has no
// such file or does not tell.
utils::Result<int64_t> RemoteSize(const std::string& remote_folder, const std::string& file_name,
                                  const Server& ftp);
// Reads `base_path`/remote_folder/file_name: *size is the size the server reports (SIZE), set before
// the bytes are handed to `sink` as they arrive; a false return from `sink` ends the transfer.
utils::Status FetchRemote(const std::string& remote_folder, const std::string& file_name, const Server& ftp,
                          int64_t* size, const std::function<bool(const char*, size_t)>& sink);
// Logs in, stores "<run timestamp>.txt" holding "Hello World" in `base_path`, reads it back, compares it
// and deletes it. The first failure is returned with the server's or the library's reason.
utils::Status TestFtpConnect(const Server& ftp);

}  // namespace mftp

namespace mftp {

// One logged-in connection for walking and pruning the backup tree below `base_path`; folders are
// "/"-separated and relative to `base_path`. Not for use by several threads at once.
class Browser {
 public:
  virtual ~Browser() = default;
  // The names in the folder (MLSD, or NLST where the server has no MLSD); *missing is set and
  // the list empty when there is no such folder.
  virtual utils::Result<std::vector<std::string>> List(const std::string& folder, bool* missing) = 0;
  // DELE of folder/name.
  virtual utils::Status Delete(const std::string& folder, const std::string& name) = 0;
  // RMD of the folder; the server refuses one that is not empty.
  virtual utils::Status RemoveFolder(const std::string& folder) = 0;
};
utils::Result<std::unique_ptr<Browser>> OpenBrowser(const Server& ftp);

}  // namespace mftp
