/*
 * Moves files to and from a Qiniu bucket and manages the objects in it. Each networked operation
 * first queries the region for the hosts to use, then signs its request with HMAC-SHA1 and reads
 * the answer through the parsers of qiniu_answers.h. An upload is multipart and resumable:
 * Uploader::Run loads a progress record, starts or rejoins an upload, sends the parts not yet
 * recorded, completes it and removes the record. The record is saved after the start and after
 * each accepted part, so a later run of the same unchanged file continues where the last one
 * stopped. Failures come back as utils::Status with a kind taken from the transfer error or the
 * service's answer.
 */
#include "internal/clients/cloudstore/qiniu.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <vector>

#include "internal/base/app/app.h"
#include "internal/base/logger/logger.h"
#include "internal/base/utils/utils.h"
#include "internal/clients/cloudstore/qiniu_answers.h"
#include "internal/clients/curlutil/curlutil.h"

namespace cloudstore {
namespace {

using nlohmann::json;

constexpr long kConnectTimeoutSeconds = 10;
// A request that moves less than 1 KiB/s for this long is given up.
constexpr long kStallSeconds = 60;
constexpr long kStallBytesPerSecond = 1024;
// How long an upload token stays valid: longer than any backup takes to send.
constexpr int64_t kTokenLifetimeSeconds = 24 * 3600;
// A recorded upload this close to the service's expiry is started afresh.
constexpr int64_t kExpiryMarginSeconds = 3600;
constexpr const char* kRecordFolder = "qiniu-progress";

// The output has four characters for every started group of three bytes, padding included: a
// 20-byte SHA-1 gives 4 * (22 / 3) = 28. EVP_EncodeBlock also writes a terminating NUL, which
// lands on the string's own terminator.
std::string Base64UrlSafe(const unsigned char* data, size_t len) {
  std::string out(4 * ((len + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(len));
  out.resize(static_cast<size_t>(n));
  // '+' and '/' have meanings of their own in URLs, so they are swapped for '-' and '_'. The '='
  // padding stays.
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}
std::string Base64UrlSafe(const std::string& s) {
  return Base64UrlSafe(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// The raw 20-byte digest is encoded, not its hex form, so a signature is 28 characters long.
std::string HmacSha1Base64(const std::string& key, const std::string& data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), mac, &len);
  return Base64UrlSafe(mac, len);
}

std::string Hex(const unsigned char* d, size_t n) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kHex[d[i] >> 4];
    out += kHex[d[i] & 15];
  }
  return out;
}

// SendPart sends this value as Content-MD5 and hands the same string to ReadPartAnswer with the
// service's answer.
std::string Md5Hex(const std::string& data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_md5(), nullptr);
  return Hex(d, n);
}

// Forty hex digits, which makes any bucket, key and path usable as a plain file name in
// RecordName.
std::string Sha1Hex(const std::string& data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha1(), nullptr);
  return Hex(d, n);
}

// Wall-clock seconds since the Unix epoch, because token deadlines, link expiries and recorded
// upload expiries are absolute times that must still make sense after a restart.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Response {
  long status = 0;
  std::string body;
};

// libcurl calls this for each chunk of the body. Returning anything other than the number of bytes
// given would abort the transfer.
size_t Collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// What every request to the service shares: the address, the error buffer, HTTP(S) only, the
// time limits and verified TLS.
utils::Status Prepare(CURL* c, const std::string& url, char* errbuf) {
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // libcurl keeps the pointer, so the caller's buffer must outlive the transfer. The URL string,
  // in contrast, is copied.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for its timeouts, which would affect the whole process when
  // several threads run.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // The two low-speed options work as a pair. No limit is set on the total time, so a large part
  // may take long as long as bytes keep moving.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  return curlutil::UseVerifiedTls(c, app::GetSetting().TrustedCAFile);
}

// A failed transfer, as an error of its kind.
utils::Status TransferError(const std::string& what, CURLcode rc, const char* errbuf) {
  // The timeout code covers both a connection that is not made in time and a transfer that stalls;
  // other transport failures count as I/O errors.
  return utils::Status::Error(rc == CURLE_OPERATION_TIMEDOUT ? utils::ErrorKind::kTimeout : utils::ErrorKind::kIo,
                              what + curlutil::ErrorText(rc, errbuf));
}

// One HTTP exchange; a transport failure is an error, any HTTP status is a response.
utils::Result<Response> Exchange(const std::string& method, const std::string& url,
                                 std::initializer_list<std::string> headers, const std::string& body) {
  curlutil::Handle curl = curlutil::NewHandle();
  if (!curl) return utils::Status::Error("cannot create a transfer handle");
  CURL* c = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {};
  Response r;
  // libcurl does not copy the header list, so it has to stay alive until the transfer is done.
  auto list = curlutil::MakeSlist(headers);
  MORVIK_RETURN_IF_ERROR(Prepare(c, url, errbuf));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  // This changes just the method word. Whether a body is sent depends on the POSTFIELDS options
  // below, so a PUT here is a POST-style body under another verb.
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method != "GET") {
    // The body is not copied by libcurl and must outlive the transfer. Its size is set explicitly
    // because part data may contain NUL bytes; an empty body still goes out as a request of length
    // 0.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) return TransferError("", rc, errbuf);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  return r;
}

