// What the object-storage service answers, read apart from the transfers: the hosts of a
// bucket's region, the id of a started upload, the etag of a sent part, the hash of a finished
// upload, the text of a refusal, and the progress record kept between attempts of one upload.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"

namespace cloudstore {

// The service's own error text of a refused request ("error" of its JSON answer), else the
// body's first 200 bytes, else "no error text (HTTP <status>)".
std::string ServiceText(const std::string& body, long status);

// Where the region answer names no object-management host.
inline constexpr const char* kDefaultQiniuRsHost = "https://rs.qiniuapi.com";

struct RegionHosts {
  std::string up;
  std::string rsf;
  std::string rs;  // object management: stat, batch delete
  std::string io;  // downloads: the source download domain, else the download domain; empty when none
};
// The region query's answer: the first region's first upload and listing domains, given the
// query host's scheme when they carry none, or the fallback hosts where the answer names none.
// An answer without any region is an error.
utils::Result<RegionHosts> ReadRegionAnswer(const std::string& body, const std::string& uc_host,
                                            const std::string& up_fallback, const std::string& rsf_fallback);

struct UploadStart {
  std::string upload_id;
  int64_t expire_at = 0;
};
// The answer to starting an upload: its id, and its expiry (Unix seconds; default_expire_at when
// the answer names none or no whole number).
utils::Result<UploadStart> ReadUploadStart(const std::string& body, int64_t default_expire_at);

// The etag of a sent part; an error when there is none or when the service reports an MD5 other
// than sent_md5 (it received different bytes).
utils::Result<std::string> ReadPartAnswer(const std::string& body, const std::string& sent_md5);

struct StoredObject {
  std::string key;
  int64_t size = 0;
  std::string hash;
};
// A page of the bucket listing: its objects and the marker of the next page (empty: the last).
struct ListPage {
  std::vector<StoredObject> items;
  std::string marker;
};
utils::Result<ListPage> ReadListPage(const std::string& body);
// The stat answer of one object ("fsize", "hash").
utils::Result<StoredObject> ReadStat(const std::string& key, const std::string& body);

// The stored object's hash from the answer to finishing an upload; empty when it names none.
std::string ReadCompletedHash(const std::string& body);

// What is known about an unfinished upload of one file to one key.
struct Record {
  std::string upload_id;
  int64_t expire_at = 0;
  std::map<int, std::string> etags;  // part number -> etag
  bool operator==(const Record&) const = default;
};
std::string RecordText(const Record& rec);
// Nothing when the text is not a record written by RecordText: the upload then starts afresh.
std::optional<Record> ReadRecord(const std::string& text);

}  // namespace cloudstore
