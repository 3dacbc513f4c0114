#include "internal/engine/dbutil/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>


namespace dbutil {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kPrivateFolder = 0700;

}  // namespace

utils::Status MakePrivateFolders(const std::string& path) {
  if (path.empty()) return utils::Status::Invalid("no folder given");
  // Each level from the top, so that every level made here is made private by mkdir itself and no
  // other user can reach into it in the meantime.
  fs::path level;
  for (const auto& part : fs::path(path)) {
    level /= part;
    if (::mkdir(level.c_str(), kPrivateFolder) == 0 || errno == EEXIST) continue;
    return utils::Status::Io(std::strerror(errno));
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return utils::Status::Io(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return utils::Status::Io(std::strerror(ENOTDIR));
  return utils::Status::Ok();
}

std::string CheckStoreFolder(const std::string& folder) {
  if (folder.empty() || folder.front() != '/') return "存储路径必须是以 / 开头的绝对路径：" + folder;
  if (auto made = MakePrivateFolders(folder); !made.ok()) return "无法创建存储路径 " + folder + "：" + made.message();
  // Writing a file is the only sure test: permissions alone miss read-only mounts and full quotas.
  const std::string probe = folder + "/.morvik-write-test-" + std::to_string(::getpid());
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool written = false;
  int err = 0;
  if (fd >= 0) {
    written = ::write(fd, "probe", 5) == 5;
    if (!written) err = errno;
    if (::close(fd) != 0 && written) {
      written = false;
      err = errno;
    }
  } else {
    err = errno;
  }
  if (fd >= 0) ::unlink(probe.c_str());
  if (!written) return "存储路径 " + folder + " 不可写：" + std::strerror(err);
  return "";
}

}  // namespace dbutil
