#include "zelqlib/zelqlib.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/proc/proc.h"

extern char** environ;

namespace {

constexpr const char* kSevenZip = "7zz";
// Only the end of 7-Zip's output is kept for the failure message; it carries the error.
constexpr size_t kKeptOutput = 4096;
// How long 7-Zip may take to read the password before a streamed entry's bytes follow it.
constexpr auto kPasswordTakeLimit = std::chrono::seconds(30);
// Bytes handed to 7-Zip per write of a streamed entry.
constexpr size_t kStreamChunk = 256 * 1024;

constexpr uint16_t kFormat7z = 1;
constexpr uint16_t kFormatZip = 2;
constexpr uint16_t kLevelStoreOnly = 1;
constexpr uint16_t kLevelMax = 10;
constexpr uint16_t kMethodStore = 0;

// Method codes as the console numbers them, per format; index = code.
const char* const k7zMethods[] = {"Copy", "LZMA2", "LZMA", "PPMd", "BZip2"};
const char* const kZipMethods[] = {"Copy", "Deflate", "Deflate64", "BZip2", "LZMA", "PPMd"};

std::string ErrnoText(int err) {
  char buf[256];
  return strerror_r(err, buf, sizeof buf);
}

// Why the last call on this thread wrote no archive; the caller reads it through CompressFileLastError.
thread_local std::string t_last_error;

void Report(const char* pakname, const std::string& reason) {
  t_last_error = std::string("archive ") + (pakname ? pakname : "(none)") + " not written: " + reason;
  std::fprintf(stderr, "zelqlib: %s\n", t_last_error.c_str());
}

struct Plan {
  std::vector<std::string> switches;
  bool encrypt = false;
};

bool IsAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Translates the record's codes into 7-Zip switches; an empty error means success.
std::string MakePlan(const ZipInfo& info, const std::string& password, Plan* plan) {
  const char* const* methods = nullptr;
  size_t method_count = 0;
  if (info.bitFormat == kFormat7z) {
    plan->switches.push_back("-t7z");
    methods = k7zMethods;
    method_count = std::size(k7zMethods);
  } else if (info.bitFormat == kFormatZip) {
    plan->switches.push_back("-tzip");
    methods = kZipMethods;
    method_count = std::size(kZipMethods);
  } else {
    return "unknown archive format " + std::to_string(info.bitFormat);
  }

  if (info.level > kLevelMax) return "unknown compression level " + std::to_string(info.level);
  if (info.level != 0) plan->switches.push_back("-mx=" + std::to_string(info.level - 1));

  if (info.method >= method_count) {
    return "unknown compression method " + std::to_string(info.method) + " for format " +
           std::to_string(info.bitFormat);
  }
  // "Store only" is a level in the console but a method to 7-Zip; either choice means no compression.
  const bool store = info.method == kMethodStore || info.level == kLevelStoreOnly;
  const std::string method = store ? "Copy" : methods[info.method];
  plan->switches.push_back(info.bitFormat == kFormat7z ? "-m0=" + method : "-mm=" + method);

  if (password.empty()) return "";
  if (password.find_first_of("\r\n") != std::string::npos) return "the password holds a line break";
  plan->encrypt = true;
  plan->switches.push_back("-p");
  if (info.bitFormat == kFormat7z) {
    // 7z knows one cipher, AES-256; a password without a chosen cipher still encrypts.
    if (info.sanFa > 1) return "unknown 7z encryption " + std::to_string(info.sanFa);
    plan->switches.push_back("-mhe=on");
    return "";
  }
  if (!IsAscii(password)) return "7-Zip accepts only ASCII passwords for zip archives; choose 7z for this password";
  if (info.sanFa == 1) {
    plan->switches.push_back("-mem=ZipCrypto");
  } else if (info.sanFa == 2 || info.sanFa == 0) {
    plan->switches.push_back("-mem=AES256");
  } else {
    return "unknown zip encryption " + std::to_string(info.sanFa);
  }
  return "";
}

std::string CheckSources(const ZipInfo& info) {
  if (info.len == 0 || info.data == nullptr) return "no files to pack";
  for (uint16_t i = 0; i < info.len; ++i) {
    const char* path = info.data[i];
    if (path == nullptr || *path == '\0') return "file " + std::to_string(i + 1) + " has no path";
    struct stat st;
    if (::stat(path, &st) != 0) return std::string("stat ") + path + ": " + ErrnoText(errno);
    if (S_ISREG(st.st_mode)) continue;
    if (info.DiR != 0 && S_ISDIR(st.st_mode)) continue;
    return std::string(path) + ": not a regular file";
  }
  return "";
}

struct Fd {
  int fd = -1;
  ~Fd() { Reset(); }
  void Reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::vector<std::string> ChildEnvironment() {
  // 7-Zip converts names and the console password through the locale; pin it to UTF-8 so the
  // bytes we were given are the bytes it uses, whatever the service was started with.
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    if (strncmp(*e, "LC_ALL=", 7) == 0) continue;
    env.emplace_back(*e);
  }
  env.emplace_back("LC_ALL=C.UTF-8");
  return env;
}

// Sends all of `data` to 7-Zip's input; false when 7-Zip has gone (its exit status tells why).
bool SendAll(int fd, const char* data, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// 7-Zip reads the password through a buffered reader that would swallow whatever follows it in
// the same read, so a streamed entry's first byte is sent only once the password line has been
// taken off the socket. False when it was not taken in time.
bool WaitPasswordTaken(int fd) {
  const auto give_up = std::chrono::steady_clock::now() + kPasswordTakeLimit;
  for (auto pause = std::chrono::microseconds(200);; pause = std::min(pause * 2, std::chrono::microseconds(5000))) {
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued == 0) return true;
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(pause);
  }
}

// The bytes of a streamed entry and where they come from.
struct Stream {
  ZelqReadFn read;
  void* ctx;
};

// Copies the stream to 7-Zip's input; an empty text when all of it was sent.
std::string SendStream(int fd, const Stream& stream, bool after_password) {
  if (after_password && !WaitPasswordTaken(fd)) return "7-Zip did not read the password";
  std::vector<char> buf(kStreamChunk);
  for (;;) {
    const long n = stream.read(stream.ctx, buf.data(), buf.size());
    if (n == 0) return "";
    if (n < 0) return "the data to pack could not be read";
    if (!SendAll(fd, buf.data(), static_cast<size_t>(n))) return "";  // 7zz has gone; its exit status tells why
  }
}

// Runs 7zz with the arguments; the password (when any) goes to its standard input, followed by a
// line end, which is where 7-Zip's console reads it, and then the stream's bytes (when any).
// Returns an empty text on success.
std::string RunSevenZip(std::vector<std::string> args, const std::string& password, bool send_password,
                        const Stream* stream = nullptr) {
  // Close-on-exec, so that a child started at the same time by another thread cannot hold the
  // pipe open and keep our reads from ever ending.
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return "socketpair: " + ErrnoText(errno);
  Fd in_parent{sv[0]}, in_child{sv[1]};
  int pp[2];
  if (::pipe2(pp, O_CLOEXEC) != 0) return "pipe: " + ErrnoText(errno);
  Fd out_parent{pp[0]}, out_child{pp[1]};

  auto env = ChildEnvironment();
  auto pid = proc::Spawn({.argv = std::move(args),
                          .env = std::move(env),
                          .stdin_fd = in_child.fd,
                          .stdout_fd = out_child.fd,
                          .stderr_fd = out_child.fd});
  in_child.Reset();
  out_child.Reset();
  if (!pid.ok()) return std::string("cannot start ") + kSevenZip + ": " + pid.message();

  // 7-Zip's messages are read while its input is still being written, so that neither side waits
  // for the other.
  std::string output;
  std::thread reader([&output, fd = out_parent.fd] {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      output.append(buf, static_cast<size_t>(n));
      if (output.size() > 2 * kKeptOutput) output.erase(0, output.size() - kKeptOutput);
    }
  });

