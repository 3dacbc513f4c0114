// Where a download's bytes go: a partial file beside the local file, renamed to it only once the
// transfer ended whole, with the progress reported as the bytes arrive.
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/proc/proc.h"
#include "internal/connections/destinations/destination.h"

namespace destinations {

class Receiver {
 public:
  Receiver(std::string local_file, const Progress& progress);
  // Removes the partial file unless Finish committed it.
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  utils::Status Open();
  // The size the place reports, once it is known (-1 until then).
  int64_t* total() { return &total_; }
  // False when the local write failed; Finish then returns why.
  bool Write(const char* data, size_t n);
  // The transfer's own status; on success the whole file takes its final name.
  utils::Status Finish(const utils::Status& transfer);

 private:
  std::string local_file_;
  std::string partial_;
  const Progress& progress_;
  proc::Work work_;
  int fd_ = -1;
  int64_t total_ = -1;
  int64_t done_ = 0;
  std::string write_error_;
  bool committed_ = false;
};

}  // namespace destinations
