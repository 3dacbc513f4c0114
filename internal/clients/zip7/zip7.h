// Packs backup files into a 7z or zip archive through the compression library's CompressFile.
// The library's reason for writing no archive becomes the error; callers still check the archive.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "zelqlib/zelqlib.h"

namespace zip7 {

// The message for an empty file list; the library is then not called.
inline constexpr const char* kNoFilesText = "不存在要压缩的文件";

// The library's entry points; tests substitute ones that record the record they are given.
struct Library {
  void (*compress)(ZipInfo*);
  const char* (*last_error)();
};

// Hands the password, archive path and files (each copied into zero-terminated C strings that are
// freed before returning) with the five codes to the library. The numbers are narrowed to 16 bits.
// Errors: the empty file list (and a list longer than a record can carry), the engine stopping,
// and the library's reason when it wrote no archive.
utils::Status CompressFile(const std::string& password, const std::string& archive,
                           const std::vector<std::string>& files, int format, int level, int method,
                           int encryption, int dir_flag);
utils::Status CompressFileWith(const Library& library, const std::string& password, const std::string& archive,
                               const std::vector<std::string>& files, int format, int level, int method,
                               int encryption, int dir_flag);

// Gives a streamed entry's next bytes: up to `size` into `buf`, 0 at the end, negative when the data
// failed. It may block until the bytes are there.
using StreamRead = std::function<long(char* buf, size_t size)>;

// Packs the bytes `read` gives, as they come, into an archive holding one entry named `entry`
// (the file name the archive must carry), with the same codes as CompressFile. A failure of `read`
// leaves no archive. Errors as CompressFile's. Unlike CompressFile it prints nothing: the caller
// knows when the entry's file is complete and prints it in its own order.
utils::Status CompressStream(const std::string& password, const std::string& archive, const std::string& entry,
                             const StreamRead& read, int format, int level, int method, int encryption);

// Tests the whole archive with 7-Zip and the password it was written with; the error carries
// 7-Zip's reason and names the archive.
utils::Status TestArchive(const std::string& password, const std::string& archive);

}  // namespace zip7
