/*
 * Supplies the clock, compressor and destination clients that a backup run works with.
 * CurrentSeams hands out a copy of the set in force, or the real set when none was put in place,
 * and ScopedSeams swaps that set for its lifetime. The set is shared by the whole process, so
 * reads and swaps take the same mutex.
 */
#include "internal/dbutil/seams.h"

#include <mutex>

#include "internal/dbutil/space.h"
#include "internal/modules/cloudstore/qiniu.h"
#include "internal/modules/mftp/mftp.h"
#include "internal/modules/mysmb/mysmb.h"
#include "internal/modules/zip7/zip7.h"

namespace dbutil {
namespace {

class SystemClock : public Clock {
 public:
  bool WaitFor(const utils::Context& ctx, Duration d) override { return ctx.WaitFor(d); }
};

std::mutex g_mu;
std::unique_ptr<Seams> g_seams;  // guarded by g_mu; null = DefaultSeams()

}  // namespace

Seams DefaultSeams() {
  Seams s;
  s.clock = std::make_shared<SystemClock>();
  s.compress = zip7::CompressFile;
  s.compress_stream = zip7::CompressStream;
  s.free_space = FreeSpace;
  s.test_archive = zip7::TestArchive;
  s.share = mysmb::TransportShare;
  s.ftp = mftp::FtpUPlaod;
  s.ftp_size = mftp::RemoteSize;
  s.qiniu = cloudstore::QiNiuUpload;
  s.share_size = mysmb::ShareFileSize;
  s.share_remove = mysmb::RemoveShareFile;
  s.ftp_remove = mftp::RemoveRemote;
  // Adapts the client's object record to the plain pair that the seam promises: size first, then
  // hash.
  s.qiniu_stat = [](const std::string& ak, const std::string& sk, const std::string& bucket,
                    const std::string& key) -> utils::Result<std::pair<int64_t, std::string>> {
    auto o = cloudstore::StatObject(ak, sk, bucket, key);
    if (!o.ok()) return o.status();
    return std::pair{o->size, o->hash};
  };
  s.qiniu_remove = [](const std::string& ak, const std::string& sk, const std::string& bucket, const std::string& key) {
    // The client deletes a list of keys; with one key passed, the first status is the one for that
    // key.
    return cloudstore::DeleteObjects(ak, sk, bucket, {key}).front();
  };
  return s;
}

Seams CurrentSeams() {
  std::lock_guard lock(g_mu);
  return g_seams ? *g_seams : DefaultSeams();
}

ScopedSeams::ScopedSeams(Seams seams) {
  std::lock_guard lock(g_mu);
  // Saved before the swap, so nested scopes return to the outer set when they are destroyed in
  // reverse order.
  previous_ = g_seams ? *g_seams : DefaultSeams();
  g_seams = std::make_unique<Seams>(std::move(seams));
}

ScopedSeams::~ScopedSeams() {
  std::lock_guard lock(g_mu);
  g_seams = std::make_unique<Seams>(std::move(previous_));
}

}  // namespace dbutil
