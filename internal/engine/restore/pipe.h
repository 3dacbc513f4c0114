// The descriptors a restore hands to its child programs: each closed when its owner goes, and
// pipes made close-on-exec, so that a child holds only the ends it was given as its streams.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace restore {

struct Fd {
  int fd = -1;
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  void Reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// False (errno set) when the system refuses the pipe.
inline bool Pipe(Fd* read_end, Fd* write_end) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  read_end->fd = p[0];
  write_end->fd = p[1];
  return true;
}

}  // namespace restore