  bool sent = true;
  if (send_password) {
    std::string line = password + "\n";
    sent = SendAll(in_parent.fd, line.data(), line.size());
    explicit_bzero(line.data(), line.size());
  }
  std::string stream_failure;
  if (sent && stream != nullptr) stream_failure = SendStream(in_parent.fd, *stream, send_password);
  // An entry cut short must never be closed into an archive: 7-Zip is ended before its input is.
  if (!stream_failure.empty()) proc::Signal(*pid, SIGKILL);
  in_parent.Reset();
  reader.join();
  auto status = proc::Wait(*pid);
  if (!stream_failure.empty()) return stream_failure;
  if (!status.ok()) return status.message();
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return "";
  if (output.size() > kKeptOutput) output.erase(0, output.size() - kKeptOutput);
  return std::string(kSevenZip) + " " + proc::DescribeExit(*status) + ": " + output;
}

// Packs the record's files, or the stream as one entry named `entry`, under a temporary name that
// becomes the archive's only when 7-Zip succeeded.
void Compress(const ZipInfo& info, const char* entry = nullptr, const Stream* stream = nullptr) {
  if (info.pakname == nullptr || *info.pakname == '\0') return Report(info.pakname, "no archive path");
  if (stream == nullptr) {
    if (auto err = CheckSources(info); !err.empty()) return Report(info.pakname, err);
  } else if (entry == nullptr || *entry == '\0' || strchr(entry, '/') != nullptr) {
    return Report(info.pakname, "the streamed entry needs a name without folders");
  }
  std::string password = info.pwd ? info.pwd : "";
  Plan plan;
  const std::string err = MakePlan(info, password, &plan);
  if (!err.empty()) {
    explicit_bzero(password.data(), password.size());
    return Report(info.pakname, err);
  }

  const std::string pakname = info.pakname;
  const std::string temporary = proc::PartialName(pakname);
  std::vector<std::string> args = {kSevenZip, "a", "-bso0", "-bsp0", "-y", "-sccUTF-8", "-spd"};
  args.insert(args.end(), plan.switches.begin(), plan.switches.end());
  if (stream != nullptr) args.push_back(std::string("-si") + entry);
  // Nothing after "--" is read as a switch, and -spd keeps '*' and '?' in names literal.
  args.push_back("--");
  args.push_back(temporary);
  if (stream == nullptr) {
    for (uint16_t i = 0; i < info.len; ++i) args.emplace_back(info.data[i]);
  }

  ::unlink(temporary.c_str());
  std::string failure = RunSevenZip(std::move(args), password, plan.encrypt, stream);
  explicit_bzero(password.data(), password.size());
  if (failure.empty()) {
    if (auto committed = proc::CommitPartial(temporary, pakname); !committed.ok()) failure = committed.message();
  }
  if (!failure.empty()) {
    ::unlink(temporary.c_str());
    Report(info.pakname, failure);
  }
}