std::string ServiceText(const Response& r) { return cloudstore::ServiceText(r.body, r.status); }

// "<status> <the service's error text>".
std::string ServiceError(const Response& r) { return std::to_string(r.status) + " " + ServiceText(r); }

// The kind of a refusal: keys the service does not take, a bucket, object or upload it does not
// have, or its own failure.
utils::ErrorKind ServiceKind(long status, const std::string& text) {
  // The text is examined besides the status, so an unknown access key counts as an authentication
  // failure whichever status carries it.
  if (status == 401 || text.find("accesskey is not found") != std::string::npos) return utils::ErrorKind::kAuth;
  // 612 and 631 are the service's own codes next to the standard 404. A code that no branch names,
  // such as 614, ends as kUnknown.
  if (status == 404 || status == 612 || status == 631) return utils::ErrorKind::kNotFound;
  if (status >= 500 && status < 600) return utils::ErrorKind::kIo;
  return utils::ErrorKind::kUnknown;
}

// A refused request as an error: `what` followed by ServiceError, with the refusal's kind.
utils::Status Refusal(const std::string& what, const Response& r) {
  return utils::Status::Error(ServiceKind(r.status, ServiceText(r)), what + ServiceError(r));
}

// A refusal by the service also leaves its own text in *refusal when that is given.
utils::Result<RegionHosts> QueryRegion(const std::string& access_key, const std::string& bucket,
                                 std::optional<std::string>* refusal = nullptr) {
  // The access key and bucket travel in the query without a signature, so a wrong secret key does
  // not show up here but in the first signed request.
  const auto& s = app::GetSetting();
  auto r = Exchange("GET", s.QiniuUcHost + "/v4/query?ak=" + utils::PathEscape(access_key) + "&bucket=" +
                               utils::PathEscape(bucket),
                    {}, "");
  if (!r.ok()) return r.status().WithMessage("region query: " + r.message());
  if (r->status != 200) {
    // Left unset when the service could not be reached or its answer could not be read. TestBucket
    // relies on that to tell a refusal from other failures.
    if (refusal != nullptr) *refusal = ServiceText(*r);
    return Refusal("region query: ", *r);
  }
  auto hosts = ReadRegionAnswer(r->body, s.QiniuUcHost, s.QiniuUpHost, s.QiniuRsfHost);
  if (!hosts.ok()) return utils::Status::Error("region query: " + hosts.message());
  return hosts;
}

std::string RecordName(const std::string& bucket, const std::string& key, const std::string& file,
                       const struct stat& st, int64_t part_size) {
  // The name is a digest of everything that must match for recorded parts to be reusable. A file
  // with another size or modification time, or a different part size, gets another name and so
  // does not pick up parts of the earlier content. The newlines keep neighbouring fields from
  // running together.
  return Sha1Hex(bucket + "\n" + key + "\n" + std::filesystem::absolute(file).string() + "\n" +
                 std::to_string(st.st_size) + "\n" + std::to_string(st.st_mtim.tv_sec) + "." +
                 std::to_string(st.st_mtim.tv_nsec) + "\n" + std::to_string(part_size)) +
         ".json";
}

