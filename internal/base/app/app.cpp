/*
 * Works out a program's paths and version number from its work directory and keeps them, with the
 * settings, in globals that the getters hand out by reference. InitEnv finds the directory and
 * leaves the rest to InitEnvIn, which has to run before LockEngine, GetUpgradeVersion and
 * UpdateVersionFile, as these take their paths from the same globals. The functions that read,
 * write or lock a given path return a status; the start-up forms built on them turn a failure into
 * a fatal log entry.
 */
#include "internal/base/app/app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/base/logger/logger.h"
#include "internal/base/utils/utils.h"

namespace app {
namespace {

// No lock guards these three, so they have to be filled before other threads read them.
Paths g_paths;
int g_version_id = 0;
setting::Setting g_setting;

// The whole text has to be the number: from_chars takes neither a plus sign nor leading blanks,
// the end check refuses "22x", and a value beyond int comes back as an error.
utils::Result<int> ParseWholeNumber(std::string_view text) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end)
    return utils::Status::Error(utils::Sprintf("strconv.Atoi: parsing %q: invalid syntax", std::string(text)));
  return value;
}

// Creates one level only, so the parent has to exist; EEXIST is the normal case on every start
// after the first.
void MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
    logger::Fatalf("创建目录失败:%s", "mkdir " + path + ": " + std::strerror(errno));
}

std::string Join(const std::string& a, const std::string& b) { return (std::filesystem::path(a) / b).string(); }

}  // namespace

utils::Result<int> ToNumberVersion(std::string_view text) {
  std::string s(text);
  if (!s.empty() && s[0] == 'v') s.erase(0, 1);
  std::erase(s, '.');
  // Adds a single zero to short numbers so that "v2.2" (now "22") becomes 220 and compares
  // correctly with "1.5.1" (151).
  if (s.size() < 3) s += "0";
  return ParseWholeNumber(s);
}

void InitEnvIn(const std::string& work_dir, std::string_view version_text) {
  // Comes first because the steps below report their failures through the logger.
  logger::InitLogger();
  g_paths.WorkDir = work_dir;
  g_paths.ConfDir = Join(work_dir, "conf");
  g_paths.LogDir = Join(work_dir, "log");
  g_paths.AppConfig = Join(g_paths.ConfDir, "set.ini");
  g_paths.VersionFile = Join(g_paths.ConfDir, ".version");
  MakeFolder(g_paths.ConfDir);
  MakeFolder(g_paths.LogDir);
  auto version = ToNumberVersion(version_text);
  if (!version.ok()) logger::Fatalf("%s", version.message());
  g_version_id = *version;
  // Only derived here; unlike conf and log, the folder is not created.
  g_paths.DumpDir = Join(Join(work_dir, "dump"), "mysql");
}

void InitEnv(std::string_view version_text) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    // InitEnvIn has not run on this path, so the logger is set up here before it is used.
    logger::InitLogger();
    logger::Fatalf("%s", "readlink /proc/self/exe: " + ec.message());
  }
  InitEnvIn(exe.parent_path().string(), version_text);
}

const Paths& GetPaths() { return g_paths; }
int VersionId() { return g_version_id; }

void SetSetting(setting::Setting s) { g_setting = std::move(s); }
const setting::Setting& GetSetting() { return g_setting; }

utils::Result<int> ReadVersionFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // A missing file is the state before the first write and counts as version 0, not as an error.
    if (errno == ENOENT || !utils::FileExist(path)) return 0;
    return utils::Status::Error("open " + path + ": " + std::strerror(errno));
  }
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return utils::Status::Error("read " + path + ": " + std::strerror(errno));
  return ParseWholeNumber(utils::TrimSpace(ss.str()));
}

