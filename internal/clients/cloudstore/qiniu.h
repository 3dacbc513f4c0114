// Uploads a backup file to a Qiniu object-storage bucket with the service's resumable upload
// (version 2, in parts, resumed after an interruption) and tests a bucket from the console.
// The service's hosts come from the settings (region query, fallback upload and listing hosts).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "internal/clients/cloudstore/qiniu_answers.h"

#include "internal/base/utils/status.h"

namespace cloudstore {

// Size of every part but the last, for files of up to kMaxParts of them (about 39 GiB).
inline constexpr int64_t kPartSize = 4LL * 1024 * 1024;
// The service's limits: part numbers 1 to kMaxParts, each part at most kMaxPartSize.
inline constexpr int kMaxParts = 10000;
inline constexpr int64_t kMaxPartSize = 1LL << 30;

// The part size for a file of this size: kPartSize, or for larger files the smallest multiple of
// it that needs no more than kMaxParts parts. A file that even kMaxPartSize parts cannot carry is
// an error.
utils::Result<int64_t> PartSizeFor(int64_t file_size);

// The service's upload token for a put policy whose scope is the bucket alone, valid until
// `deadline` (Unix seconds): access key ":" signature ":" encoded policy.
std::string UploadToken(const std::string& access_key, const std::string& secret_key, const std::string& bucket,
                        int64_t deadline);

// Uploads the file as object `key`. Progress is recorded in the folder "qiniu-progress" of the
// program's conf folder (the engine's user's alone; anything else there is refused), so a later
// call for the same file and key carries on where this one stopped. On success the key and
// the stored hash are printed on standard output; on failure the error is printed and returned.
utils::Status QiNiuUpload(const std::string& access_key, const std::string& secret_key, const std::string& bucket,
                          const std::string& local_file, const std::string& key);

// Lists at most one object of the bucket. The service's complaints about an unknown access key, a
// missing bucket and a wrong secret key come back as "accesskey没有找到", "空间名错误" and
// "secretkey错误"; any other failure as the service's or the connection's own text.
utils::Status TestBucket(const std::string& access_key, const std::string& secret_key,
                              const std::string& bucket);

// The service's hash (etag) of a local file: the SHA-1 of each 4 MiB block, marked and encoded
// as the service does, so that it can be compared with the hash the service stores.
utils::Result<std::string> FileEtag(const std::string& local_file);

// What the bucket holds under `key` (size and hash).
utils::Result<StoredObject> StatObject(const std::string& access_key, const std::string& secret_key,
                                       const std::string& bucket, const std::string& key);
// Every object of the bucket whose key starts with `prefix`, page after page.
utils::Result<std::vector<StoredObject>> ListObjects(const std::string& access_key, const std::string& secret_key,
                                                     const std::string& bucket, const std::string& prefix);
// Reads object `key` from the region's download host with a private download link (valid for an
// hour): *size is the object's size, set before its bytes are handed to `sink` as they arrive; a
// false return from `sink` ends the transfer.
utils::Status FetchObject(const std::string& access_key, const std::string& secret_key, const std::string& bucket,
                          const std::string& key, int64_t* size, const std::function<bool(const char*, size_t)>& sink);
// Deletes the keys in batches; one status per key, in order (a batch that fails as a whole fails
// each of its keys with its reason).
std::vector<utils::Status> DeleteObjects(const std::string& access_key, const std::string& secret_key,
                                         const std::string& bucket, const std::vector<std::string>& keys);

}  // namespace cloudstore