// The folder of progress records, <conf>/qiniu-progress. A record decides which upload the next
// bytes join and the engine runs as root, so the folder must be the engine user's alone (0700):
// one that is a link, belongs to someone else or is open to others is refused. It is opened once
// per upload and every record is reached through that handle without following links; records
// are written to a fresh side file and renamed into place.
class RecordFolder {
 public:
  RecordFolder() = default;
  // The object owns a descriptor; a copy would close it a second time.
  RecordFolder(const RecordFolder&) = delete;
  RecordFolder& operator=(const RecordFolder&) = delete;
  ~RecordFolder() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Has to succeed before Load, Save or Remove, which all work relative to fd_.
  utils::Status Open() {
    const std::string& conf = app::GetPaths().ConfDir;
    if (conf.empty()) return utils::Status::Error("progress records: the program folder is not set up");
    path_ = conf + "/" + kRecordFolder;
    // An existing entry is accepted here whatever it is; the checks after opening decide whether
    // it can be used.
    if (::mkdir(path_.c_str(), 0700) != 0 && errno != EEXIST) return Fail("create the folder", errno);
    // O_NOFOLLOW refuses a link as the last path component, and O_DIRECTORY refuses anything that
    // is not a folder.
    fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
      // Kept aside because the calls that build the message may change errno.
      const int err = errno;
      if (err == ELOOP || err == ENOTDIR) {
        return utils::Status::Error("progress records in " + path_ + ": not a folder (a link or a file is in its place)");
      }
      return Fail("open the folder", err);
    }
    struct stat st;
    // The handle is examined rather than the path, so the folder that passes the checks is the one
    // later used, even if the path is replaced in between.
    if (::fstat(fd_, &st) != 0) return Fail("open the folder", errno);
    if (st.st_uid != ::geteuid()) {
      return utils::Status::Error(utils::Sprintf("progress records in %s: the folder belongs to user %d, not to %d",
                                                 path_, st.st_uid, ::geteuid()));
    }
    // The mask picks the group and other bits: 0755 & 077 is 055 and is refused, while 0700 gives
    // 0 and passes.
    if ((st.st_mode & 077) != 0) {
      return utils::Status::Error(utils::Sprintf("progress records in %s: the folder is open to other users (mode %s)",
                                                 path_, Octal(st.st_mode & 0777)));
    }
    return utils::Status::Ok();
  }

  // A record that is missing, unreadable, not a plain file of the engine's user or not a record
  // leaves *rec empty: the upload starts afresh and its first save replaces the entry.
  void Load(const std::string& name, const std::string& label, Record* rec) const {
    // O_NONBLOCK keeps the open from hanging when a FIFO sits under the record's name; the file
    // type check below then rejects it.
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      // A missing record is the normal case of a first upload and is not logged.
      if (errno != ENOENT) logger::Warnf("%s: progress record %s/%s not used: %s", label, path_, name, std::strerror(errno));
      return;
    }
    std::string text;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size > kMaxRecordBytes) {
      logger::Warnf("%s: progress record %s/%s not used: not a plain file of the engine's user", label, path_, name);
    } else {
      text.resize(static_cast<size_t>(st.st_size));
      // A short read discards the text, so half a record is not parsed. The caller's record
      // changes only when ReadRecord accepts the text.
      if (::pread(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) text.clear();
    }
    ::close(fd);
    if (auto loaded = ReadRecord(text)) *rec = std::move(*loaded);
  }

  // Writes the whole record to a side file in the same folder and renames it over the old one, so
  // a reader finds the previous record or the new one, not a mixture.
  utils::Status Save(const std::string& name, const Record& rec) const {
    const std::string text = RecordText(rec);
    static std::atomic<unsigned> counter{0};
    // The process id and a process-wide counter keep concurrent uploads apart, for example
    // "<name>.4711-3.tmp". O_EXCL makes a leftover of the same name an error instead of something
    // to write into.
    const std::string side = utils::Sprintf("%s.%d-%d.tmp", name, static_cast<int>(::getpid()), ++counter);
    const int fd = ::openat(fd_, side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Fail("write " + side, errno);
    // A partial write counts as a failure.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Saved before close, which may overwrite errno.
    const int err = errno;
    // The order matters: close runs in every case, and the rename is reached only after a full
    // write and a successful close. A failure before it leaves the old record in place.
    if (::close(fd) != 0 || !written || ::renameat(fd_, side.c_str(), fd_, name.c_str()) != 0) {
      // After a full write the failing call was close or renameat, and errno is still theirs;
      // otherwise the value saved after the write is used.
      const int why = written ? errno : err;
      ::unlinkat(fd_, side.c_str(), 0);
      return Fail("write " + name, why);
    }
    return utils::Status::Ok();
  }

  void Remove(const std::string& name) const { ::unlinkat(fd_, name.c_str(), 0); }

 private:
  // Far above the largest real record (10000 parts).
  static constexpr off_t kMaxRecordBytes = 16 << 20;

  static std::string Octal(unsigned mode) {
    // Room for four digits and the terminator; callers pass at most 0777, which prints as "0777".
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", mode);
    return buf;
  }

  utils::Status Fail(const std::string& what, int err) const {
    return utils::Status::Error("progress records in " + path_ + ": " + what + ": " + std::strerror(err));
  }

  // -1 means not opened, and the destructor then closes nothing.
  int fd_ = -1;
  std::string path_;
};

// Carries out one upload. Run sets record_name_, token_ and base_ before it calls Initiate,
// SendPart and Complete, which depend on them.
class Uploader {
 public:
  Uploader(std::string ak, std::string sk, std::string bucket, std::string key)
      : ak_(std::move(ak)), sk_(std::move(sk)), bucket_(std::move(bucket)), key_(std::move(key)) {}

