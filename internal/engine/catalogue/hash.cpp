/*
 * Streams a file through OpenSSL's SHA-256 and returns the digest as text, or an Io status naming
 * the file when it cannot be opened or read. Memory use does not grow with the file, since one
 * buffer is reused for each read.
 */
#include "internal/engine/catalogue/hash.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "internal/base/utils/format.h"

namespace catalogue {
namespace {

// 1 << 20 is 1048576 bytes, the most that one read takes in.
constexpr size_t kHashChunk = 1 << 20;

// Lets unique_ptr release the OpenSSL context on each return path.
struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

utils::Result<std::string> FileSha256(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return utils::Status::Io(utils::Sprintf("%s cannot be opened to hash it: %s", path, std::strerror(errno)));
  std::unique_ptr<EVP_MD_CTX, DigestFree> digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
    ::close(fd);
    return utils::Status::Error("SHA-256 is not available");
  }
  // The file was just written: it is read back from the page cache, sequentially.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<unsigned char> buf(kHashChunk);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return utils::Status::Io(utils::Sprintf("%s cannot be read to hash it: %s", path, std::strerror(err)));
    }
    // Zero means end of file. An empty file gets here at once and yields the digest of no bytes,
    // not an error.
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
    // The shift picks the upper four bits and the mask the lower four: 0x3F becomes "3f".
    hex += kHex[out[i] >> 4];
    hex += kHex[out[i] & 15];
  }
  return hex;
}

}  // namespace catalogue
