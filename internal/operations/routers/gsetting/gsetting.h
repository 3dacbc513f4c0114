// The console's routes for the storage settings: the backup folder, the compression settings
// and switch. The archive password is written here but never read back out.
#pragma once

#include <string>

#include "internal/base/utils/status.h"
#include "internal/store/settings.h"

namespace routers::gsetting {

// What the storage page sends, and what it is shown.
struct StorepathForm {
  std::string Path;         // backup folder
  models::Compact Compact;  // format, level, method, encryption and (when sending) the password
  std::string IsCompress;   // "1" on
  std::string IsVerify;     // "备份后校验": "1" on, "0" off; empty when sending: left as stored
  std::string KeepPlain;    // "保留未压缩的备份文件": "1" on, "0" off; empty when sending: left as stored
  bool BHasPaw = false;     // a password is stored
  bool BPawNull = false;    // the password is to be cleared
};

// Fills *out with the folder (empty when it cannot be read), the compression settings with Pasd
// always empty, BHasPaw (also for a stored password that does not decrypt) and the switch. A failure to read the settings or the switch is logged;
// the switch's failure is also returned.
utils::Status GetStoreInfo(StorepathForm* out);
// Writes the folder, the compression settings, the switch and the two switches of the backups
// ("备份后校验", "保留未压缩的备份文件"), in that order, stopping at the first failure. An empty password with BPawNull false keeps the stored one (even one that does
// not decrypt); otherwise the given password, empty included, is stored.
utils::Status StorepathInfo(const StorepathForm& form);

}  // namespace routers::gsetting