  utils::Status Run(const std::string& local_file, std::string* hash) {
    // Size, modification time and every part are read through this one descriptor, so replacing
    // the path during the upload does not mix two files.
    const int fd = ::open(local_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return utils::Status::Error("read local file " + local_file + ": " + std::strerror(errno));
    // Closes the descriptor on each of the many return paths below.
    std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* p) {
      ::close(*p);
      delete p;
    });
    struct stat st;
    if (::fstat(fd, &st) != 0) return utils::Status::Error("stat " + local_file + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return utils::Status::Error("read local file " + local_file + ": not a regular file");
    const int64_t size = st.st_size;
    auto part_size = PartSizeFor(size);
    if (!part_size.ok()) return utils::Status::Error(local_file + ": " + part_size.message());

    // Opened before the first request, so an unusable record folder ends the run before anything
    // is started at the service.
    MORVIK_RETURN_IF_ERROR(records_.Open());
    record_name_ = RecordName(bucket_, key_, local_file, st, *part_size);
    Record rec;
    records_.Load(record_name_, "qiniu " + bucket_ + "/" + key_, &rec);
    // An upload that expires soon might not survive until the last part. With expire_at at 100000,
    // it is resumed while the clock reads up to 96400 and dropped from 96401 on.
    if (!rec.upload_id.empty() && rec.expire_at - kExpiryMarginSeconds < Now()) rec = Record{};

    // Made anew in each run, so a resumed upload does not depend on the token of the run that
    // began it.
    token_ = UploadToken(ak_, sk_, bucket_, Now() + kTokenLifetimeSeconds);
    auto hosts = QueryRegion(ak_, bucket_);
    if (!hosts.ok()) return hosts.status();
    // The common prefix of all upload requests: Initiate posts to it, and the later ones append
    // the upload id and, for a part, its number. An empty key becomes "~", since an empty string
    // would leave an empty path segment.
    base_ = hosts->up + "/buckets/" + utils::PathEscape(bucket_) + "/objects/" +
            (key_.empty() ? "~" : Base64UrlSafe(key_)) + "/uploads";

    if (rec.upload_id.empty()) {
      MORVIK_RETURN_IF_ERROR(Initiate(&rec));
    } else {
      logger::Infof("qiniu %s/%s: resuming upload %s with %d part(s) already sent", bucket_, key_, rec.upload_id,
                    rec.etags.size());
    }
    // Rounds up: with 4 MiB parts, a 9 MiB file takes three, the last of 1 MiB. An empty file
    // still takes one part of length 0, so that there is something to complete.
    const int parts = size == 0 ? 1 : static_cast<int>((size + *part_size - 1) / *part_size);
    for (int n = 1; n <= parts; ++n) {
      // Recorded parts are looked up by number, so gaps are filled as well and not just the tail.
      if (rec.etags.count(n)) continue;
      // Part numbers start at 1 and offsets at 0. The multiplication is done in 64 bits because
      // part_size is int64_t.
      const int64_t offset = (n - 1) * *part_size;
      auto st_part = SendPart(fd, local_file, offset, std::min(*part_size, size - offset), n, &rec);
      if (!st_part.ok()) return st_part;
      logger::Infof("qiniu %s/%s: part %d of %d sent", bucket_, key_, n, parts);
    }
    // Only the last path component is sent as the file name, not the local folder.
    MORVIK_RETURN_IF_ERROR(Complete(rec, std::filesystem::path(local_file).filename().string(), hash));
    // Reached after a successful completion. An earlier failure leaves the record for the next
    // run, except where status 612 has removed it.
    records_.Remove(record_name_);
    return utils::Status::Ok();
  }

 private:
  std::string Auth() const { return "Authorization: UpToken " + token_; }

  utils::Status Initiate(Record* rec) {
    auto r = Exchange("POST", base_, {Auth()}, "");
    if (!r.ok()) return r.status().WithMessage("start upload: " + r.message());
    if (r->status != 200) return Refusal("start upload: ", *r);
    auto started = ReadUploadStart(r->body, Now() + kTokenLifetimeSeconds);
    if (!started.ok()) return utils::Status::Error("start upload: " + started.message());
    rec->upload_id = std::move(started->upload_id);
    rec->expire_at = started->expire_at;
    // Saved before any part is sent, so a run that breaks off right away can still rejoin this
    // upload. A failed save ends the run.
    return records_.Save(record_name_, *rec);
  }

  // Reads one part into memory, sends it and records its etag. Memory use is therefore about one
  // part, whatever the file's size.
  utils::Status SendPart(int fd, const std::string& local_file, int64_t offset, int64_t length, int n, Record* rec) {
    std::string data(static_cast<size_t>(length), '\0');
    // pread may deliver less than asked for, so the loop continues at offset + done until the part
    // is complete. It does not move the file position, and a length of 0 skips the loop.
    for (int64_t done = 0; done < length;) {
      const ssize_t got = ::pread(fd, data.data() + done, static_cast<size_t>(length - done), offset + done);
      // A signal interrupted the call before any data arrived; the same range is read again.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return utils::Status::Error("read local file " + local_file + ": " + std::strerror(errno));
      // End of file before the expected length means the size taken in Run no longer holds, and
      // going on would send a padded part.
      if (got == 0) return utils::Status::Error("read local file " + local_file + ": it shrank during the upload");
      done += got;
    }
    const std::string md5 = Md5Hex(data);
    auto r = Exchange("PUT", base_ + "/" + utils::PathEscape(rec->upload_id) + "/" + std::to_string(n),
                      {Auth(), "Content-Type: application/octet-stream", "Content-MD5: " + md5}, data);
    const std::string what = utils::Sprintf("send part %d", n);
    if (!r.ok()) return r.status().WithMessage(what + ": " + r.message());
    if (r->status != 200) {
      // The service no longer knows this upload: the next attempt starts a new one.
      if (r->status == 612) records_.Remove(record_name_);
      return Refusal(what + ": ", *r);
    }
    auto etag = ReadPartAnswer(r->body, md5);
    if (!etag.ok()) return utils::Status::Error(what + ": " + etag.message());
    // The etag enters the record after the answer has been accepted. If the run stops between
    // sending and saving, the next one sends this part again.
    rec->etags[n] = std::move(etag).value();
    return records_.Save(record_name_, *rec);
  }

