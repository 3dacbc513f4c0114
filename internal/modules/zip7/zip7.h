// Packs backup files into a 7z or zip archive through the compression library's CompressFile.
// The library reports nothing back, so callers check the archive themselves afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/modules/utils/status.h"
#include "zelqlib/zelqlib.h"

namespace zip7 {

// The message for an empty file list; the library is then not called.
inline constexpr const char* kNoFilesText = "不存在要压缩的文件";

// The library entry point; tests substitute one that records the record it is given.
using Compressor = void (*)(ZipInfo*);

// Hands the password, archive path and files (each copied into zero-terminated C strings that are
// freed before returning) with the five codes to the library. The numbers are narrowed to 16 bits.
// Errors: only the empty file list (and a list longer than a record can carry).
utils::Status CompressFile(const std::string& password, const std::string& archive,
                           const std::vector<std::string>& files, int format, int level, int method,
                           int encryption, int dir_flag);
utils::Status CompressFileWith(Compressor compressor, const std::string& password, const std::string& archive,
                               const std::vector<std::string>& files, int format, int level, int method,
                               int encryption, int dir_flag);

}  // namespace zip7
