#include "internal/clients/mftp/mftp.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "internal/base/app/app.h"
#include "internal/base/logger/logger.h"
#include "internal/base/utils/utils.h"
#include "internal/clients/curlutil/curlutil.h"

namespace mftp {
namespace {

// After the dial: the TLS handshake and the login together. Servers that slow down logins on
// purpose answer the password after several seconds.
constexpr long kLoginTimeoutSeconds = 120;
// A reply can take this long once connected (a slow MKD or rename on a busy server).
constexpr long kResponseTimeoutSeconds = 60;
// A transfer slower than 1 byte/s for this long is considered dead. Nothing bounds the whole
// upload: a large backup on a slow line may take hours and still be fine.
constexpr long kStallSeconds = 120;
constexpr curl_off_t kProgressStep = 256LL * 1024 * 1024;
constexpr const char* kTestContent = "Hello World";
constexpr const char* kAnonymousUser = "anonymous";
constexpr const char* kAnonymousPassword = "morvik@localhost";
constexpr const char* kPartSuffix = ".part";

std::string Label(const Server& ftp) {
  static const char* kKinds[] = {"", "ftp", "ftps implicit", "ftp explicit TLS"};
  const bool known = ftp.tls_mode >= kPlain && ftp.tls_mode <= kExplicitTls;
  return utils::Sprintf("FTP %s:%d (%s)", ftp.host, ftp.port, known ? kKinds[ftp.tls_mode] : "?");
}

// A name that goes into an FTP command line must not be able to end that line.
bool SafeName(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

// The server folder of `base_path` "/" remote_folder, cleaned like a slash path: empty and "." levels
// vanish, ".." removes the level before it and never climbs above the start.
struct RemoteFolder {
  bool absolute = false;
  std::vector<std::string> levels;
};

RemoteFolder CleanFolder(const std::string& base, const std::string& sub) {
  RemoteFolder out;
  out.absolute = !base.empty() && base[0] == '/';
  for (const auto& part : {base, sub}) {
    for (auto& level : utils::Split(part, '/')) {
      if (level.empty() || level == ".") continue;
      if (level == "..") {
        if (!out.levels.empty()) out.levels.pop_back();
        continue;
      }
      out.levels.push_back(level);
    }
  }
  return out;
}

std::string FolderText(const RemoteFolder& f) {
  std::string text = f.absolute ? "/" : "";
  for (size_t i = 0; i < f.levels.size(); ++i) text += (i ? "/" : "") + f.levels[i];
  return text.empty() ? "." : text;
}

struct Session {
  curlutil::Handle curl;
  std::string base_url;  // scheme://host:port
  std::string label;
  std::string last_reply;  // the server's most recent reply line
  std::string dial_error;  // why the last dial failed, when it did
  long dial_seconds = kConnectTimeoutSeconds;
  // Active mode: after the control connection, libcurl asks for the sockets it listens on for
  // data connections; those must be handed over unconnected.
  bool active = false;
  bool control_dialled = false;
  bool dial_timed_out = false;
  std::chrono::steady_clock::time_point last_used{};  // the end of the last call; zero before the first
  char errbuf[CURL_ERROR_SIZE] = {};
};

// libcurl's own connect time-out covers the TLS handshake and the login as well; the dial alone
// is bounded here, and the socket handed over already connected.
curl_socket_t Dial(void* user, curlsocktype, curl_sockaddr* addr) {
  auto* s = static_cast<Session*>(user);
  const int fd = ::socket(addr->family, addr->socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, addr->protocol);
  if (fd < 0) {
    s->dial_error = std::string("socket: ") + std::strerror(errno);
    return CURL_SOCKET_BAD;
  }
  if (s->active && s->control_dialled) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
  }
  int err = ::connect(fd, &addr->addr, addr->addrlen) == 0 ? 0 : errno;
  if (err == EINPROGRESS) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(s->dial_seconds);
    pollfd p{fd, POLLOUT, 0};
    int ready = 0;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
      if (ready >= 0 || errno != EINTR) break;
    }
    socklen_t len = sizeof err;
    if (ready == 0) {
      err = ETIMEDOUT;
    } else if (ready < 0) {
      err = errno;
    } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
      err = errno;
    }
  }
  if (err != 0) {
    s->dial_timed_out = err == ETIMEDOUT;
    s->dial_error = err == ETIMEDOUT ? utils::Sprintf("no answer within %d s", s->dial_seconds)
                                     : std::string(std::strerror(err));
    ::close(fd);
    return CURL_SOCKET_BAD;
  }
  s->control_dialled = true;
  return fd;
}

