// The compression library both programs load at start: one C function that packs a list of
// files into one 7z or zip archive, optionally password-protected, by driving 7-Zip's `7zz`.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The call record. The caller owns the record and every string and array it points to; the
// library only reads them during the call. All text is UTF-8, each string zero-terminated.
typedef struct ZipInfo {
  char* pwd;           // archive password; empty writes an archive without encryption
  char* pakname;       // path of the archive to create
  char** data;         // `len` paths of the files to pack
  uint16_t len;
  uint16_t bitFormat;  // 1 7z, 2 zip
  uint16_t level;      // shown level plus one (1 store only ... 10 ultra); 0 = 7-Zip's default
  uint16_t method;     // per format, see zelqlib.cpp; 0 = store only
  uint16_t sanFa;      // encryption per format: 7z 1 AES-256; zip 1 ZipCrypto, 2 AES-256
  uint16_t DiR;        // 0: every entry must be a regular file; otherwise folders are packed too
} ZipInfo;

// Synchronous, no result: when it returns, the archive at `pakname` is complete, or was not
// written because packing failed (the reason is then written to standard error and kept for
// CompressFileLastError). The archive is built under a temporary name in the same folder and
// renamed into place only once it is whole and synced, replacing an existing file of that name.
// Safe to call from several threads at once for different archives.
void CompressFile(ZipInfo* info);

// Why the calling thread's last CompressFile wrote no archive; empty after one that wrote it. The
// text is the library's and stays valid until the thread calls CompressFile again.
const char* CompressFileLastError(void);

// Supplies the bytes of a streamed entry: fills up to `size` bytes of `buf` and returns how many,
// 0 at the end of the data, or a negative number when the data failed (no archive is written then).
// It may block until data is there.
typedef long (*ZelqReadFn)(void* ctx, char* buf, size_t size);

// Like CompressFile, but the archive holds one entry named `entry` whose bytes come from `read`
// as they are produced, so packing runs alongside whatever writes them. The record's data and len
// are not used. A failure of `read` ends 7-Zip at once and leaves no archive.
void CompressStream(ZipInfo* info, const char* entry, ZelqReadFn read, void* ctx);

// Tests every entry of the archive with `7zz t`, the password (empty for none) on 7-Zip's standard
// input as when packing. Returns NULL when the archive is whole; otherwise the reason, valid until
// the calling thread's next call into the library.
const char* TestArchive(const char* archive, const char* password);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(void*) == 8, "the call record is laid out for 64-bit callers");
static_assert(offsetof(ZipInfo, pwd) == 0);
static_assert(offsetof(ZipInfo, pakname) == 8);
static_assert(offsetof(ZipInfo, data) == 16);
static_assert(offsetof(ZipInfo, len) == 24);
static_assert(offsetof(ZipInfo, bitFormat) == 26);
static_assert(offsetof(ZipInfo, level) == 28);
static_assert(offsetof(ZipInfo, method) == 30);
static_assert(offsetof(ZipInfo, sanFa) == 32);
static_assert(offsetof(ZipInfo, DiR) == 34);
static_assert(sizeof(ZipInfo) == 40);
#endif
