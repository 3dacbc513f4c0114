// Uploads a backup file to a Qiniu object-storage bucket with the service's resumable upload
// (version 2, in parts, resumed after an interruption) and tests a bucket from the console.
// The service's hosts come from the settings (region query, fallback upload and listing hosts).
#pragma once

#include <cstdint>
#include <string>

#include "internal/modules/utils/status.h"

namespace cloudstore {

// Size of every part but the last.
inline constexpr int64_t kPartSize = 4LL * 1024 * 1024;

// The service's upload token for a put policy whose scope is the bucket alone, valid until
// `deadline` (Unix seconds): access key ":" signature ":" encoded policy.
std::string UploadToken(const std::string& access_key, const std::string& secret_key, const std::string& bucket,
                        int64_t deadline);

// Uploads the file as object `key`. Progress is recorded under the system's temporary folder, so a
// later call for the same file and key carries on where this one stopped. On success the key and
// the stored hash are printed on standard output; on failure the error is printed and returned.
utils::Status QiNiuUpload(const std::string& access_key, const std::string& secret_key, const std::string& bucket,
                          const std::string& local_file, const std::string& key);

// Lists at most one object of the bucket. The service's complaints about an unknown access key, a
// missing bucket and a wrong secret key come back as "accesskey没有找到", "空间名错误" and
// "secretkey错误"; any other failure as the service's or the connection's own text.
utils::Status TestQiNiuConnct(const std::string& access_key, const std::string& secret_key,
                              const std::string& bucket);

}  // namespace cloudstore