// Only the control connection (and a passive data connection) comes from Dial; a data connection
// the server made to us in active mode is accepted by libcurl, which takes any answer other than
// "OK" for it as an abort.
int AlreadyConnected(void*, curl_socket_t, curlsocktype type) {
  return type == CURLSOCKTYPE_IPCXN ? CURL_SOCKOPT_ALREADY_CONNECTED : CURL_SOCKOPT_OK;
}

size_t OnReply(char* data, size_t size, size_t n, void* user) {
  std::string line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // Only complete replies ("226 ..."), not continuation lines of a multi-line reply.
  if (line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) && line[3] == ' ') {
    static_cast<Session*>(user)->last_reply = line;
  }
  return size * n;
}

size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

// The kind of a failed command: a refused login, a time-out, a file or folder the server does not
// have (it cannot be entered, or the server answers 550), or a broken transfer.
utils::ErrorKind KindOf(CURLcode rc, long reply_code, bool dial_timed_out) {
  if (rc == CURLE_LOGIN_DENIED) return utils::ErrorKind::kAuth;
  if (rc == CURLE_OPERATION_TIMEDOUT || dial_timed_out) return utils::ErrorKind::kTimeout;
  if (rc == CURLE_REMOTE_FILE_NOT_FOUND || rc == CURLE_REMOTE_ACCESS_DENIED || reply_code == 550) {
    return utils::ErrorKind::kNotFound;
  }
  return utils::ErrorKind::kIo;
}

std::string UrlFor(const Session& s, const RemoteFolder& folder, const std::string& file) {
  std::string url = s.base_url + "/";
  // curl changes into each level in turn; an absolute folder starts with an escaped "/".
  if (folder.absolute) url += "%2F";
  for (const auto& level : folder.levels) url += utils::PathEscape(level) + "/";
  return url + utils::PathEscape(file);
}

// Connection settings common to every command of a session; nothing is sent yet. The session
// lives on the heap because libcurl keeps pointers to its reply and error buffers.
utils::Result<std::unique_ptr<Session>> Open(const Server& ftp) {
  auto session = std::make_unique<Session>();
  Session& s = *session;
  s.label = Label(ftp);
  if (ftp.tls_mode < kPlain || ftp.tls_mode > kExplicitTls) {
    return utils::Status::Invalid(utils::Sprintf("%s: unknown connect type %d (1 plain, 2 implicit TLS, 3 explicit TLS)",
                                               s.label, ftp.tls_mode));
  }
  if (ftp.host.empty() || ftp.host.find_first_of("/@?#[] \t\r\n%") != std::string::npos) {
    return utils::Status::Invalid(utils::Sprintf("%s: not a host address: \"%s\"", s.label, ftp.host));
  }
  if (ftp.port < 1 || ftp.port > 65535) return utils::Status::Invalid(utils::Sprintf("%s: port out of range", s.label));
  s.curl = curlutil::NewHandle();
  if (!s.curl) return utils::Status::Error(s.label + ": cannot create a transfer handle");

  const bool implicit = ftp.tls_mode == kImplicitTls;
  const std::string host = ftp.host.find(':') != std::string::npos ? "[" + ftp.host + "]" : ftp.host;
  s.base_url = std::string(implicit ? "ftps://" : "ftp://") + host + ":" + std::to_string(ftp.port);
  CURL* c = s.curl.get();
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, s.errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &Dial);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &s);
  curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, &AlreadyConnected);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kLoginTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, kResponseTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  if (ftp.timeout_seconds > 0) s.dial_seconds = ftp.timeout_seconds;
  if (ftp.active_mode) {
    s.active = true;
    curl_easy_setopt(c, CURLOPT_FTPPORT, "-");
  }
  // Anonymous servers take any mail address as the password; the stored user and password are
  // not sent anywhere.
  curl_easy_setopt(c, CURLOPT_USERNAME, ftp.anonymous ? kAnonymousUser : ftp.user.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, ftp.anonymous ? kAnonymousPassword : ftp.password.c_str());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnReply);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &s);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Discard);
  if (ftp.tls_mode != kPlain) {
    // Explicit TLS: AUTH TLS before USER, and a refusal ends the session before any login.
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    // libcurl would try the obsolete "AUTH SSL" first.
    curl_easy_setopt(c, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    MORVIK_RETURN_IF_ERROR(curlutil::UseVerifiedTls(c, app::GetSetting().TrustedCAFile));
  }
  return session;
}