  utils::Status Complete(const Record& rec, const std::string& fname, std::string* hash) {
    json parts = json::array();
    // Each entry becomes an object such as {"etag": "x", "partNumber": 1}. After a resume,
    // rec.etags holds the parts of earlier runs too, so the list covers the whole file.
    for (const auto& [n, etag] : rec.etags) parts.push_back({{"etag", etag}, {"partNumber", n}});
    const json body = {{"parts", parts}, {"fname", fname}};
    auto r = Exchange("POST", base_ + "/" + utils::PathEscape(rec.upload_id),
                      {Auth(), "Content-Type: application/json"}, body.dump());
    if (!r.ok()) return r.status().WithMessage("finish upload: " + r.message());
    if (r->status != 200) {
      // The service no longer has this upload; keeping the record would make every retry fail at
      // the same point until it expired.
      if (r->status == 612) records_.Remove(record_name_);
      return Refusal("finish upload: ", *r);
    }
    *hash = ReadCompletedHash(r->body);
    return utils::Status::Ok();
  }

  std::string ak_, sk_, bucket_, key_;
  // Filled by Run, not by the constructor.
  std::string token_;
  std::string base_;
  RecordFolder records_;
  std::string record_name_;
};

std::string Label(const std::string& bucket) { return "qiniu bucket " + bucket; }

}  // namespace

utils::Result<int64_t> PartSizeFor(int64_t file_size) {
  // The smallest part size that keeps within kMaxParts, rounded up. Testing the remainder instead
  // of adding kMaxParts - 1 to the size avoids an overflow for huge values.
  const int64_t fewest = file_size / kMaxParts + (file_size % kMaxParts != 0 ? 1 : 0);
  // Rounded up to a multiple of kPartSize, which is also the minimum. With a limit of 10 parts and
  // steps of 4 bytes, a 101-byte file needs at least 11 bytes per part, gets 12 and is sent in 9
  // parts; an empty file gets 4.
  const int64_t size = std::max(kPartSize, (fewest + kPartSize - 1) / kPartSize * kPartSize);
  if (size > kMaxPartSize) {
    return utils::Status::Error(utils::Sprintf("%d bytes are more than one upload takes (%d parts of at most %d MiB)",
                                               file_size, kMaxParts, kMaxPartSize >> 20));
  }
  return size;
}

std::string UploadToken(const std::string& access_key, const std::string& secret_key, const std::string& bucket,
                        int64_t deadline) {
  // The scope names the bucket alone, so the token is not bound to one object key. The deadline is
  // in absolute seconds.
  const json policy = {{"scope", bucket}, {"deadline", deadline}};
  const std::string encoded = Base64UrlSafe(policy.dump());
  // The signature covers the encoded policy, not the JSON text, and the same encoded string has to
  // follow it so the service can verify it.
  return access_key + ":" + HmacSha1Base64(secret_key, encoded) + ":" + encoded;
}

utils::Status QiNiuUpload(const std::string& access_key, const std::string& secret_key, const std::string& bucket,
                          const std::string& local_file, const std::string& key) {
  logger::Infof("%s: uploading %s as %s", Label(bucket), local_file, key);
  std::string hash;
  utils::Status st = Uploader(access_key, secret_key, bucket, key).Run(local_file, &hash);
  if (!st.ok()) {
    // The failure is both printed and logged with the bucket and key in front, and the caller
    // receives that same text.
    st = st.WithMessage(utils::Sprintf("%s: upload %s: %s", Label(bucket), key, st.message()));
    logger::Print(st.message());
    logger::Errorf("%s", st.message());
    return st;
  }
  // On success the printed line is the key, a space and the hash from the completion answer.
  logger::Print(key + " " + hash);
  logger::Infof("%s: stored %s (hash %s)", Label(bucket), key, hash);
  return utils::Status::Ok();
}

