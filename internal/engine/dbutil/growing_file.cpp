#include "internal/engine/dbutil/growing_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace dbutil {
namespace {

// A file gives no word when it grows; a reader that caught up looks again this often. The archiver
// has its own buffers, so the pause costs it nothing.
constexpr auto kCatchUpPause = std::chrono::milliseconds(20);

}  // namespace

GrowingFile::~GrowingFile() {
  if (fd_ >= 0) ::close(fd_);
}

void GrowingFile::Attach(int fd) {
  std::lock_guard lock(mu_);
  fd_ = fd;
  changed_.notify_all();
}

void GrowingFile::Finish(bool whole) {
  std::lock_guard lock(mu_);
  if (state_ == State::kWriting) state_ = whole ? State::kWhole : State::kFailed;
  changed_.notify_all();
}

long GrowingFile::Read(char* buf, size_t size) {
  for (;;) {
    int fd;
    State state;
    {
      std::unique_lock lock(mu_);
      // The state is taken before the read: a read that finds nothing after the writer was done
      // has truly reached the end.
      state = state_;
      fd = fd_;
    }
    if (state == State::kFailed) return -1;
    if (fd < 0) {
      if (state == State::kWhole) return -1;
    } else {
      const ssize_t n = ::read(fd, buf, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n > 0) {
        delivered_ += n;
        return static_cast<long>(n);
      }
      if (state == State::kWhole) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 && st.st_size == delivered_ ? 0 : -1;
      }
    }
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, kCatchUpPause, [&] { return state_ != state || fd_ != fd; });
  }
}

}  // namespace dbutil
