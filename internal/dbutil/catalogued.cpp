/*
 * Turns one database's finished backup into a catalogue record. The file that was handed over is
 * measured and hashed, its local copy and the copies at the destinations are listed, and the
 * record is stored. The caller gets no status back: a failure is logged and added to the run's
 * output through Note.
 */
#include "internal/dbutil/catalogued.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "internal/models/catalogue.h"
#include "internal/modules/logger/logger.h"
#include "internal/modules/utils/format.h"
#include "internal/modules/utils/utils.h"

namespace dbutil {
namespace {

constexpr size_t kHashChunk = 1 << 20;

struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

utils::Result<std::string> FileSha256(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return utils::Status::Io(utils::Sprintf("%s cannot be opened to hash it: %s", path, std::strerror(errno)));
  std::unique_ptr<EVP_MD_CTX, DigestFree> digest(EVP_MD_CTX_new());
  // The null test comes first so that a failed allocation never reaches the init call. The
  // descriptor has no owning object, so each exit closes it by hand.
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
    ::close(fd);
    return utils::Status::Error("SHA-256 is not available");
  }
  // The file was just written: it is read back from the page cache, sequentially.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<unsigned char> buf(kHashChunk);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    // A signal arrived before any byte was read, so repeating the read loses nothing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno before the message is built.
      const int err = errno;
      ::close(fd);
      return utils::Status::Io(utils::Sprintf("%s cannot be read to hash it: %s", path, std::strerror(err)));
    }
    if (n == 0) break;
    EVP_DigestUpdate(digest.get(), buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(digest.get(), out, &size);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: the byte 0xA7 gives "a7", and the 32 bytes of a SHA-256 give 64 characters.
    hex += kHex[out[i] >> 4];
    hex += kHex[out[i] & 15];
  }
  return hex;
}

void RecordInCatalogue(const models::Task& task, const models::DHost& host, const std::string& database,
                       TimePoint backup_time, Made* made) {
  if (made->handed_over.empty()) return;
  models::Backup b;
  b.TaskId = task.Id;
  b.DhostId = host.Id;
  b.Database = database;
  b.Databasetype = host.Databasetype;
  b.BackupTime = utils::TimeText(std::chrono::system_clock::to_time_t(backup_time));
  // "/bak/shop.sql" gives "shop.sql". Without a slash, npos + 1 wraps to 0 and the whole name is
  // kept.
  b.File = made->handed_over.substr(made->handed_over.rfind('/') + 1);
  b.Archive = made->archive ? 1 : 0;
  b.Encrypted = made->encrypted ? 1 : 0;
  utils::Status st;
  struct stat info {};
  if (::stat(made->handed_over.c_str(), &info) == 0) {
    b.Size = info.st_size;
    b.Copies.push_back({0, 0, models::kLocalPlace, made->handed_over, b.Size});
  }
  for (const SentCopy& c : made->copies) b.Copies.push_back({0, 0, c.place, c.path, c.size});
  if (b.Copies.empty()) return;  // the local file is gone and no destination took it
  // The local copy is pushed first, so an empty file, whose Size is 0, is still hashed. A file
  // found only at destinations is recorded without a hash.
  if (b.Size > 0 || b.Copies.front().Place == models::kLocalPlace) {
    auto hash = FileSha256(made->handed_over);
    if (hash.ok()) b.Sha256 = *hash;
    st = hash.status();
  }
  // A failed hash leaves its error in st, so the record is not written.
  if (st.ok()) st = models::RecordBackup(&b);
  if (st.ok()) return;
  logger::Errorf("task %s: the backup %s of %s was not recorded in the catalogue: %s", task.Name, b.File, database,
                 st.message());
  Note(made, utils::Sprintf("未记入备份目录：%s：%s", b.File, st.message()));
}

}  // namespace dbutil
