// Credentials for other systems at rest: AES-256-GCM under a 32-byte key kept in the
// configuration folder (never in the store), shared by every program that opens the store.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/utils/status.h"

namespace models {

inline constexpr const char* kSecretKeyFile = "secret.key";
// Marks a sealed value; anything without it was stored in clear by an earlier installation.
inline constexpr std::string_view kSealedPrefix = "enc1:";

class SecretBox {
 public:
  // Asked before a key is made, with the key file's path; an error refuses the new key (values
  // sealed with a lost key must never be orphaned by a fresh one) and is returned as it is.
  using CreateCheck = std::function<utils::Status(const std::string& key_path)>;

  // Reads <conf_dir>/secret.key, or creates it (mode 0600, and the folder when missing) when no
  // program has yet and may_create allows it. Two processes starting at once end up with the
  // same key.
  static utils::Result<std::shared_ptr<const SecretBox>> LoadOrCreate(const std::string& conf_dir,
                                                                      const CreateCheck& may_create = {});
  // For tests and tools that bring their own key.
  explicit SecretBox(const unsigned char (&key)[32]);

  // "enc1:" + base64(nonce | ciphertext | tag). An empty value stays empty: it means "not set".
  utils::Result<std::string> Seal(std::string_view plain) const;
  // Sealed values are decrypted; clear values are returned as they are. A sealed value that does
  // not decrypt (other key, damaged text) is an error.
  utils::Result<std::string> Open(std::string_view stored) const;

  static bool IsSealed(std::string_view stored) { return stored.starts_with(kSealedPrefix); }

 private:
  unsigned char key_[32];
};

}  // namespace models
