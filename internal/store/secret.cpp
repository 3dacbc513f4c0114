/*
 * Keeps one 32-byte key in a file and uses it to encrypt and decrypt short values with
 * AES-256-GCM. LoadOrCreate makes the folder, creates the key file when it is absent and
 * permitted, then reads the key back from disk into an immutable SecretBox. Seal packs nonce,
 * ciphertext and tag into prefixed Base64 text, and Open takes the same layout apart. Both rely on
 * the size constants below, so changing one makes stored values unreadable.
 */
#include "internal/store/secret.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "internal/base/utils/format.h"

namespace models {
namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

// Reads errno, so it must run before any other call that could overwrite it.
utils::Status Errno(const std::string& what, const std::string& path) {
  return utils::Status::Error(what + " " + path + ": " + std::strerror(errno));
}

std::string Base64Encode(const std::string& bytes) {
  // Every started group of 3 bytes becomes 4 characters: 29 bytes give 4 * ((29 + 2) / 3) = 40.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool Base64Decode(std::string_view text, std::string* bytes) {
  if (text.empty() || text.size() % 4 != 0) return false;
  std::string out(3 * text.size() / 4, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off here: "TQ==" returns
  // 3, has two '=' and leaves 1 byte.
  size_t padding = 0;
  if (text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  out.resize(static_cast<size_t>(n) - padding);
  *bytes = std::move(out);
  return true;
}

utils::Status ReadKey(const std::string& path, unsigned char (&key)[kKeySize]) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Errno("open", path);
  // One byte larger than a key, so that a file that is too long shows up: 33 bytes give got = 33
  // and fail the size check instead of being silently cut.
  unsigned char buf[kKeySize + 1];
  size_t got = 0;
  while (got < sizeof buf) {
    const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is built before close(), which may change errno.
      const utils::Status st = Errno("read", path);
      ::close(fd);
      return st;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got != kKeySize)
    return utils::Status::Error(utils::Sprintf("secret key file %s is damaged: it must hold exactly %d bytes", path,
                                               static_cast<int>(kKeySize)));
  std::memcpy(key, buf, kKeySize);
  return utils::Status::Ok();
}

// Writes a fresh key to a private temporary file and links it into place: link() never replaces
// an existing file, so when two programs start at once exactly one key wins and both read it.
utils::Status CreateKey(const std::string& dir, const std::string& path) {
  unsigned char key[kKeySize];
  if (RAND_bytes(key, sizeof key) != 1) return utils::Status::Error("no random bytes for the secret key " + path);
  unsigned char tag[8];
  RAND_bytes(tag, sizeof tag);
  // The temporary file sits beside the final one because link() cannot cross file systems.
  std::string tmp = path + "." + std::to_string(::getpid()) + ".";
  // The low four bits of each byte pick one hex digit, so 0x5c gives 'c' and the eight bytes give
  // eight digits.
  for (unsigned char c : tag) tmp += "0123456789abcdef"[c & 15];
  tmp += ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Errno("create", tmp);
  // fsync() comes before link(), so the key's bytes are on disk before the final name points to
  // them.
  const bool written = ::write(fd, key, sizeof key) == static_cast<ssize_t>(sizeof key) && ::fsync(fd) == 0;
  const utils::Status write_error = written ? utils::Status::Ok() : Errno("write", tmp);
  ::close(fd);
  if (!written) {
    ::unlink(tmp.c_str());
    return write_error;
  }
  const bool linked = ::link(tmp.c_str(), path.c_str()) == 0;
  // Saved because the unlink() that follows may overwrite errno.
  const int link_errno = errno;
  ::unlink(tmp.c_str());
  // EEXIST counts as success: another program's key is already in place, and the caller reads that
  // one.
  if (!linked && link_errno != EEXIST) {
    errno = link_errno;
    return Errno("link", path);
  }
  // Syncing the folder makes the new name itself last through a crash. Failing to open the folder
  // does not fail the call.
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return utils::Status::Ok();
}

// Owns one OpenSSL context and frees it on every return path. Copying is deleted because two
// owners would free it twice; ctx is null when allocation failed, which users check first.
struct CipherCtx {
  CipherCtx() : ctx(EVP_CIPHER_CTX_new()) {}
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
  EVP_CIPHER_CTX* ctx;
};

}  // namespace

// Copies the key, so the caller may wipe its own array afterwards.
SecretBox::SecretBox(const unsigned char (&key)[32]) { std::memcpy(key_, key, sizeof key_); }

utils::Result<std::shared_ptr<const SecretBox>> SecretBox::LoadOrCreate(const std::string& conf_dir,
                                                                        const CreateCheck& may_create) {
  if (::mkdir(conf_dir.c_str(), 0755) != 0 && errno != EEXIST) return Errno("mkdir", conf_dir);
  const std::string path = (std::filesystem::path(conf_dir) / kSecretKeyFile).string();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // Only a missing file may lead to a new key. With another error, such as denied access, a key
    // may well exist.
    if (errno != ENOENT) return Errno("stat", path);
    utils::Status refused = may_create ? may_create(path) : utils::Status::Ok();
    // The other program may have made the key, and sealed values with it, since the look above:
    // then the key is there to read, not lost.
    if (!refused.ok() && ::stat(path.c_str(), &st) != 0) return refused;
    if (refused.ok()) MORVIK_RETURN_IF_ERROR(CreateKey(conf_dir, path));
  }
  unsigned char key[kKeySize];
  // The key is read back even after CreateKey, since another program's file may have won the
  // link().
  MORVIK_RETURN_IF_ERROR(ReadKey(path, key));
  auto box = std::make_shared<const SecretBox>(key);
  OPENSSL_cleanse(key, sizeof key);
  return box;
}