void ClearReplies(Session& s) {
  s.errbuf[0] = '\0';
  s.last_reply.clear();
  s.dial_error.clear();
  s.dial_timed_out = false;
}

// Servers close a control connection left idle (vsftpd after five minutes, many sooner), and a
// session kept for several calls (retention, a scan) can sit idle that long while other places
// are walked. libcurl then stumbles on the server's closing words (a time-out, or a read of freed
// memory in 7.88), so a connection idle for longer than this is not used again: the call logs in
// on a new one, which costs one login.
constexpr auto kKeptConnectionIdle = std::chrono::seconds(2);

CURLcode PerformOnSession(Session& s) {
  CURL* c = s.curl.get();
  ClearReplies(s);
  const auto now = std::chrono::steady_clock::now();
  const bool stale = s.last_used != std::chrono::steady_clock::time_point{} && now - s.last_used > kKeptConnectionIdle;
  if (stale) curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  const CURLcode rc = curl_easy_perform(c);
  if (stale) curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 0L);
  s.last_used = std::chrono::steady_clock::now();
  return rc;
}

// Runs the prepared command; a refused login also goes to standard output with the server's words.
utils::Status Perform(Session& s, const Server& ftp, const std::string& what) {
  const CURLcode rc = PerformOnSession(s);
  if (rc == CURLE_OK) return utils::Status::Ok();
  if (rc == CURLE_LOGIN_DENIED) {
    logger::Print(s.last_reply);
    return utils::Status::Auth(utils::Sprintf("%s: login as \"%s\" refused: %s", s.label,
                                               ftp.anonymous ? kAnonymousUser : ftp.user,
                                               s.last_reply.empty() ? curlutil::ErrorText(rc, s.errbuf) : s.last_reply));
  }
  std::string reason = curlutil::ErrorText(rc, s.errbuf);
  if (!s.dial_error.empty()) reason += " (" + s.dial_error + ")";
  if (!s.last_reply.empty() && reason.find(s.last_reply) == std::string::npos &&
      s.last_reply.compare(0, 1, "2") != 0) {
    reason += " (server: " + s.last_reply + ")";
  }
  long code = 0;
  curl_easy_getinfo(s.curl.get(), CURLINFO_RESPONSE_CODE, &code);
  return utils::Status::Error(KindOf(rc, code, s.dial_timed_out), utils::Sprintf("%s: %s: %s", s.label, what, reason));
}

struct LocalSource {
  std::FILE* file = nullptr;
  std::string path;
  curl_off_t size = 0;
  curl_off_t sent = 0;
  curl_off_t next_report = kProgressStep;
  int read_errno = 0;
  std::string label;
  ~LocalSource() {
    if (file) std::fclose(file);
  }
};

size_t ReadLocal(char* buffer, size_t size, size_t n, void* user) {
  auto* src = static_cast<LocalSource*>(user);
  const size_t got = std::fread(buffer, 1, size * n, src->file);
  if (got == 0 && std::ferror(src->file)) {
    src->read_errno = errno ? errno : EIO;
    return CURL_READFUNC_ABORT;
  }
  src->sent += static_cast<curl_off_t>(got);
  if (src->sent >= src->next_report) {
    logger::Infof("%s: %d of %d MiB sent", src->label, src->sent >> 20, src->size >> 20);
    src->next_report += kProgressStep;
  }
  return got;
}