utils::Status TestBucket(const std::string& access_key, const std::string& secret_key,
                              const std::string& bucket) {
  // A refusal by the service is shown as the service worded it; a failure to reach it says what
  // could not be reached.
  std::optional<std::string> refusal;
  std::string failure;
  utils::ErrorKind failure_kind = utils::ErrorKind::kUnknown;
  // The region query tests the access key and the bucket name; the secret key is tested by the
  // signed listing below.
  auto hosts = QueryRegion(access_key, bucket, &refusal);
  if (!hosts.ok()) {
    failure = hosts.message();
    failure_kind = hosts.status().kind();
  } else {
    const std::string path = "/list";
    // One object is enough, because what counts is whether the request is accepted.
    const std::string query = "bucket=" + utils::PathEscape(bucket) + "&limit=1";
    // The signed text is the path with its query and a newline, here
    // "/list?bucket=<bucket>&limit=1\n". It must match the requested URL exactly.
    const std::string sign = HmacSha1Base64(secret_key, path + "?" + query + "\n");
    auto r = Exchange("GET", hosts->rsf + path + "?" + query,
                      {"Authorization: QBox " + access_key + ":" + sign}, "");
    if (!r.ok()) {
      failure = "list: " + r.message();
      failure_kind = r.status().kind();
    } else if (r->status != 200) {
      refusal = ServiceText(*r);
    }
  }
  if (!refusal && failure.empty()) return utils::Status::Ok();
  // A refused region query fills both variables, and the service's own wording then takes
  // precedence.
  const std::string& text = refusal ? *refusal : failure;
  // The comparisons rely on the service's English wording; a text that none of them recognises
  // falls through to the returns below.
  if (text.find("app/accesskey is not found") != std::string::npos) return utils::Status::Auth("accesskey没有找到");
  if (text.find("no such bucket") != std::string::npos) return utils::Status::NotFound("空间名错误");
  if (text.find("bad token") != std::string::npos) return utils::Status::Auth("secretkey错误");
  if (refusal) return utils::Status::Error(*refusal);
  // Here the service gave no refusal, so the kind recorded above is kept and the bucket is named.
  return utils::Status::Error(failure_kind, Label(bucket) + ": " + failure);
}

namespace {

// The block size belongs to the service's hash definition and is independent of the upload's part
// size. Another value would change the result for files larger than the smaller of the two.
constexpr size_t kEtagBlock = 4 * 1024 * 1024;
// Keys per batch request; the service takes at most 1000 operations at once.
constexpr size_t kBatchSize = 1000;

// Raw bytes rather than hex, because FileEtag hashes and encodes the binary digests.
std::string Sha1Raw(const std::string& data) {
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  return std::string(reinterpret_cast<const char*>(d), sizeof d);
}

// Encoding lets a key with slashes fit into one path segment: bucket "b" and key "a/c" give
// "YjphL2M=".
std::string EncodedEntry(const std::string& bucket, const std::string& key) { return Base64UrlSafe(bucket + ":" + key); }

// A management request signed with the access key: path (with its query) and, for a form body,
// the body.
utils::Result<Response> Manage(const std::string& method, const std::string& host, const std::string& path,
                               const std::string& access_key, const std::string& secret_key,
                               const std::string& form = "") {
  // The signature covers the path with its query, a newline and the form, but not the host. The
  // form must be signed byte for byte as it is sent.
  const std::string sign = HmacSha1Base64(secret_key, path + "\n" + form);
  if (method == "GET") return Exchange(method, host + path, {"Authorization: QBox " + access_key + ":" + sign}, "");
  return Exchange(method, host + path,
                  {"Authorization: QBox " + access_key + ":" + sign,
                   "Content-Type: application/x-www-form-urlencoded"},
                  form);
}

}  // namespace

// Computes the service's content hash from a local file, reading one block at a time. A 9 MiB file
// has blocks of 4, 4 and 1 MiB; their three digests, 60 bytes, are hashed again, and a prefix byte
// plus that digest encodes to 28 characters.
utils::Result<std::string> FileEtag(const std::string& local_file) {
  std::ifstream in(local_file, std::ios::binary);
  if (!in) return utils::Status::Error("read " + local_file + ": " + std::strerror(errno));
  std::vector<std::string> blocks;
  std::string buf(kEtagBlock, '\0');
  for (;;) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto got = static_cast<size_t>(in.gcount());
    // Ends a file whose size is an exact multiple of the block, where the last full block gave no
    // sign of the end.
    if (got == 0) break;
    blocks.push_back(Sha1Raw(buf.substr(0, got)));
    if (got < buf.size()) break;
  }
  // The loop stops on a read error as well as at the end of the file; this tells them apart, so a
  // partial hash is not returned.
  if (in.bad()) return utils::Status::Error("read " + local_file + ": input error");
  // An empty file counts as one block with no bytes.
  if (blocks.empty()) blocks.push_back(Sha1Raw(""));
  // The prefix byte tells the two forms apart: a single block keeps its own digest behind 0x16,
  // several blocks use the digest of digests behind 0x96.
  if (blocks.size() == 1) return Base64UrlSafe("\x16" + blocks[0]);
  std::string all;
  for (const auto& b : blocks) all += b;
  return Base64UrlSafe("\x96" + Sha1Raw(all));
}

