// What the storage page decides without a window: its code lists and how they depend on each
// other, the password rules, the checks that keep every backup from failing (folder, asked of the
// engine; ZIP password characters), the save with its messages and the free space shown.
#pragma once

#include <string>
#include <vector>

#include "internal/operations/mcservice/hosteditor.h"
#include "internal/operations/mcservice/said.h"
#include "internal/operations/mcservice/storage.h"

namespace mcservice {

inline constexpr int kFormat7z = 1;
inline constexpr int kFormatZip = 2;
inline constexpr int kLevelStoreOnly = 1;  // "0-仅存储": no method
inline constexpr int kLevelStandard = 6;   // "5-标准压缩", chosen with a format and a new store's level
// Beside the level list: what the slower levels cost.
inline constexpr const char* kLevelCostHint =
    "等级越高越慢：几百 MB 的备份用 9-极限压缩 单核要数分钟，用 1-急速压缩 不到一分钟；5-标准压缩 兼顾大小和速度。";
inline constexpr const char* kDefaultStoreFolder = "/var/backups/morvik";
inline constexpr const char* kStoredPasswordHint = "已设置密码，不修改密码不用填写";
inline constexpr const char* kStoreSaved = "保存成功！";
inline constexpr const char* kStoreSaveFailed = "保存失败！";

const std::vector<CodeItem>& FormatItems();
const std::vector<CodeItem>& LevelItems();
// The methods and encryptions of a format; empty for a code that is no format.
const std::vector<CodeItem>& MethodItems(int format);
const std::vector<CodeItem>& EncryptionItems(int format);

// What the page holds when "保存" is clicked.
struct StorePageInput {
  std::string folder;
  int format = 0;
  int level = 0;
  int method = 0;      // 0 when none is chosen
  int encryption = 0;
  std::string password;
  std::string confirm;
  bool compress = false;
  bool password_null = false;  // "密码为空"
  bool has_stored = false;     // a password was stored at the last load
  bool verify = false;         // "备份后校验"
  bool keep_plain = false;     // "保留未压缩的备份文件"
};

// The record to send, or the message that stops the save (nothing is sent then). In order: the
// two password rules; an absolute folder; a ZIP password, typed or kept, with characters 7-Zip
// cannot put into a ZIP. Nothing is created here: whether the folder can be made and written is
// the engine's to say (AskEngineAboutFolder), as the backups are written as its user.
struct StorePageCheck {
  std::string message;  // empty: send `form`
  StorepathForm form;
};
StorePageCheck CheckStorePage(const StorePageInput& in);

// Empty for an absolute folder, else the refusal: a relative one would land in the engine's working
// directory.
std::string CheckFolderIsAbsolute(const std::string& folder);

// What the engine says of a storage folder before it is saved.
struct FolderAnswer {
  std::string refusal;  // the engine's reason: the folder is not saved
  std::string warning;  // the engine could not be asked: the folder is saved, and this is said
};
// Asks the engine at `engine` ("host:port") whether its user can create and write `folder`.
FolderAnswer AskEngineAboutFolder(const std::string& engine, const std::string& folder);

// Sends the record; whether it was stored, and the message to show.
PageSaid SaveStorePage(const StorepathForm& form);

// "可用空间：…" for the folder, or for its nearest existing parent while it does not exist yet.
std::string FreeSpaceText(const std::string& folder);

}  // namespace mcservice