utils::Status OpenLocal(const std::string& path, LocalSource* src) {
  src->path = path;
  src->file = std::fopen(path.c_str(), "rb");
  if (src->file == nullptr) return utils::Status::Error("read local file " + path + ": " + std::strerror(errno));
  struct stat st;
  if (::fstat(fileno(src->file), &st) != 0) return utils::Status::Error("stat " + path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return utils::Status::Error("read local file " + path + ": not a regular file");
  src->size = st.st_size;
  return utils::Status::Ok();
}

// The folder itself as a URL, so that commands sent after the transfer run inside it.
std::string FolderUrl(const Session& s, const RemoteFolder& folder) {
  std::string url = UrlFor(s, folder, "");
  return url.back() == '/' ? url : url + "/";
}

// Sends one command, or an RNFR/RNTO pair that must follow each other, inside `folder`.
// `*code` receives the server's reply code (0: no reply).
utils::Status Command(Session& s, const Server& ftp, const RemoteFolder& folder,
                      std::initializer_list<std::string> commands, long* code) {
  auto list = curlutil::MakeSlist(commands);
  CURL* c = s.curl.get();
  curl_easy_setopt(c, CURLOPT_UPLOAD, 0L);
  curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(c, CURLOPT_URL, FolderUrl(s, folder).c_str());
  curl_easy_setopt(c, CURLOPT_POSTQUOTE, list.get());
  std::string what;
  for (const auto& command : commands) what += (what.empty() ? "" : ", ") + command;
  utils::Status st = Perform(s, ftp, what + " in " + FolderText(folder));
  curl_easy_setopt(c, CURLOPT_POSTQUOTE, nullptr);
  curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
  *code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, code);
  return st;
}

// Streams the local file from its start to `name` in `folder`, creating missing levels.
// `*written` tells whether the server may now hold some of it under that name.
utils::Status Store(Session& s, const Server& ftp, const RemoteFolder& folder, const std::string& name,
                    LocalSource& src, bool* written) {
  std::rewind(src.file);
  src.sent = 0;
  src.next_report = kProgressStep;
  src.read_errno = 0;
  CURL* c = s.curl.get();
  curl_easy_setopt(c, CURLOPT_URL, UrlFor(s, folder, name).c_str());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, &ReadLocal);
  curl_easy_setopt(c, CURLOPT_READDATA, &src);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, src.size);
  curl_easy_setopt(c, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_RETRY));
  const std::string target = FolderText(folder) + "/" + name;
  utils::Status st = Perform(s, ftp, "store " + target);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 0L);
  // The server opens the file only once it accepted the store; bytes read means it did.
  *written = src.sent > 0 || src.read_errno != 0;
  if (src.read_errno != 0) {
    return utils::Status::Error(utils::Sprintf("%s: read local file %s: %s", s.label, src.path,
                                               std::strerror(src.read_errno)));
  }
  if (st.ok() && src.sent != src.size) {
    return utils::Status::Error(utils::Sprintf("%s: store %s: the local file changed size during the upload (%d of %d bytes)",
                                               s.label, target, src.sent, src.size));
  }
  return st;
}

// Deletes what a failed store left under `name`; best effort, on a fresh connection, since the
// failure may have taken the old one down with it.
void RemoveLeftover(const Server& ftp, const RemoteFolder& folder, const std::string& name) {
  auto session = Open(ftp);
  if (!session.ok()) return;
  long code = 0;
  if (auto st = Command(**session, ftp, folder, {"DELE " + name}, &code); !st.ok()) {
    logger::Warnf("%s (the incomplete file stays on the server)", st.message());
  }
}

bool Refused(long code) { return code >= 500 && code < 600; }

enum class Move { kDone, kRenameRefused, kFailed };

// Puts the complete `partial` in place of `name`. Many servers replace an existing file on
// rename; others refuse, and then the old file is moved aside, the new one renamed into place
// and only then the old one deleted, so that a copy exists at every moment.
Move MoveIntoPlace(Session& s, const Server& ftp, const RemoteFolder& folder, const std::string& partial,
                   const std::string& name, utils::Status* error) {
  long code = 0;
  auto rename = [&](const std::string& from, const std::string& to) {
    return Command(s, ftp, folder, {"RNFR " + from, "RNTO " + to}, &code);
  };
  *error = rename(partial, name);
  if (error->ok()) return Move::kDone;
  if (!Refused(code)) return Move::kFailed;

  const std::string aside = name + ".old-" + utils::RandString(8);
  if (utils::Status st = rename(name, aside); !st.ok()) {
    // Either nothing stood in the way, or the old file cannot be moved either: the server
    // does not rename here.
    if (Refused(code)) return Move::kRenameRefused;
    *error = st;
    return Move::kFailed;
  }
  *error = rename(partial, name);
  if (!error->ok()) {
    if (utils::Status back = rename(aside, name); !back.ok()) {
      *error = utils::Status::Error(utils::Sprintf("%s; the previous %s is kept as %s: %s", error->message(), name,
                                                   aside, back.message()));
    }
    return Move::kFailed;
  }
  if (utils::Status st = Command(s, ftp, folder, {"DELE " + aside}, &code); !st.ok()) {
    logger::Warnf("%s: the previous %s stays on the server as %s: %s", s.label, name, aside, st.message());
  }
  return Move::kDone;
}

