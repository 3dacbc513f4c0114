/*
 * Writes a download's bytes to a partial file and gives it the final name only after every check
 * has passed. Open must succeed before Write is called; Write counts the bytes, and Finish
 * compares that count with the size put in through total(). Until Finish has set committed_,
 * destruction removes the partial file.
 */
#include "internal/connections/destinations/receiver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/base/utils/format.h"

namespace destinations {

Receiver::Receiver(std::string local_file, const Progress& progress)
    : local_file_(std::move(local_file)),
      partial_(proc::PartialName(local_file_)),
      progress_(progress),
      work_(partial_) {}

Receiver::~Receiver() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(partial_.c_str());
}

utils::Status Receiver::Open() {
  fd_ = ::open(partial_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd_ < 0) return utils::Status::Io("create " + partial_ + ": " + std::strerror(errno));
  return utils::Status::Ok();
}

bool Receiver::Write(const char* data, size_t n) {
  for (size_t at = 0; at < n;) {
    // write may take fewer bytes than asked, so the loop goes on from the offset reached: 10 bytes
    // with 4 taken leave 6.
    const ssize_t w = ::write(fd_, data + at, n - at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      write_error_ = "write " + partial_ + ": " + std::strerror(w < 0 ? errno : EIO);
      return false;
    }
    at += static_cast<size_t>(w);
  }
  done_ += static_cast<int64_t>(n);
  if (progress_) progress_(done_, total_);
  return true;
}

utils::Status Receiver::Finish(const utils::Status& transfer) {
  // A failed local write comes first, since the transfer's own status need not tell the cause.
  if (!write_error_.empty()) return utils::Status::Io(write_error_);
  MORVIK_RETURN_IF_ERROR(transfer);
  if (total_ >= 0 && done_ != total_) {
    return utils::Status::Io(utils::Sprintf("%s: %d of %d bytes arrived", local_file_, done_, total_));
  }
  const int fd = fd_;
  // Cleared before close so that the destructor cannot close the descriptor a second time.
  fd_ = -1;
  if (::close(fd) != 0) return utils::Status::Io("close " + partial_ + ": " + std::strerror(errno));
  MORVIK_RETURN_IF_ERROR(proc::CommitPartial(partial_, local_file_));
  committed_ = true;
  // An empty file reports its end too.
  if (done_ == 0 && progress_) progress_(0, 0);
  return utils::Status::Ok();
}

}  // namespace destinations
