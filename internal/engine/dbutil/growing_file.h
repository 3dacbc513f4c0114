// A file read while another process still writes it: the dump is packed as the dump tool writes
// it, so a compressed backup takes about as long as the slower of the two, not their sum.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace dbutil {

// One writer side (Attach, Finish) and one reader (Read), on different threads. Thread-safe.
class GrowingFile {
 public:
  GrowingFile() = default;
  ~GrowingFile();
  GrowingFile(const GrowingFile&) = delete;
  GrowingFile& operator=(const GrowingFile&) = delete;

  // The file the writer fills, open for reading; the object owns the descriptor from now on.
  void Attach(int fd);
  // The writer is done. With `whole`, reads go on to the file's end and then report the end;
  // otherwise the next read fails, so that nothing packs a file that is not a backup.
  void Finish(bool whole);

  // Up to `size` bytes of what has been written and not yet read, waiting while the writer is
  // still at work; 0 at the end of a whole file; -1 when the file is not whole, or when it holds
  // fewer bytes at its end than were already read (it was cut after the fact).
  long Read(char* buf, size_t size);

 private:
  enum class State { kWriting, kWhole, kFailed };
  std::mutex mu_;
  std::condition_variable changed_;
  int fd_ = -1;                     // guarded by mu_ for Attach; read without it once set
  State state_ = State::kWriting;   // guarded by mu_
  int64_t delivered_ = 0;           // the reader's alone
};

}  // namespace dbutil