// Destinations whose server refused a rename, for the life of the process: their uploads go
// straight to the final name without first sending the whole file under a temporary one.
class RenameRefusals {
 public:
  static std::string Key(const Server& ftp) {
    return utils::Sprintf("%d|%d|%s|%d|%s|%s", ftp.id, ftp.tls_mode, ftp.host, ftp.port, ftp.user,
                          ftp.base_path);
  }
  bool Known(const std::string& key) {
    std::lock_guard lock(mu_);
    return keys_.count(key) != 0;
  }
  // True the first time, so that the log says it once.
  bool Add(const std::string& key) {
    std::lock_guard lock(mu_);
    return keys_.insert(key).second;
  }

 private:
  std::mutex mu_;
  std::set<std::string> keys_;
};

RenameRefusals& Refusals() {
  static RenameRefusals refusals;
  return refusals;
}

std::string RunTimestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

struct MemorySource {
  std::string data;
  size_t offset = 0;
};

size_t ReadMemory(char* buffer, size_t size, size_t n, void* user) {
  auto* src = static_cast<MemorySource*>(user);
  const size_t count = std::min(size * n, src->data.size() - src->offset);
  std::memcpy(buffer, src->data.data() + src->offset, count);
  src->offset += count;
  return count;
}

size_t Collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

}  // namespace

utils::Status UploadFile(const std::string& local_file, const std::string& remote_folder,
                        const std::string& file_name, const Server& ftp) {
  auto session = Open(ftp);
  if (!session.ok()) return session.status();
  Session& s = **session;
  const RemoteFolder folder = CleanFolder(ftp.base_path, remote_folder);
  const std::string target = FolderText(folder) + "/" + file_name;
  if (file_name.empty() || file_name.find('/') != std::string::npos || file_name == "." || file_name == ".." ||
      !SafeName(file_name) || !SafeName(remote_folder) || !SafeName(ftp.base_path)) {
    return utils::Status::Error(utils::Sprintf("%s: unusable remote name \"%s\"", s.label, target));
  }

  LocalSource src;
  src.label = s.label + " " + target;
  if (auto st = OpenLocal(local_file, &src); !st.ok()) return utils::Status::Error(s.label + ": " + st.message());
  const auto started = std::chrono::steady_clock::now();
  auto fail = [&](const utils::Status& st) {
    logger::Errorf("%s", st.message());
    return st;
  };
  auto stored = [&] {
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    logger::Infof("%s: stored %s, %d bytes in %.1f s", s.label, target, src.size, seconds);
    return utils::Status::Ok();
  };

  const std::string key = RenameRefusals::Key(ftp);
  bool written = false;
  if (!Refusals().Known(key)) {
    // The file appears under its own name only once it is whole.
    const std::string partial = file_name + kPartSuffix;
    logger::Infof("%s: uploading %s (%d bytes) to %s%s", s.label, local_file, src.size, target, kPartSuffix);
    utils::Status st = Store(s, ftp, folder, partial, src, &written);
    if (!st.ok()) {
      if (written) RemoveLeftover(ftp, folder, partial);
      return fail(st);
    }
    utils::Status moved;
    switch (MoveIntoPlace(s, ftp, folder, partial, file_name, &moved)) {
      case Move::kDone:
        return stored();
      case Move::kFailed:
        RemoveLeftover(ftp, folder, partial);
        return fail(moved);
      case Move::kRenameRefused:
        break;
    }
    RemoveLeftover(ftp, folder, partial);
    if (Refusals().Add(key)) {
      logger::Warnf("%s; the server refuses to rename, so uploads to %s go straight to the final name from now on",
                    moved.message(), FolderText(CleanFolder(ftp.base_path, "")));
    }
  }

  // Without renames the file can only be written under its final name; a failure removes what
  // was written so that no incomplete backup looks like a whole one.
  logger::Infof("%s: uploading %s (%d bytes) to %s", s.label, local_file, src.size, target);
  utils::Status st = Store(s, ftp, folder, file_name, src, &written);
  if (!st.ok()) {
    if (written) RemoveLeftover(ftp, folder, file_name);
    return fail(st);
  }
  return stored();
}

