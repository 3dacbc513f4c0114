// Packs backup files into a 7z or zip archive through the compression library's CompressFile.
// The library's reason for writing no archive becomes the error; callers still check the archive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/modules/utils/status.h"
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

// Tests the whole archive with 7-Zip and the password it was written with; the error carries
// 7-Zip's reason and names the archive.
utils::Status TestArchive(const std::string& password, const std::string& archive);

}  // namespace zip7