utils::Result<StoredObject> StatObject(const std::string& access_key, const std::string& secret_key,
                                       const std::string& bucket, const std::string& key) {
  auto hosts = QueryRegion(access_key, bucket);
  if (!hosts.ok()) return hosts.status().WithMessage(Label(bucket) + ": " + hosts.message());
  // Lookups of single objects go to the rs host, while listings go to rsf.
  auto r = Manage("GET", hosts->rs, "/stat/" + EncodedEntry(bucket, key), access_key, secret_key);
  if (!r.ok()) return r.status().WithMessage(utils::Sprintf("%s: stat %s: %s", Label(bucket), key, r.message()));
  if (r->status != 200) return Refusal(utils::Sprintf("%s: stat %s: ", Label(bucket), key), *r);
  auto stat = ReadStat(key, r->body);
  if (!stat.ok()) return utils::Status::Error(utils::Sprintf("%s: stat %s: %s", Label(bucket), key, stat.message()));
  return stat;
}

// Collects every object under the prefix, page by page. A failure on any page returns an error and
// drops the pages already read.
utils::Result<std::vector<StoredObject>> ListObjects(const std::string& access_key, const std::string& secret_key,
                                                     const std::string& bucket, const std::string& prefix) {
  auto hosts = QueryRegion(access_key, bucket);
  if (!hosts.ok()) return hosts.status().WithMessage(Label(bucket) + ": " + hosts.message());
  std::vector<StoredObject> out;
  std::string marker;
  do {
    std::string query = "bucket=" + utils::PathEscape(bucket) + "&prefix=" + utils::PathEscape(prefix) + "&limit=1000";
    // The first request has no marker; each later one passes on the marker of the page before.
    // With full pages, 2300 objects take three requests of 1000, 1000 and 300.
    if (!marker.empty()) query += "&marker=" + utils::PathEscape(marker);
    auto r = Manage("GET", hosts->rsf, "/list?" + query, access_key, secret_key);
    if (!r.ok()) return r.status().WithMessage(utils::Sprintf("%s: list %s: %s", Label(bucket), prefix, r.message()));
    if (r->status != 200) return Refusal(utils::Sprintf("%s: list %s: ", Label(bucket), prefix), *r);
    auto page = ReadListPage(r->body);
    if (!page.ok()) return utils::Status::Error(utils::Sprintf("%s: list %s: %s", Label(bucket), prefix, page.message()));
    for (auto& item : page->items) out.push_back(std::move(item));
    marker = page->marker;
  } while (!marker.empty());
  return out;
}

namespace {

// How long a private download link stays valid.
constexpr int64_t kDownloadLinkSeconds = 3600;

// State shared between FetchObject and ReceiveObject during one transfer. The pointers are
// borrowed and must outlive it, and status 0 means that no body byte has arrived yet.
struct Download {
  const std::function<bool(const char*, size_t)>* sink;
  CURL* curl;
  int64_t* size;
  long status = 0;
  std::string refusal;  // the body of an answer other than 200
  bool stopped = false;
};

size_t ReceiveObject(char* data, size_t size, size_t n, void* user) {
  auto* d = static_cast<Download*>(user);
  // The first chunk decides where the body goes. The headers are complete by then, so the status
  // and length can be read; libcurl reports a length of -1 when the answer names none.
  if (d->status == 0) {
    curl_easy_getinfo(d->curl, CURLINFO_RESPONSE_CODE, &d->status);
    curl_off_t length = -1;
    curl_easy_getinfo(d->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (d->status == 200) *d->size = static_cast<int64_t>(length);
  }
  if (d->status != 200) {
    // The limit is tested before appending, so the text may exceed 4096 bytes by part of a chunk.
    // The rest is dropped but still reported as taken, which lets the transfer finish and the
    // refusal be reported instead of a write error.
    if (d->refusal.size() < 4096) d->refusal.append(data, size * n);
    return size * n;
  }
  // Returning 0 for a chunk that has bytes makes libcurl end the transfer with a write error, so a
  // sink that returns false makes FetchObject return an error.
  if (!(*d->sink)(data, size * n)) {
    d->stopped = true;
    return 0;
  }
  return size * n;
}

// The key as a URL path: each level escaped, the slashes kept.
std::string KeyPath(const std::string& key) {
  std::string out;
  // Each level brings its own leading slash, so the result can be appended directly to the host.
  for (const auto& level : utils::Split(key, '/')) out += "/" + utils::PathEscape(level);
  return out;
}

}  // namespace

// Streams an object to the sink without holding it in memory. The caller must pass *size as a
// negative number, because for an empty object it is filled in at the end only if still negative.
// The sink may already have received data when an error is returned.
utils::Status FetchObject(const std::string& access_key, const std::string& secret_key, const std::string& bucket,
                          const std::string& key, int64_t* size, const std::function<bool(const char*, size_t)>& sink) {
  auto hosts = QueryRegion(access_key, bucket);
  if (!hosts.ok()) return hosts.status().WithMessage(Label(bucket) + ": " + hosts.message());
  const std::string what = utils::Sprintf("%s: read %s: ", Label(bucket), key);
  if (hosts->io.empty()) return utils::Status::Error(what + "the region names no download host");
  // The service's private download: the link with its expiry, signed with the secret key.
  const std::string base = hosts->io + KeyPath(key) + "?e=" + std::to_string(Now() + kDownloadLinkSeconds);
  // The signature covers the whole link including its expiry, so the token has to be appended
  // last.
  const std::string url = base + "&token=" + access_key + ":" + HmacSha1Base64(secret_key, base);

  curlutil::Handle curl = curlutil::NewHandle();
  if (!curl) return utils::Status::Error(what + "cannot create a transfer handle");
  CURL* c = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {};
  Download d{&sink, c, size, 0, "", false};
  MORVIK_RETURN_IF_ERROR(Prepare(c, url, errbuf));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &ReceiveObject);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &d);
  const CURLcode rc = curl_easy_perform(c);
  // An answer without a body does not reach ReceiveObject, so its status is fetched here.
  if (d.status == 0) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &d.status);
  // Tested before the transfer result, so the service's own explanation wins when both failed. A
  // status of 0 means no answer came and leaves the matter to rc.
  if (d.status != 0 && d.status != 200) return Refusal(what, Response{d.status, d.refusal});
  if (rc != CURLE_OK) return TransferError(what, rc, errbuf);
  // An empty object sends no bytes, and its size comes from the answer alone.
  if (*size < 0) {
    curl_off_t length = -1;
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    *size = static_cast<int64_t>(length);
  }
  return utils::Status::Ok();
}