namespace {

// The SIZE of folder/file_name on the session's connection.
utils::Result<int64_t> SizeOn(Session& s, const Server& ftp, const RemoteFolder& folder,
                              const std::string& file_name) {
  const std::string target = FolderText(folder) + "/" + file_name;
  CURL* c = s.curl.get();
  // Without a body libcurl asks the server for the file's SIZE and transfers nothing.
  curl_easy_setopt(c, CURLOPT_URL, UrlFor(s, folder, file_name).c_str());
  curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  utils::Status st = Perform(s, ftp, "size of " + target);
  curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
  MORVIK_RETURN_IF_ERROR(st);
  curl_off_t size = -1;
  curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
  if (size < 0) return utils::Status::NotFound(utils::Sprintf("%s: the server does not tell the size of %s", s.label, target));
  return static_cast<int64_t>(size);
}

struct Receiving {
  const std::function<bool(const char*, size_t)>* sink;
};

size_t Receive(char* data, size_t size, size_t n, void* user) {
  return (*static_cast<Receiving*>(user)->sink)(data, size * n) ? size * n : 0;
}

}  // namespace

utils::Result<int64_t> RemoteSize(const std::string& remote_folder, const std::string& file_name,
                                  const Server& ftp) {
  auto session = Open(ftp);
  if (!session.ok()) return session.status();
  Session& s = **session;
  if (!SafeName(file_name) || !SafeName(remote_folder) || !SafeName(ftp.base_path)) {
    return utils::Status::Error(utils::Sprintf("%s: unusable remote name \"%s\"", s.label, file_name));
  }
  return SizeOn(s, ftp, CleanFolder(ftp.base_path, remote_folder), file_name);
}

utils::Status FetchRemote(const std::string& remote_folder, const std::string& file_name, const Server& ftp,
                          int64_t* size, const std::function<bool(const char*, size_t)>& sink) {
  auto session = Open(ftp);
  if (!session.ok()) return session.status();
  Session& s = **session;
  if (file_name.empty() || file_name.find('/') != std::string::npos || !SafeName(file_name) ||
      !SafeName(remote_folder) || !SafeName(ftp.base_path)) {
    return utils::Status::Invalid(utils::Sprintf("%s: unusable remote name \"%s\"", s.label, file_name));
  }
  const RemoteFolder folder = CleanFolder(ftp.base_path, remote_folder);
  auto held = SizeOn(s, ftp, folder, file_name);
  if (!held.ok()) return held.status();
  *size = *held;
  CURL* c = s.curl.get();
  Receiving receiving{&sink};
  curl_easy_setopt(c, CURLOPT_URL, UrlFor(s, folder, file_name).c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Receive);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &receiving);
  utils::Status st = Perform(s, ftp, "read " + FolderText(folder) + "/" + file_name);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, nullptr);
  return st;
}

utils::Status TestFtpConnect(const Server& ftp) {
  auto session = Open(ftp);
  if (!session.ok()) return session.status();
  Session& s = **session;
  if (!SafeName(ftp.base_path)) return utils::Status::Error(s.label + ": unusable path");
  const RemoteFolder folder = CleanFolder(ftp.base_path, "");
  const std::string name = RunTimestamp() + ".txt";
  const std::string url = UrlFor(s, folder, name);
  CURL* c = s.curl.get();

  MemorySource upload{kTestContent};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, &ReadMemory);
  curl_easy_setopt(c, CURLOPT_READDATA, &upload);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload.data.size()));
  MORVIK_RETURN_IF_ERROR(Perform(s, ftp, "store test file " + name + " in " + FolderText(folder)));

  std::string back;
  curl_easy_setopt(c, CURLOPT_UPLOAD, 0L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &back);
  utils::Status st = Perform(s, ftp, "read back test file " + name);
  if (st.ok() && back != kTestContent) {
    st = utils::Status::Error(utils::Sprintf("%s: test file %s came back as %d different bytes", s.label, name,
                                             back.size()));
  }

  // The test file goes whatever the read-back found.
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Discard);
  long code = 0;
  utils::Status removed = Command(s, ftp, folder, {"DELE " + name}, &code);
  return st.ok() ? removed : st;
}

