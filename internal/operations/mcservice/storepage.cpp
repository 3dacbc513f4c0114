/*
 * Serves the storage settings page: the choices in its lists, the check of what was entered, the
 * save, and two texts about the folder. CheckStorePage turns the input into either a problem to
 * show or a form, and SaveStorePage takes such a form. AskEngineAboutFolder is for after the save,
 * as its messages say the settings are already stored. The functions keep no state of their own
 * apart from the constant lists.
 */
#include "internal/operations/mcservice/storepage.h"

#include <cstdio>
#include <filesystem>

#include "internal/base/utils/utils.h"
#include "internal/clients/ctlchan/client.h"
#include "internal/store/settings.h"

namespace mcservice {
namespace {

namespace fs = std::filesystem;

// Works on bytes: in UTF-8 each byte of a character outside ASCII is 0x80 or more. The unsigned
// type matters, since a signed char would never reach that value.
bool IsAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// 7-Zip refuses to write a ZIP archive whose password holds a character outside ASCII, with
// either ZIP encryption; 7Z archives take any password.
constexpr const char* kZipPasswordAscii =
    "ZIP 格式的密码只能使用 ASCII 字符（英文字母、数字和符号），7-Zip 无法用其他字符（如中文）加密 ZIP 压缩包。"
    "请改用 7Z 格式，或者使用 AES256 加密和只含 ASCII 字符的密码。";

// Returns the problem, or an empty string when there is none. Only ZIP with a password is looked
// at; a newly typed one is judged by itself, without reading the store.
std::string CheckZipPassword(const StorePageInput& in) {
  if (in.format != kFormatZip || in.password_null) return "";
  if (!in.password.empty()) return IsAscii(in.password) ? "" : kZipPasswordAscii;
  if (!in.has_stored) return "";
  // The stored password is kept: it must suit the format too.
  auto stored = models::GSetting::GetCompact(models::SecretRead::kFlag);
  if (stored.ok() && !IsAscii(stored->Pasd)) return kZipPasswordAscii;
  return "";
}

// Divides by 1024 until the value is below it or the unit is TB: 1536 bytes give "1.5 KB", and
// 2048 TB stay "2048.0 TB".
std::string SizeText(uintmax_t bytes) {
  const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes);
  int u = 0;
  while (v >= 1024 && u < 4) {
    v /= 1024;
    ++u;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", v, units[u]);
  return text;
}

}  // namespace

// An empty result means the folder is fine. Only the form of the path is checked, not whether it
// exists.
std::string CheckFolderIsAbsolute(const std::string& folder) {
  if (folder.empty() || !fs::path(folder).is_absolute()) return "存储路径必须是以 / 开头的绝对路径：" + folder;
  return "";
}

const std::vector<CodeItem>& FormatItems() {
  static const std::vector<CodeItem> items = {{"7Z", kFormat7z}, {"ZIP", kFormatZip}};
  return items;
}

// Each code is the level in the label plus one, so "0-仅存储" is 1 and "9-极限压缩" is 10.
const std::vector<CodeItem>& LevelItems() {
  static const std::vector<CodeItem> items = {{"0-仅存储", 1},    {"1-急速压缩", 2}, {"3-快速压缩", 4},
                                              {"5-标准压缩", 6}, {"7-最大压缩", 8}, {"9-极限压缩", 10}};
  return items;
}

// A code has meaning only together with its format: BZip2 is 4 for 7Z but 3 for ZIP. When the
// format changes, the old method code must not be carried over. An unknown format gets an empty
// list.
const std::vector<CodeItem>& MethodItems(int format) {
  static const std::vector<CodeItem> sevenz = {{"LZMA2", 1}, {"LZMA", 2}, {"PPMd", 3}, {"BZip2", 4}};
  static const std::vector<CodeItem> zip = {{"Deflate", 1}, {"Deflate64", 2}, {"BZip2", 3}, {"LZMA", 4}, {"PPMd", 5}};
  static const std::vector<CodeItem> none;
  return format == kFormat7z ? sevenz : format == kFormatZip ? zip : none;
}

// Here too the codes differ: 1 is AES256 for 7Z but Crypto for ZIP.
const std::vector<CodeItem>& EncryptionItems(int format) {
  static const std::vector<CodeItem> sevenz = {{"AES256", 1}};
  static const std::vector<CodeItem> zip = {{"Crypto", 1}, {"AES256", 2}};
  static const std::vector<CodeItem> none;
  return format == kFormat7z ? sevenz : format == kFormatZip ? zip : none;
}

// Fills the form step by step and returns it only if every check passes; a problem comes back with
// an empty form, so nothing half-checked can be saved.
StorePageCheck CheckStorePage(const StorePageInput& in) {
  StorePageCheck out;
  StorepathForm& f = out.form;
  f.Path = in.folder;
  f.Compact.CptType = in.format;
  f.Compact.CptLevel = in.level;
  // Storing without compression uses no method, so whatever the list still shows is replaced by 0.
  f.Compact.Cptmethod = in.level == kLevelStoreOnly ? 0 : in.method;
  f.Compact.EncSuanfa = in.encryption;
  if (in.password_null) {
    f.BPawNull = true;
  } else {
    const bool blank = utils::TrimSpace(in.password).empty();
    // A blank field is accepted only when a password is already stored; the form then carries an
    // empty one.
    if (!in.has_stored && blank) return {"没有选设密码为空,也没有填密码！", {}};
    // Compares the text as typed, without trimming, so a space at the end of one field counts as a
    // difference.
    if (!blank && in.password != in.confirm) return {"两次密码输入不同！", {}};
    f.Compact.Pasd = blank ? std::string() : in.password;
  }
  f.IsCompress = in.compress ? "1" : "0";
  f.IsVerify = in.verify ? "1" : "0";
  f.KeepPlain = in.keep_plain ? "1" : "0";
  if (auto problem = CheckFolderIsAbsolute(in.folder); !problem.empty()) return {problem, {}};
  if (auto problem = CheckZipPassword(in); !problem.empty()) return {problem, {}};
  return out;
}

// Asks the engine itself, because it is the engine's user that must be able to write there, not
// the one running this code. Exactly one of the two texts is filled on purpose: the engine's
// answer, or the reason it could not be asked.
FolderAnswer AskEngineAboutFolder(const std::string& engine, const std::string& folder) {
  const auto not_asked = [&](const std::string& why) {
    return FolderAnswer{"", "设置已保存，但没能询问备份引擎（" + engine + "）能否创建和写入存储路径 " + folder + "：" +
                                why + "。请确认引擎的运行用户可以写入该目录，否则备份会失败。"};
  };
  auto client = ctlchan::DialSingleService(engine);
  if (!client.ok()) return not_asked("引擎未运行或无法连接（" + client.message() + "）");
  auto answer = (*client)->CheckStorePath(folder);
  (*client)->Close();
  // An engine from before the check answers that it has no such method.
  if (!answer.ok()) return not_asked("引擎没有回答（" + answer.message() + "）");
  return {*answer, ""};
}

PageSaid SaveStorePage(const StorepathForm& form) {
  const bool saved = SaveStorageSettings(form).ok();
  // The status message is not passed on; the user sees one of two fixed texts.
  return {saved, saved ? kStoreSaved : kStoreSaveFailed};
}

// The folder may not exist yet, so the nearest existing parent is measured. With only /data
// present, /data/a/b gives the space of /data, and the text names /data as the place measured.
std::string FreeSpaceText(const std::string& folder) {
  fs::path p(folder);
  if (folder.empty() || !p.is_absolute()) return "可用空间：未知（不是绝对路径）";
  std::error_code ec;
  while (!fs::exists(p, ec) && p.has_parent_path() && p != p.parent_path()) p = p.parent_path();
  // `available` is the space an ordinary user may fill, which can be less than what is free on the
  // disk.
  const auto space = fs::space(p, ec);
  if (ec) return "可用空间：未知（" + ec.message() + "）";
  return "可用空间：" + SizeText(space.available) + (p == fs::path(folder) ? "" : "（" + p.string() + " 所在磁盘）");
}

}  // namespace mcservice