utils::Result<std::string> SecretBox::Seal(std::string_view plain) const {
  if (plain.empty()) return std::string();
  // Layout for a 5-byte value: nonce at 0, ciphertext at 12, tag at 17, 33 bytes in all.
  std::string out(kNonceSize + plain.size() + kTagSize, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  // GCM needs a new nonce for each message under the same key; repeating one breaks its
  // protection. It also makes equal values seal to different texts.
  if (RAND_bytes(bytes, kNonceSize) != 1) return utils::Status::Error("encrypt secret: no random bytes");
  CipherCtx c;
  int len = 0;
  // The chain stops at the first failure, and its order matters: cipher, nonce length, then key
  // and nonce, then data. The tag exists only after the final step.
  const bool ok = c.ctx != nullptr &&
                  EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
                  EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key_, bytes) == 1 &&
                  EVP_EncryptUpdate(c.ctx, bytes + kNonceSize, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                                    static_cast<int>(plain.size())) == 1 &&
                  EVP_EncryptFinal_ex(c.ctx, bytes + kNonceSize + len, &len) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, bytes + kNonceSize + plain.size()) == 1;
  if (!ok) return utils::Status::Error("encrypt secret: cipher failure");
  return std::string(kSealedPrefix) + Base64Encode(out);
}

utils::Result<std::string> SecretBox::Open(std::string_view stored) const {
  if (!IsSealed(stored)) return std::string(stored);
  std::string raw;
  if (!Base64Decode(stored.substr(kSealedPrefix.size()), &raw) || raw.size() < kNonceSize + kTagSize)
    return utils::Status::Error("decrypt secret: the stored value is damaged");
  // Cannot wrap below zero, as anything shorter than 28 bytes was refused above; 33 raw bytes
  // leave 5.
  const size_t ct_size = raw.size() - kNonceSize - kTagSize;
  auto* bytes = reinterpret_cast<unsigned char*>(raw.data());
  std::string plain(ct_size, '\0');
  CipherCtx c;
  int len = 0;
  // The tag must be set before EVP_DecryptFinal_ex, which does the authentication. Until that
  // succeeds, the bytes in plain are unverified and must not be returned.
  const bool ok = c.ctx != nullptr &&
                  EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
                  EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key_, bytes) == 1 &&
                  EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, bytes + kNonceSize,
                                    static_cast<int>(ct_size)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, bytes + kNonceSize + ct_size) == 1 &&
                  EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
  if (!ok) return utils::Status::Error("decrypt secret: wrong key or damaged value (enter it again)");
  return plain;
}

}  // namespace models