// Returns one status per key, in the order of the keys. Batches are independent: 2300 keys go out
// as 1000, 1000 and 300, and a failed batch does not stop the next.
std::vector<utils::Status> DeleteObjects(const std::string& access_key, const std::string& secret_key,
                                         const std::string& bucket, const std::vector<std::string>& keys) {
  std::vector<utils::Status> out;
  // A failure here is not returned at once but reported for every key, which keeps the result as
  // long as the input.
  auto hosts = QueryRegion(access_key, bucket);
  for (size_t from = 0; from < keys.size(); from += kBatchSize) {
    const size_t to = std::min(keys.size(), from + kBatchSize);
    std::string form;
    // Builds a form such as "op=/delete/<entry>&op=/delete/<entry>", with the entries in key
    // order.
    for (size_t i = from; i < to; ++i) {
      if (i > from) form += '&';
      form += "op=/delete/";
      form += EncodedEntry(bucket, keys[i]);
    }
    // Set when the batch failed as a whole; each of its keys then gets this same text.
    std::string whole_failure;
    utils::ErrorKind whole_kind = utils::ErrorKind::kUnknown;
    json answer;
    if (!hosts.ok()) {
      whole_failure = hosts.message();
      whole_kind = hosts.status().kind();
    } else if (auto r = Manage("POST", hosts->rs, "/batch", access_key, secret_key, form); !r.ok()) {
      whole_failure = r.message();
      whole_kind = r.status().kind();
    } else if (r->status != 200 && r->status != 298) {
      whole_failure = ServiceError(*r);
      whole_kind = ServiceKind(r->status, ServiceText(*r));
    } else {
      // Status 298 arrives here like 200, because the outcome of each key is in the body. Parsing
      // without exceptions turns malformed text into a value that is not an array, which the next
      // check catches.
      answer = json::parse(r->body, nullptr, false);
      // Results are matched to keys by position alone, so a list of another length cannot be
      // assigned.
      if (!answer.is_array() || answer.size() != to - from) whole_failure = "the batch answer does not list every key";
    }
    for (size_t i = from; i < to; ++i) {
      if (!whole_failure.empty()) {
        out.push_back(
            utils::Status::Error(whole_kind, utils::Sprintf("%s: delete %s: %s", Label(bucket), keys[i], whole_failure)));
        continue;
      }
      // The answer counts from the start of its batch: key 1005 is entry 5 of the second one.
      const json& one = answer[i - from];
      // A missing or non-integer code becomes 0, which is not 200, so a key without a clear result
      // is reported as failed.
      const long code = one.is_object() && one.contains("code") && one["code"].is_number_integer() ? one["code"].get<long>() : 0;
      if (code == 200) {
        out.push_back(utils::Status::Ok());
      } else {
        // The entry's data is turned back into JSON text because ServiceText takes a body as a
        // string.
        const std::string text = one.is_object() && one.contains("data") ? ServiceText(one["data"].dump(), code) : "";
        out.push_back(utils::Status::Error(ServiceKind(code, text),
                                           utils::Sprintf("%s: delete %s: %d %s", Label(bucket), keys[i], code, text)));
      }
    }
  }
  return out;
}

}  // namespace cloudstore
