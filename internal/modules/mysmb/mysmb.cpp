/*
 * Uploads a local file to an SMB share through libsmbclient. TransportShare takes the server from
 * the share path, has NewSMBClient parse the path again and connect, then calls Upload and Close
 * and logs a failure once. Upload creates the folders, writes under a temporary name and renames
 * at the end, so an unfinished file does not carry the final name. A Client holds the process-wide
 * library lock from Connect to Close, so a client kept open makes uploads on other threads wait.
 */
#include "internal/modules/mysmb/mysmb.h"

#include <fcntl.h>
#include <libsmbclient.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "internal/modules/logger/logger.h"
#include "internal/modules/utils/format.h"
#include "internal/modules/utils/utils.h"

namespace mysmb {
namespace {

// Each request on an established connection (connect, login, one write) gets this long.
constexpr int kRequestTimeoutMs = 30000;
// One read from the local file takes up to 1 MiB, so memory use does not grow with the file.
constexpr size_t kChunkBytes = 1 << 20;
constexpr long long kProgressStep = 256LL * 1024 * 1024;
// Marks an upload in progress; Replace removes it by renaming.
constexpr const char* kPartSuffix = ".part";
constexpr mode_t kFolderMode = 0777;

// libsmbclient keeps process-wide state (its talloc stack frames) that two threads must not use
// at once, even with separate contexts: a client holds this from connection to close, so uploads
// from different runs take turns. Recursive, so one thread may hold several clients.
std::recursive_mutex g_library_mu;

// The pieces are stored unescaped. Url escapes the share and the folders when it builds an
// address, while the server goes in as it is.
struct SharePath {
  std::string server;
  std::string share;
  std::vector<std::string> folder;  // levels below the share named in the path
};

// Adds the levels of a slash path to `levels`: empty and "." levels vanish, ".." removes the
// level before it but never one that was there before.
void AppendClean(const std::string& path, char sep, std::vector<std::string>* levels) {
  // Levels already present form a floor. With {"backup"} and the path "a/../../b", a is added and
  // removed, the second ".." finds the floor and is ignored, and the result is backup, b.
  const size_t floor = levels->size();
  for (auto& level : utils::Split(path, sep)) {
    if (level.empty() || level == ".") continue;
    if (level == "..") {
      if (levels->size() > floor) levels->pop_back();
      continue;
    }
    levels->push_back(level);
  }
}

// Accepts both slash styles: "//nas/backup/./db/../x" gives server nas, share backup and the
// folder list {"x"}.
utils::Result<SharePath> ParseSharePath(const std::string& share_path) {
  std::string p = share_path;
  std::replace(p.begin(), p.end(), '/', '\\');
  while (p.rfind(".\\", 0) == 0) p.erase(0, 2);
  if (p.size() < 3 || p[0] != '\\' || p[1] != '\\') {
    return utils::Status::Error(utils::Sprintf("share path \"%s\" is not of the form \\\\server\\share", share_path));
  }
  p.erase(0, 2);
  SharePath out;
  const size_t sep = p.find('\\');
  out.server = p.substr(0, sep);
  // The server name is not escaped in the URL, so characters that have a meaning there, and white
  // space, are refused here.
  if (out.server.empty() || out.server.find_first_of("@:;%?#/ \t\r\n") != std::string::npos) {
    return utils::Status::Error(utils::Sprintf("share path \"%s\" names no usable server", share_path));
  }
  std::vector<std::string> rest;
  // The share is cleaned together with the folders and is simply the first level left, so
  // "\\nas\a\..\b" has the share b. If nothing is left, the path names no share.
  if (sep != std::string::npos) AppendClean(p.substr(sep + 1), '\\', &rest);
  if (rest.empty()) return utils::Status::Error(utils::Sprintf("share path \"%s\" names no share", share_path));
  out.share = rest.front();
  out.folder.assign(rest.begin() + 1, rest.end());
  return out;
}

// The one place where the library's errno becomes words.
std::string Reason(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return "access denied (wrong user or password, or no right to write there)";
    case ENOENT:
      return "no such share or folder";
    case ECONNREFUSED:
      return "connection refused (no SMB server on port 445)";
    case ETIMEDOUT:
      return utils::Sprintf("no answer within %d s", kRequestTimeoutMs / 1000);
    default:
      return std::strerror(err);
  }
}

// len counts the terminating NUL: a longer text is cut to len - 1 characters, and a buffer without
// room for even the NUL is left alone.
void CopyOut(char* dst, int len, const std::string& src) {
  if (len <= 0) return;
  const size_t n = std::min(src.size(), static_cast<size_t>(len - 1));
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

class Client final : public SMBClient {
 public:
  Client(SharePath path, std::string label, std::string user, std::string password)
      : path_(std::move(path)), label_(std::move(label)), user_(std::move(user)), password_(std::move(password)) {}
  ~Client() override { Close(); }

  utils::Status Connect() {
    // Trying first serves only to log that there is a wait; the plain lock() then blocks. If a
    // later step fails, the lock stays held until Close or the destructor releases it.
    lock_ = std::unique_lock(g_library_mu, std::try_to_lock);
    if (!lock_.owns_lock()) {
      logger::Infof("%s: waiting for another share upload to finish", label_);
      lock_.lock();
    }
    {
      ctx_ = smbc_new_context();
      if (ctx_ == nullptr) return Fail("set up the client", errno);
      // Auth is static and finds its Client through this pointer, so the object must stay at the
      // same address while the context lives.
      smbc_setOptionUserData(ctx_, this);
      smbc_setFunctionAuthDataWithContext(ctx_, &Client::Auth);
      // Kerberos and its ticket cache are off, so the given user and password are what counts.
      // Without the anonymous fallback a wrong password fails instead of becoming a guest session.
      smbc_setOptionUseKerberos(ctx_, 0);
      smbc_setOptionUseCCache(ctx_, 0);
      smbc_setOptionNoAutoAnonymousLogin(ctx_, 1);
      smbc_setOptionDebugToStderr(ctx_, 1);
      smbc_setDebug(ctx_, 0);
      smbc_setPort(ctx_, kSmbPort);
      smbc_setTimeout(ctx_, kRequestTimeoutMs);
      if (smbc_init_context(ctx_) == nullptr) {
        // errno is saved first because freeing the context may change it. Clearing ctx_ keeps
        // Close from freeing it a second time.
        const int err = errno;
        smbc_free_context(ctx_, 1);
        ctx_ = nullptr;
        return Fail("set up the client", err);
      }
      // The range starts at SMB 2.02, so the older SMB1 is not negotiated.
      smbc_setOptionProtocols(ctx_, "SMB2_02", "SMB3");
    }
    // The library connects lazily; a stat of the share makes it connect, log in and open the share.
    struct stat st;
    if (smbc_getFunctionStat(ctx_)(ctx_, Url({}, "").c_str(), &st) != 0) {
      const int err = errno;
      std::string step = "open the share";
      // One stat covers connecting, logging in and opening the share, so the error code is used to
      // tell which step failed. Codes outside these two groups, such as ENOENT, remain "open the
      // share".
      if (err == ECONNREFUSED || err == ETIMEDOUT || err == EHOSTUNREACH || err == ENETUNREACH) {
        step = utils::Sprintf("connect to %s:%d", path_.server, kSmbPort);
      } else if (err == EACCES || err == EPERM) {
        step = "log in as \"" + user_ + "\"";
      }
      return Fail(step, err);
    }
    return utils::Status::Ok();
  }

  utils::Status Upload(const std::string& local_file, const std::string& remote_folder,
                       const std::string& file_name) override {
    if (ctx_ == nullptr) return utils::Status::Error(label_ + ": not connected");
    // The folder is cleaned level by level, but the file name must be a single piece; a separator
    // in it would place the file elsewhere.
    if (file_name.empty() || file_name == "." || file_name == ".." ||
        file_name.find_first_of("/\\") != std::string::npos) {
      return utils::Status::Error(utils::Sprintf("%s: unusable file name \"%s\"", label_, file_name));
    }
    std::FILE* local = std::fopen(local_file.c_str(), "rb");
    // Local errors keep the system's wording, since Reason would turn a missing local file into
    // "no such share or folder".
    if (local == nullptr) return Fail("read local file " + local_file, errno, /*remote=*/false);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(local, &std::fclose);
    struct stat st;
    // Asking the open file, not the path, describes exactly what will be read. fopen can succeed
    // on a folder in read mode, so the type is checked as well.
    if (::fstat(fileno(local), &st) != 0) return Fail("read local file " + local_file, errno, false);
    if (!S_ISREG(st.st_mode)) {
      return utils::Status::Error(utils::Sprintf("%s: read local file %s: not a regular file", label_, local_file));
    }

    std::vector<std::string> levels = path_.folder;
    // The folders of the share path are the floor here, so ".." in remote_folder cannot climb
    // above them.
    AppendClean(remote_folder, '/', &levels);
    // A folder error does not stop the upload: creating the file may still work, for example when
    // the folder exists but may not be created by this user. The text is used only if opening the
    // file fails.
    const std::string folder_error = MakeFolders(levels);
    const std::string target = Display(levels, file_name);
    const std::string partial_url = Url(levels, file_name + kPartSuffix);

    logger::Infof("%s: uploading %s (%d bytes) to %s", label_, local_file, static_cast<long long>(st.st_size), target);
    const auto started = std::chrono::steady_clock::now();
    // O_TRUNC lets an upload start over on a temporary file left by an earlier one.
    SMBCFILE* remote = smbc_getFunctionOpen(ctx_)(ctx_, partial_url.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (remote == nullptr) {
      auto st_err = Fail("create " + target, errno);
      return folder_error.empty() ? st_err : utils::Status::Error(st_err.message() + "; " + folder_error);
    }
    utils::Status copied = Copy(local, remote, local_file, target, st.st_size);
    // The remote file is closed even after a failed copy, but a close error counts only if the
    // copy went well, so the first cause is the one reported. The rename has to wait until the
    // handle is closed.
    if (smbc_getFunctionClose(ctx_)(ctx_, remote) != 0 && copied.ok()) copied = Fail("close " + target, errno);
    if (copied.ok()) copied = Replace(partial_url, Url(levels, file_name), target);
    if (!copied.ok()) {
      // The result of the removal is ignored, so the caller still gets the error that ended the
      // upload.
      smbc_getFunctionUnlink(ctx_)(ctx_, partial_url.c_str());
      return copied;
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    logger::Infof("%s: stored %s, %d bytes in %.1f s", label_, target, static_cast<long long>(st.st_size), seconds);
    return utils::Status::Ok();
  }

  void Close() override {
    // The context is freed while the lock is still held, because freeing it uses the library's
    // shared state too. A second call finds nothing left to do, so an explicit Close followed by
    // the destructor is fine.
    if (ctx_ != nullptr) smbc_free_context(ctx_, 1);
    ctx_ = nullptr;
    if (lock_.owns_lock()) lock_.unlock();
  }

 private:
  // The library calls this when it needs credentials. The server and share it passes are ignored,
  // as one Client serves one share with one login.
  static void Auth(SMBCCTX* c, const char*, const char*, char* workgroup, int workgroup_len, char* user,
                   int user_len, char* password, int password_len) {
    auto* self = static_cast<Client*>(smbc_getOptionUserData(c));
    CopyOut(workgroup, workgroup_len, "");
    CopyOut(user, user_len, self->user_);
    CopyOut(password, password_len, self->password_);
  }

  utils::Status Fail(const std::string& what, int err, bool remote = true) const {
    return utils::Status::Error(
        utils::Sprintf("%s: %s: %s", label_, what, remote ? Reason(err) : std::string(std::strerror(err))));
  }

  // smb://server/share/level/.../name with every piece escaped, so no name can act as URL syntax.
  std::string Url(const std::vector<std::string>& levels, const std::string& name) const {
    std::string url = "smb://" + path_.server + "/" + utils::PathEscape(path_.share) + "/";
    for (const auto& level : levels) url += utils::PathEscape(level) + "/";
    return url + utils::PathEscape(name);
  }

  std::string Display(const std::vector<std::string>& levels, const std::string& name) const {
    std::string text = path_.share;
    for (const auto& level : levels) text += "\\" + level;
    return text + "\\" + name;
  }

  // Every missing level, from the top. A level that cannot be made is left for the file
  // creation to report; the first such reason is returned to go with that report.
  std::string MakeFolders(const std::vector<std::string>& levels) {
    std::string first_error;
    std::vector<std::string> upto;
    for (const auto& level : levels) {
      upto.push_back(level);
      // Each level is attempted without asking first whether it exists; EEXIST is the normal
      // answer for a folder that is already there.
      if (smbc_getFunctionMkdir(ctx_)(ctx_, Url(upto, "").c_str(), kFolderMode) == 0 || errno == EEXIST) continue;
      if (first_error.empty()) first_error = "create folder " + Display(upto, "") + ": " + Reason(errno);
    }
    return first_error;
  }

  utils::Status Copy(std::FILE* local, SMBCFILE* remote, const std::string& local_file, const std::string& target,
                     long long size) {
    std::vector<char> buf(kChunkBytes);
    long long sent = 0, next_report = kProgressStep;
    for (;;) {
      const size_t got = std::fread(buf.data(), 1, buf.size(), local);
      if (got == 0) {
        // fread returns 0 both at the end of the file and on an error, and only ferror tells them
        // apart. EIO stands in when errno gives no cause.
        if (std::ferror(local)) return Fail("read local file " + local_file, errno ? errno : EIO, false);
        break;
      }
      for (size_t done = 0; done < got;) {
        // A write may take fewer bytes than offered, so the loop goes on from the first unsent
        // byte.
        const ssize_t n = smbc_getFunctionWrite(ctx_)(ctx_, remote, buf.data() + done, got - done);
        // A result of 0 must end the copy too, or the loop would never advance.
        if (n <= 0) return Fail("write " + target, n < 0 ? errno : EIO);
        done += static_cast<size_t>(n);
      }
      sent += static_cast<long long>(got);
      // The first progress line comes once 256 MiB are written, the next at 512 MiB. Shifting by
      // 20 bits turns bytes into MiB.
      if (sent >= next_report) {
        logger::Infof("%s: %d of %d MiB written to %s", label_, sent >> 20, size >> 20, target);
        next_report += kProgressStep;
      }
    }
    // size was taken before the copy, so a file that grew or shrank meanwhile is caught here. The
    // error makes Upload remove the temporary file before it gets the final name.
    if (sent != size) {
      return utils::Status::Error(utils::Sprintf("%s: %s changed size during the upload (%d of %d bytes)", label_,
                                                 local_file, sent, size));
    }
    return utils::Status::Ok();
  }

  // SMB renames do not replace; an older file of the final name goes first.
  utils::Status Replace(const std::string& from, const std::string& to, const std::string& target) {
    // If no file has the final name, the first rename is enough. After any failure the target is
    // removed and the rename tried once more; only the second error is reported.
    auto rename = smbc_getFunctionRename(ctx_);
    if (rename(ctx_, from.c_str(), ctx_, to.c_str()) == 0) return utils::Status::Ok();
    smbc_getFunctionUnlink(ctx_)(ctx_, to.c_str());
    if (rename(ctx_, from.c_str(), ctx_, to.c_str()) == 0) return utils::Status::Ok();
    return Fail("rename the finished upload to " + target, errno);
  }

  SharePath path_;
  std::string label_;
  std::string user_;
  std::string password_;
  SMBCCTX* ctx_ = nullptr;
  // Empty until Connect takes the mutex. A mutex must be released by the thread that locked it, so
  // Connect and Close belong on the same thread.
  std::unique_lock<std::recursive_mutex> lock_;
};

std::string Label(const std::string& share_path) { return "share " + share_path; }

}  // namespace

utils::Result<std::string> ServerName(const std::string& share_path) {
  auto parsed = ParseSharePath(share_path);
  if (!parsed.ok()) return parsed.status();
  return parsed->server;
}

utils::Result<std::unique_ptr<SMBClient>> NewSMBClient(const std::string& server, const std::string& user,
                                                       const std::string& password, const std::string& share_path) {
  auto parsed = ParseSharePath(share_path);
  if (!parsed.ok()) return utils::Status::Error(Label(share_path) + ": " + parsed.message());
  // The connection goes to the server passed in, while the label in messages keeps the share path
  // as it was given.
  parsed->server = server;
  auto client = std::make_unique<Client>(std::move(*parsed), Label(share_path), user, password);
  // On failure the client is destroyed on return, which frees the context and releases the library
  // lock.
  MORVIK_RETURN_IF_ERROR(client->Connect());
  return std::unique_ptr<SMBClient>(std::move(client));
}

utils::Status TransportShare(const std::string& user, const std::string& password, const std::string& share_path,
                             const std::string& local_file, const std::string& remote_folder,
                             const std::string& file_name) {
  auto server = ServerName(share_path);
  utils::Status st = server.status();
  // Each step runs only if the one before succeeded, and st ends up with the first error, which is
  // logged and returned.
  if (st.ok()) {
    auto client = NewSMBClient(*server, user, password, share_path);
    st = client.status();
    if (st.ok()) {
      st = (*client)->Upload(local_file, remote_folder, file_name);
      (*client)->Close();
    }
  }
  if (!st.ok()) logger::Errorf("%s", st.message());
  return st;
}

}  // namespace mysmb
