// Private temporary folders for tests: made below the system's temporary folder with mode 0700,
// either as a path the test removes itself or as an object that removes it with its content.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "internal/base/utils/status.h"

namespace testsupport {

// A new folder "<prefix>XXXXXX" in parent (default: the system's temporary folder); the error
// names the folder and why it could not be made.
inline utils::Result<std::string> MakeTempDir(const std::string& prefix, const std::string& parent = "") {
  const std::filesystem::path base = parent.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(parent);
  std::string path = (base / (prefix + "XXXXXX")).string();
  if (::mkdtemp(path.data()) == nullptr) {
    return utils::Status::Io("cannot make the temporary folder " + path + ": " + std::strerror(errno));
  }
  return path;
}

// A new folder removed with its content on destruction; throws when it cannot be made.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "morvik-") {
    auto made = MakeTempDir(prefix);
    if (!made.ok()) throw std::runtime_error(made.message());
    path_ = *made;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace testsupport