// Nothing may escape a C entry point; the caller checks the archive instead.
template <class Body>
void Guarded(const char* pakname, Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    Report(pakname, e.what());
  } catch (...) {
    Report(pakname, "unexpected failure");
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void CompressFile(ZipInfo* info) {
  t_last_error.clear();
  if (info == nullptr) return Report(nullptr, "no call record");
  Guarded(info->pakname, [&] { Compress(*info); });
}

extern "C" __attribute__((visibility("default"))) void CompressStream(ZipInfo* info, const char* entry,
                                                                      ZelqReadFn read, void* ctx) {
  t_last_error.clear();
  if (info == nullptr) return Report(nullptr, "no call record");
  if (read == nullptr) return Report(info->pakname, "no data source");
  const Stream stream{read, ctx};
  Guarded(info->pakname, [&] { Compress(*info, entry, &stream); });
}

extern "C" __attribute__((visibility("default"))) const char* TestArchive(const char* archive, const char* password) {
  t_last_error = "no archive path";
  if (archive == nullptr || *archive == '\0') return t_last_error.c_str();
  try {
    std::string pw = password ? password : "";
    // No -p: a bare -p means an empty password when testing; 7zz asks on its input when it needs one.
    std::vector<std::string> args = {kSevenZip, "t", "-bso0", "-bsp0", "-sccUTF-8", "--", archive};
    t_last_error = RunSevenZip(std::move(args), pw, !pw.empty());
    explicit_bzero(pw.data(), pw.size());
  } catch (const std::exception& e) {
    t_last_error = e.what();
  }
  return t_last_error.empty() ? nullptr : t_last_error.c_str();
}

extern "C" __attribute__((visibility("default"))) const char* CompressFileLastError(void) {
  return t_last_error.c_str();
}