namespace {

// Names of an MLSD answer ("facts; name" lines) or an NLST one (one name a line, some servers
// with the folder in front); the folder's own entries are left out.
std::vector<std::string> ListedNames(const std::string& body, bool mlsd) {
  std::vector<std::string> names;
  for (std::string line : utils::Split(body, '\n')) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) continue;
    std::string name = line;
    if (mlsd) {
      const size_t space = line.find(' ');
      if (space == std::string::npos) continue;
      const std::string facts = line.substr(0, space);
      if (facts.find("type=cdir") != std::string::npos || facts.find("type=pdir") != std::string::npos) continue;
      name = line.substr(space + 1);
    } else if (const size_t slash = name.rfind('/'); slash != std::string::npos) {
      name = name.substr(slash + 1);
    }
    if (!name.empty() && name != "." && name != "..") names.push_back(name);
  }
  return names;
}

class FtpBrowser final : public Browser {
 public:
  FtpBrowser(std::unique_ptr<Session> s, Server ftp) : s_(std::move(s)), ftp_(std::move(ftp)) {}

  utils::Result<std::vector<std::string>> List(const std::string& folder, bool* missing) override {
    *missing = false;
    if (!SafeName(folder)) return utils::Status::Error(s_->label + ": unusable folder name \"" + folder + "\"");
    const RemoteFolder f = CleanFolder(ftp_.base_path, folder);
    for (;;) {
      std::string body;
      CURL* c = s_->curl.get();
      curl_easy_setopt(c, CURLOPT_URL, FolderUrl(*s_, f).c_str());
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, mlsd_ ? "MLSD" : nullptr);
      curl_easy_setopt(c, CURLOPT_DIRLISTONLY, mlsd_ ? 0L : 1L);
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
      curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
      const CURLcode rc = PerformOnSession(*s_);
      long code = 0;
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
      curl_easy_setopt(c, CURLOPT_DIRLISTONLY, 0L);
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Discard);
      curl_easy_setopt(c, CURLOPT_WRITEDATA, nullptr);
      if (rc == CURLE_OK) return ListedNames(body, mlsd_);
      // The folder (or a level above it) cannot be entered: it is not there.
      if (rc == CURLE_REMOTE_ACCESS_DENIED) {
        *missing = true;
        return std::vector<std::string>{};
      }
      if (mlsd_ && (code == 500 || code == 501 || code == 502)) {
        mlsd_ = false;
        continue;
      }
      std::string reason = curlutil::ErrorText(rc, s_->errbuf);
      if (!s_->last_reply.empty() && reason.find(s_->last_reply) == std::string::npos) {
        reason += " (server: " + s_->last_reply + ")";
      }
      return utils::Status::Error(KindOf(rc, code, s_->dial_timed_out),
                                  utils::Sprintf("%s: list %s: %s", s_->label, FolderText(f), reason));
    }
  }

  utils::Status Delete(const std::string& folder, const std::string& name) override {
    if (!SafeName(folder) || !SafeName(name) || name.empty() || name.find('/') != std::string::npos) {
      return utils::Status::Error(s_->label + ": unusable file name \"" + folder + "/" + name + "\"");
    }
    long code = 0;
    return Command(*s_, ftp_, CleanFolder(ftp_.base_path, folder), {"DELE " + name}, &code);
  }

  utils::Status RemoveFolder(const std::string& folder) override {
    if (!SafeName(folder)) return utils::Status::Error(s_->label + ": unusable folder name \"" + folder + "\"");
    RemoteFolder parent = CleanFolder(ftp_.base_path, folder);
    if (parent.levels.empty()) return utils::Status::Error(s_->label + ": the base folder is never removed");
    const std::string last = parent.levels.back();
    parent.levels.pop_back();
    long code = 0;
    return Command(*s_, ftp_, parent, {"RMD " + last}, &code);
  }

 private:
  std::unique_ptr<Session> s_;
  Server ftp_;
  bool mlsd_ = true;
};

}  // namespace

utils::Result<std::unique_ptr<Browser>> OpenBrowser(const Server& ftp) {
  auto session = Open(ftp);
  if (!session.ok()) return session.status();
  if (!SafeName(ftp.base_path)) return utils::Status::Error((*session)->label + ": unusable path");
  return std::unique_ptr<Browser>(std::make_unique<FtpBrowser>(std::move(*session), ftp));
}

}  // namespace mftp