utils::Status WriteVersionFile(const std::string& path, int version) {
  // Written beside the file and renamed over it: a crash at any point leaves either the old
  // number or the new one, never an empty or half-written file (which would stop every start).
  const std::string tmp = path + ".tmp";
  // Keeps errno before the unlink, which may overwrite it, so the message names the step that
  // failed.
  auto fail = [&](const std::string& step) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return utils::Status::Error(step + ": " + std::strerror(err));
  };
  // A leftover of a crashed write holds nothing anybody reads.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return fail("remove " + tmp);
  // O_EXCL refuses an existing file, which is why a leftover is removed first.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail("open " + tmp);
  const std::string text = std::to_string(version);
  const ssize_t n = ::write(fd, text.data(), text.size());
  // A short write sets no errno, so it is reported as a full disk.
  int err = n < 0 ? errno : (n == static_cast<ssize_t>(text.size()) ? 0 : ENOSPC);
  // The bytes have to be on disk before the rename makes them the version file.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    errno = err;
    return fail("write " + tmp);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("rename " + tmp + " to " + path);
  // The rename itself lasts only once the folder is on disk.
  const std::string dir = std::filesystem::path(path).parent_path().string();
  const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return utils::Status::Error("open " + dir + ": " + std::strerror(errno));
  // An error from here on comes after the rename: path already holds the new number, but it may
  // not survive a power cut.
  err = ::fsync(dfd) == 0 ? 0 : errno;
  ::close(dfd);
  if (err != 0) return utils::Status::Error("sync " + dir + ": " + std::strerror(err));
  return utils::Status::Ok();
}

utils::Status LockExclusive(const std::string& path) {
  // Opened without truncating, since the file may hold the id of a process that has the lock.
  // Closing any descriptor of this file drops the process's record lock, so nothing else in the
  // process should open it.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return utils::Status::Error("open " + path + ": " + std::strerror(errno));
  // A record lock, not flock: the kernel names its holder, and children never share it, so a
  // dump tool left behind by a killed engine cannot keep the next engine out.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(fd, F_SETLK, &whole) != 0) {
    const int err = errno;
    if (err != EACCES && err != EAGAIN) {
      ::close(fd);
      return utils::Status::Error("lock " + path + ": " + std::strerror(err));
    }
    // F_GETLK overwrites its argument; F_UNLCK in the answer means the holder has let go in the
    // meantime.
    struct flock holder = whole;
    long pid = ::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK ? holder.l_pid : 0;
    if (pid <= 0) {
      // Held from another pid namespace: the holder wrote its own id into the file.
      char buf[32] = {};
      if (::pread(fd, buf, sizeof buf - 1, 0) > 0) pid = std::strtol(buf, nullptr, 10);
    }
    ::close(fd);
    return utils::Status::Error(utils::Sprintf("%s is held by process %d", path, pid));
  }
  const std::string text = std::to_string(::getpid()) + "\n";
  // Emptied first, as a shorter id would leave old digits behind: "42\n" over "31337\n" would read
  // "42\n37\n".
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    const int err = errno;
    ::close(fd);
    return utils::Status::Error("write " + path + ": " + std::strerror(err));
  }
  return utils::Status::Ok();  // the descriptor stays open, and the lock held, until the process ends
}

void LockEngine() {
  const std::string path = Join(g_paths.WorkDir, kEngineLockName);
  // Any failure ends the process here, also one to open or write the lock file.
  if (auto st = LockExclusive(path); !st.ok()) {
    const std::string text = "无法独占程序目录, 可能已有另一个引擎在运行, 本进程退出: " + st.message();
    logger::StdErr(text);
    logger::Fatalf("%s", text);
  }
}

int GetUpgradeVersion() {
  auto v = ReadVersionFile(g_paths.VersionFile);
  if (!v.ok()) logger::Fatalf("%s", v.message());
  return *v;
}

// Writes the number InitEnvIn computed, so a start that compares versions has to call
// GetUpgradeVersion before this.
void UpdateVersionFile() {
  if (auto st = WriteVersionFile(g_paths.VersionFile, g_version_id); !st.ok()) logger::Fatalf("%s", st.message());
}

}  // namespace app
