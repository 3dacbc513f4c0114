#include "internal/clients/mysmb/mysmb.h"
#include "internal/clients/mysmb/mysmb_testing.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <libsmbclient.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "internal/base/logger/logger.h"
#include "internal/base/utils/format.h"
#include "internal/base/utils/utils.h"

namespace mysmb {
namespace {

// Each request on an established connection (connect, login, one write) gets this long.
constexpr int kRequestTimeoutMs = 30000;
constexpr size_t kChunkBytes = 1 << 20;
constexpr long long kProgressStep = 256LL * 1024 * 1024;
constexpr const char* kPartSuffix = ".part";
constexpr const char* kAsideSuffix = ".old";
constexpr mode_t kFolderMode = 0777;

// libsmbclient and threads. The library keeps process-wide state: its configuration (loaded on
// first use and changed by some option setters, such as the protocol range and the debug level),
// a count of live contexts (at zero it tears that state down, and a later context builds it
// again), name-lookup caches and its login modules, set up on first use without locks. Its
// temporary-memory stack is one for the whole process unless the library is given thread
// functions, and then one per thread; without them two threads with contexts of their own crash
// it. So:
// - before any other call into the library it gets thread functions (ThreadFunctions below);
// - one context made on first use lives as long as the process, so the process-wide state is
//   built once and never torn down under another thread's feet; the process-wide options are
//   set once, on it;
// - a client makes its own context and connects (name lookup, login, share) under g_connect_mu;
// - once connected, the library is told the connection is always usable, so a broken connection
//   fails the upload instead of being re-made (name lookup, login) outside the lock;
// - the transfer (folders, file, writes, renames) and the close run without any lock: uploads of
//   different runs go on at the same time, each over its own connection. Only connecting takes
//   turns, which costs a single upload nothing.

// The library's thread interface: the seven functions its documented smbc_thread_impl() takes,
// in that order. This build of the library does not export smbc_thread_impl() or
// smbc_thread_posix(), only the utility library's smb_thread_set_functions() that they call.
struct ThreadFunctions {
  int (*create_mutex)(const char* name, void** lock, const char* location);
  void (*destroy_mutex)(void* lock, const char* location);
  int (*lock_mutex)(void* lock, int lock_type, const char* location);  // 1 lock, 2 unlock
  int (*create_tls)(const char* name, void** key, const char* location);
  void (*destroy_tls)(void** key, const char* location);
  int (*set_tls)(void* key, const void* value, const char* location);
  void* (*get_tls)(void* key, const char* location);
};

constexpr ThreadFunctions kThreadFunctions = {
    [](const char*, void** lock, const char*) {
      *lock = new std::mutex;
      return 0;
    },
    [](void* lock, const char*) { delete static_cast<std::mutex*>(lock); },
    [](void* lock, int lock_type, const char*) {
      auto* mu = static_cast<std::mutex*>(lock);
      if (lock_type == 1) {
        mu->lock();
      } else {
        mu->unlock();
      }
      return 0;
    },
    // A thread's temporary-memory stack is a plain allocation of the library's that nothing
    // else points to: freed when its thread ends.
    [](const char* name, void** key, const char*) {
      auto* k = new pthread_key_t;
      if (pthread_key_create(k, std::strcmp(name, "talloc_stackframe") == 0 ? &std::free : nullptr) != 0) {
        delete k;
        return 1;
      }
      *key = k;
      return 0;
    },
    [](void** key, const char*) {
      auto* k = static_cast<pthread_key_t*>(*key);
      pthread_key_delete(*k);
      delete k;
      *key = nullptr;
    },
    // The library asks for a key's value before it made the key: there is none yet.
    [](void* key, const void* value, const char*) {
      return key == nullptr ? EINVAL : pthread_setspecific(*static_cast<pthread_key_t*>(key), value);
    },
    [](void* key, const char*) {
      return key == nullptr ? nullptr : pthread_getspecific(*static_cast<pthread_key_t*>(key));
    },
};

std::mutex g_connect_mu;
SMBCCTX* g_library = nullptr;  // the context that lives as long as the process; under g_connect_mu
std::atomic<void (*)(SMBCCTX*)> g_context_hook{nullptr};

// Eight random characters and a number no other upload of this process has used.
std::string UniqueTag() {
  static std::atomic<unsigned> counter{0};
  return utils::RandString(8) + std::to_string(++counter);
}

struct SharePath {
  std::string server;
  std::string share;
  std::vector<std::string> folder;  // levels below the share named in the path
};

// Adds the levels of a slash path to `levels`: empty and "." levels vanish, ".." removes the
// level before it but never one that was there before.
void AppendClean(const std::string& path, char sep, std::vector<std::string>* levels) {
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
  if (out.server.empty() || out.server.find_first_of("@:;%?#/ \t\r\n") != std::string::npos) {
    return utils::Status::Error(utils::Sprintf("share path \"%s\" names no usable server", share_path));
  }
  std::vector<std::string> rest;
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

// The kind that goes with the library's errno: a refused login (or no right to the path), a path
// the share does not have, a time-out, or a broken connection or transfer.
utils::ErrorKind KindOf(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return utils::ErrorKind::kAuth;
    case ENOENT:
    case ENOTDIR:
      return utils::ErrorKind::kNotFound;
    case ETIMEDOUT:
      return utils::ErrorKind::kTimeout;
    default:
      return utils::ErrorKind::kIo;
  }
}

void CopyOut(char* dst, int len, const std::string& src) {
  if (len <= 0) return;
  const size_t n = std::min(src.size(), static_cast<size_t>(len - 1));
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

void NoCredentials(SMBCCTX*, const char*, const char*, char* workgroup, int workgroup_len, char* user, int user_len,
                   char* password, int password_len) {
  CopyOut(workgroup, workgroup_len, "");
  CopyOut(user, user_len, "");
  CopyOut(password, password_len, "");
}

// Under g_connect_mu.
utils::Status PrepareLibrary() {
  if (g_library != nullptr) return utils::Status::Ok();
  static const bool threads_ready = [] {
    using SetFunctions = int (*)(const ThreadFunctions*);
    auto set = reinterpret_cast<SetFunctions>(::dlsym(RTLD_DEFAULT, "smb_thread_set_functions"));
    return set != nullptr && set(&kThreadFunctions) == 0;
  }();
  if (!threads_ready) return utils::Status::Error("SMB library: it offers no way to run in several threads");
  SMBCCTX* ctx = smbc_new_context();
  if (ctx == nullptr) return utils::Status::Error(std::string("SMB library: ") + std::strerror(errno));
  smbc_setFunctionAuthDataWithContext(ctx, &NoCredentials);
  smbc_setOptionDebugToStderr(ctx, 1);
  smbc_setDebug(ctx, 0);
  if (smbc_init_context(ctx) == nullptr) {
    // Left as it is, for the reason given in Client::Connect.
    return utils::Status::Error(std::string("SMB library: ") + std::strerror(errno));
  }
  smbc_setOptionProtocols(ctx, "SMB2_02", "SMB3");
  g_library = ctx;
  return utils::Status::Ok();
}

class Client final : public SMBClient {
 public:
  Client(SharePath path, std::string label, std::string user, std::string password)
      : path_(std::move(path)), label_(std::move(label)), user_(std::move(user)), password_(std::move(password)) {}
  ~Client() override { Close(); }

  utils::Status Connect() {
    std::unique_lock lock(g_connect_mu, std::try_to_lock);
    if (!lock.owns_lock()) {
      logger::Infof("%s: waiting for another share connection to be made", label_);
      lock.lock();
    }
    if (auto st = PrepareLibrary(); !st.ok()) return utils::Status::Error(label_ + ": " + st.message());
    SMBCCTX* ctx = smbc_new_context();
    if (ctx == nullptr) return Fail("set up the client", errno);
    smbc_setOptionUserData(ctx, this);
    smbc_setFunctionAuthDataWithContext(ctx, &Client::Auth);
    smbc_setOptionUseKerberos(ctx, 0);
    smbc_setOptionUseCCache(ctx, 0);
    smbc_setOptionNoAutoAnonymousLogin(ctx, 1);
    smbc_setPort(ctx, kSmbPort);
    smbc_setTimeout(ctx, kRequestTimeoutMs);
    if (smbc_init_context(ctx) == nullptr) {
      // Freeing a context that never came up may take one off the library's count of live ones
      // and let it tear down state that other connections use; it is left as it is.
      return Fail("set up the client", errno);
    }
    ctx_ = ctx;
    if (g_context_hook != nullptr) g_context_hook(ctx_);
    // The library connects lazily; a stat of the share makes it connect, log in and open the share.
    struct stat st;
    if (smbc_getFunctionStat(ctx_)(ctx_, Url({}, "").c_str(), &st) != 0) {
      const int err = errno;
      std::string step = "open the share";
      if (err == ECONNREFUSED || err == ETIMEDOUT || err == EHOSTUNREACH || err == ENETUNREACH) {
        step = utils::Sprintf("connect to %s:%d", path_.server, kSmbPort);
      } else if (err == EACCES || err == EPERM) {
        step = "log in as \"" + user_ + "\"";
      }
      return Fail(step, err);
    }
    smbc_setFunctionCheckServer(ctx_, &Client::KeepServer);
    return utils::Status::Ok();
  }

  utils::Status Upload(const std::string& local_file, const std::string& remote_folder,
                       const std::string& file_name) override {
    if (ctx_ == nullptr) return utils::Status::Error(label_ + ": not connected");
    if (file_name.empty() || file_name == "." || file_name == ".." ||
        file_name.find_first_of("/\\") != std::string::npos) {
      return utils::Status::Error(utils::Sprintf("%s: unusable file name \"%s\"", label_, file_name));
    }
    std::FILE* local = std::fopen(local_file.c_str(), "rb");
    if (local == nullptr) return Fail("read local file " + local_file, errno, /*remote=*/false);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(local, &std::fclose);
    struct stat st;
    if (::fstat(fileno(local), &st) != 0) return Fail("read local file " + local_file, errno, false);
    if (!S_ISREG(st.st_mode)) {
      return utils::Status::Error(utils::Sprintf("%s: read local file %s: not a regular file", label_, local_file));
    }

    std::vector<std::string> levels = path_.folder;
    AppendClean(remote_folder, '/', &levels);
    const std::string folder_error = MakeFolders(levels);
    const std::string target = Display(levels, file_name);
    // Names of this upload alone, so uploads of the same file name at once never share one.
    const std::string tag = "." + UniqueTag();
    const std::string partial = file_name + tag + kPartSuffix;
    const std::string partial_url = Url(levels, partial);

    logger::Infof("%s: uploading %s (%d bytes) to %s", label_, local_file, static_cast<long long>(st.st_size), target);
    const auto started = std::chrono::steady_clock::now();
    SMBCFILE* remote = smbc_getFunctionOpen(ctx_)(ctx_, partial_url.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (remote == nullptr) {
      auto st_err = Fail("create " + target, errno);
      return folder_error.empty() ? st_err : utils::Status::Error(st_err.message() + "; " + folder_error);
    }
    utils::Status copied = Copy(local, remote, local_file, target, st.st_size);
    if (smbc_getFunctionClose(ctx_)(ctx_, remote) != 0 && copied.ok()) copied = Fail("close " + target, errno);
    bool keep_partial = false;
    if (copied.ok()) {
      copied = Replace(levels, partial, file_name, file_name + tag + kAsideSuffix, &keep_partial);
    }
    if (!copied.ok()) {
      if (!keep_partial) smbc_getFunctionUnlink(ctx_)(ctx_, partial_url.c_str());
      return copied;
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    logger::Infof("%s: stored %s, %d bytes in %.1f s", label_, target, static_cast<long long>(st.st_size), seconds);
    return utils::Status::Ok();
  }

  utils::Status Probe() {
    if (ctx_ == nullptr) return utils::Status::Error(label_ + ": not connected");
    const std::string name = "morvik-test." + UniqueTag() + ".txt";
    const std::string url = Url(path_.folder, name), shown = Display(path_.folder, name);
    SMBCFILE* f = smbc_getFunctionOpen(ctx_)(ctx_, url.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (f == nullptr) return Fail("create test file " + shown, errno);
    constexpr std::string_view kContent = "Hello World";
    const ssize_t n = smbc_getFunctionWrite(ctx_)(ctx_, f, kContent.data(), kContent.size());
    utils::Status st = n == static_cast<ssize_t>(kContent.size())
                           ? utils::Status::Ok()
                           : Fail("write test file " + shown, n < 0 ? errno : EIO);
    if (smbc_getFunctionClose(ctx_)(ctx_, f) != 0 && st.ok()) st = Fail("close test file " + shown, errno);
    // The test file goes whatever the write found.
    if (smbc_getFunctionUnlink(ctx_)(ctx_, url.c_str()) != 0 && st.ok()) st = Fail("remove test file " + shown, errno);
    return st;
  }

  utils::Result<std::vector<std::string>> List(const std::string& remote_folder, bool* missing) override {
    *missing = false;
    if (ctx_ == nullptr) return utils::Status::Error(label_ + ": not connected");
    const std::vector<std::string> levels = Levels(remote_folder);
    SMBCFILE* dir = smbc_getFunctionOpendir(ctx_)(ctx_, Url(levels, "").c_str());
    if (dir == nullptr) {
      if (errno == ENOENT || errno == ENOTDIR) {
        *missing = true;
        return std::vector<std::string>{};
      }
      return Fail("list " + Display(levels, ""), errno);
    }
    std::vector<std::string> names;
    while (const smbc_dirent* e = smbc_getFunctionReaddir(ctx_)(ctx_, dir)) {
      const std::string name(e->name, strnlen(e->name, e->namelen));
      if ((e->smbc_type == SMBC_DIR || e->smbc_type == SMBC_FILE) && name != "." && name != "..") {
        names.push_back(name);
      }
    }
    smbc_getFunctionClosedir(ctx_)(ctx_, dir);
    return names;
  }

  utils::Status Delete(const std::string& remote_folder, const std::string& file_name) override {
    if (ctx_ == nullptr) return utils::Status::Error(label_ + ": not connected");
    const std::vector<std::string> levels = Levels(remote_folder);
    if (smbc_getFunctionUnlink(ctx_)(ctx_, Url(levels, file_name).c_str()) != 0) {
      return Fail("delete " + Display(levels, file_name), errno);
    }
    return utils::Status::Ok();
  }

  utils::Status RemoveFolder(const std::string& remote_folder) override {
    if (ctx_ == nullptr) return utils::Status::Error(label_ + ": not connected");
    std::vector<std::string> levels = Levels(remote_folder);
    if (levels.size() <= path_.folder.size()) return utils::Status::Error(label_ + ": the share path is never removed");
    const std::string last = levels.back();
    levels.pop_back();
    if (smbc_getFunctionRmdir(ctx_)(ctx_, Url(levels, last).c_str()) != 0) {
      return Fail("remove folder " + Display(levels, last), errno);
    }
    return utils::Status::Ok();
  }

  utils::Result<int64_t> Size(const std::string& remote_folder, const std::string& file_name) override {
    if (ctx_ == nullptr) return utils::Status::Error(label_ + ": not connected");
    const std::vector<std::string> levels = Levels(remote_folder);
    struct stat st;
    if (smbc_getFunctionStat(ctx_)(ctx_, Url(levels, file_name).c_str(), &st) != 0) {
      return Fail("size of " + Display(levels, file_name), errno);
    }
    return static_cast<int64_t>(st.st_size);
  }

  utils::Status Download(const std::string& remote_folder, const std::string& file_name, int64_t* size,
                         const std::function<bool(const char*, size_t)>& sink) override {
    if (ctx_ == nullptr) return utils::Status::Error(label_ + ": not connected");
    const std::vector<std::string> levels = Levels(remote_folder);
    const std::string url = Url(levels, file_name), shown = Display(levels, file_name);
    SMBCFILE* f = smbc_getFunctionOpen(ctx_)(ctx_, url.c_str(), O_RDONLY, 0);
    if (f == nullptr) return Fail("read " + shown, errno);
    struct stat st;
    utils::Status out;
    if (smbc_getFunctionFstat(ctx_)(ctx_, f, &st) != 0) {
      out = Fail("size of " + shown, errno);
    } else {
      *size = static_cast<int64_t>(st.st_size);
      std::vector<char> buf(kChunkBytes);
      for (;;) {
        const ssize_t n = smbc_getFunctionRead(ctx_)(ctx_, f, buf.data(), buf.size());
        if (n < 0) {
          out = Fail("read " + shown, errno);
          break;
        }
        if (n == 0 || !sink(buf.data(), static_cast<size_t>(n))) break;
      }
    }
    smbc_getFunctionClose(ctx_)(ctx_, f);
    return out;
  }

  void Close() override {
    if (ctx_ != nullptr) smbc_free_context(ctx_, 1);
    ctx_ = nullptr;
  }

 private:
  static int KeepServer(SMBCCTX*, SMBCSRV*) { return 0; }

  static void Auth(SMBCCTX* c, const char*, const char*, char* workgroup, int workgroup_len, char* user,
                   int user_len, char* password, int password_len) {
    auto* self = static_cast<Client*>(smbc_getOptionUserData(c));
    CopyOut(workgroup, workgroup_len, "");
    CopyOut(user, user_len, self->user_);
    CopyOut(password, password_len, self->password_);
  }

  utils::Status Fail(const std::string& what, int err, bool remote = true) const {
    return utils::Status::Error(
        KindOf(err), utils::Sprintf("%s: %s: %s", label_, what, remote ? Reason(err) : std::string(std::strerror(err))));
  }

  // smb://server/share/level/.../name with every piece escaped, so no name can act as URL syntax.
  std::string Url(const std::vector<std::string>& levels, const std::string& name) const {
    std::string url = "smb://" + path_.server + "/" + utils::PathEscape(path_.share) + "/";
    for (const auto& level : levels) url += utils::PathEscape(level) + "/";
    return url + utils::PathEscape(name);
  }

  std::vector<std::string> Levels(const std::string& remote_folder) const {
    std::vector<std::string> levels = path_.folder;
    AppendClean(remote_folder, '/', &levels);
    return levels;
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
        if (std::ferror(local)) return Fail("read local file " + local_file, errno ? errno : EIO, false);
        break;
      }
      for (size_t done = 0; done < got;) {
        const ssize_t n = smbc_getFunctionWrite(ctx_)(ctx_, remote, buf.data() + done, got - done);
        if (n <= 0) return Fail("write " + target, n < 0 ? errno : EIO);
        done += static_cast<size_t>(n);
      }
      sent += static_cast<long long>(got);
      if (sent >= next_report) {
        logger::Infof("%s: %d of %d MiB written to %s", label_, sent >> 20, size >> 20, target);
        next_report += kProgressStep;
      }
    }
    if (sent != size) {
      return utils::Status::Error(utils::Sprintf("%s: %s changed size during the upload (%d of %d bytes)", label_,
                                                 local_file, sent, size));
    }
    return utils::Status::Ok();
  }

  // The library's rename makes way for the new name by deleting a file of that name first, so a
  // failure after that loses both copies. A file of the final name is moved aside instead and
  // removed only once the new one is in place; if the new one cannot be put there, the old one
  // goes back. Should even that fail, both stay (*keep_partial) and the error says where.
  utils::Status Replace(const std::vector<std::string>& levels, const std::string& partial, const std::string& name,
                        const std::string& aside, bool* keep_partial) {
    auto rename = smbc_getFunctionRename(ctx_);
    const std::string partial_url = Url(levels, partial), final_url = Url(levels, name), aside_url = Url(levels, aside);
    const std::string what = "rename the finished upload to " + Display(levels, name);
    const bool had_old = rename(ctx_, final_url.c_str(), ctx_, aside_url.c_str()) == 0;
    if (!had_old && errno != ENOENT) return Fail("move the previous " + Display(levels, name) + " aside", errno);
    if (rename(ctx_, partial_url.c_str(), ctx_, final_url.c_str()) == 0) {
      if (had_old && smbc_getFunctionUnlink(ctx_)(ctx_, aside_url.c_str()) != 0) {
        logger::Warnf("%s: the previous %s is kept as %s: %s", label_, Display(levels, name), Display(levels, aside),
                      Reason(errno));
      }
      return utils::Status::Ok();
    }
    const int err = errno;
    if (!had_old || rename(ctx_, aside_url.c_str(), ctx_, final_url.c_str()) == 0) return Fail(what, err);
    *keep_partial = true;
    return utils::Status::Error(utils::Sprintf("%s: %s: %s; the previous file is kept as %s and the new one as %s",
                                               label_, what, Reason(err), Display(levels, aside),
                                               Display(levels, partial)));
  }

  SharePath path_;
  std::string label_;
  std::string user_;
  std::string password_;
  SMBCCTX* ctx_ = nullptr;
};

std::string Label(const std::string& share_path) { return "share " + share_path; }

}  // namespace

void SetContextHookForTest(void (*hook)(SMBCCTX*)) { g_context_hook = hook; }

utils::Result<std::string> ServerName(const std::string& share_path) {
  auto parsed = ParseSharePath(share_path);
  if (!parsed.ok()) return parsed.status();
  return parsed->server;
}

utils::Result<std::unique_ptr<SMBClient>> NewSMBClient(const std::string& server, const std::string& user,
                                                       const std::string& password, const std::string& share_path) {
  auto parsed = ParseSharePath(share_path);
  if (!parsed.ok()) return utils::Status::Error(Label(share_path) + ": " + parsed.message());
  parsed->server = server;
  auto client = std::make_unique<Client>(std::move(*parsed), Label(share_path), user, password);
  MORVIK_RETURN_IF_ERROR(client->Connect());
  return std::unique_ptr<SMBClient>(std::move(client));
}

utils::Status TestShare(const std::string& user, const std::string& password, const std::string& share_path) {
  auto parsed = ParseSharePath(share_path);
  if (!parsed.ok()) return utils::Status::Error(Label(share_path) + ": " + parsed.message());
  Client client(std::move(*parsed), Label(share_path), user, password);
  MORVIK_RETURN_IF_ERROR(client.Connect());
  return client.Probe();
}

utils::Status TransportShare(const std::string& user, const std::string& password, const std::string& share_path,
                             const std::string& local_file, const std::string& remote_folder,
                             const std::string& file_name) {
  auto server = ServerName(share_path);
  utils::Status st = server.status();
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
