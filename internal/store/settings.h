// Key-value settings: notification settings (setting), storage and compression settings
// (g_setting) and the console's seed rows (cli_setting). Addressed by code and key; when rows
// repeat, the last in store order wins.
#pragma once

#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/store/base.h"
#include "internal/store/sqlmap.h"

namespace models {

struct Channel {
  int64_t Id = 0;
  std::string Name;
};

struct MailUser {
  int64_t Id = 0;
  std::string Username;  // JSON "username"
  std::string Email;     // JSON "email"
};

struct Mail {
  std::string Host;      // JSON "host"
  int Port = 0;          // JSON "port"
  std::string User;      // JSON "user"
  std::string Password;  // JSON "password"; stored encrypted, handed out in plain
  std::vector<MailUser> MailUsers;  // JSON "mail_users"
  std::string Template;  // JSON "template"
};

struct Compact {
  int CptType = 0;    // JSON "cpttype"
  int CptLevel = 0;   // JSON "cptlevel"
  int Cptmethod = 0;  // JSON "cptmethod"
  int EncSuanfa = 0;  // JSON "encsuanfa"
  std::string Pasd;   // JSON "pasd"; stored encrypted, handed out in plain
  // Not stored: the stored password does not decrypt (read with SecretRead::kFlag); Pasd is empty.
  bool PasdUnreadable = false;
};

// Row of table `setting`.
struct Setting {
  int64_t Id = 0;
  std::string Code;
  std::string Key;
  std::string Value;

  utils::Result<int64_t> Create();

  struct SlackSettings {
    std::string Url;
    std::vector<Channel> Channels;
    std::string Template;
  };
  static utils::Result<SlackSettings> Slack();
  // Fills the record from the "mail" rows; on a store error it stays empty.
  static utils::Status MailSettings(Mail* mail);
  struct WebhookSettings {
    std::string Url;
    std::string Template;
  };
  static utils::Result<WebhookSettings> Webhook();

  // The editors' writes. Rows of one code in store order.
  static utils::Result<std::vector<Setting>> Rows(const std::string& code);
  // The row with that id; false when there is none.
  static utils::Result<bool> Find(int64_t id, Setting* out);
  // The value of the last row of code and key becomes value; a row is added when there is none.
  // Not for the mail server row, whose password is sealed (UpdateMailServer).
  static utils::Status Put(const std::string& code, const std::string& key, const std::string& value);
  static utils::Status UpdateValue(int64_t id, const std::string& value);
  static utils::Status Delete(int64_t id);
  // Writes host, port, user and password into the mail server row (added when missing), keeping
  // its other members. An empty password keeps the stored one as it is stored, so it need not
  // decrypt; a given one is sealed.
  static utils::Status UpdateMailServer(const std::string& host, int port, const std::string& user,
                                        const std::string& password);
};

// The g_setting code and key of "备份后校验": "1" checks every backup before and after it is sent.
inline constexpr const char* kIsVerifyCode = "IsVerifyCode";

// The g_setting code and key of "保留未压缩的备份文件": "1" keeps a backup's plain file beside its
// archive; anything else (the default) removes it once the archive is made and checked.
inline constexpr const char* kKeepPlainCode = "KeepPlainCode";

// The storage folder a new store starts with.
inline constexpr const char* kDefaultStorePath = "/var/backups/morvik";
// The compression a new store starts with: 7z, level code 6 ("5-标准压缩"), LZMA2, AES256, no
// password. Level 9 takes minutes for a few hundred megabytes on one core.
inline constexpr const char* kDefaultCompactJson =
    R"({"cpttype":1,"cptlevel":6,"cptmethod":1,"encsuanfa":1,"pasd":""})";

// The g_setting code and key of how many databases of one MySQL task are dumped at once ("1" keeps
// them one after the other); a missing or empty value means kParallelDumpsDefault.
inline constexpr const char* kParallelDumpsCode = "ParallelDumpsCode";
inline constexpr int kParallelDumpsDefault = 2;
inline constexpr const char* kParallelDumpsDefaultText = "2";
// More at once only makes the dumps wait on the same disk and server.
inline constexpr int kParallelDumpsMax = 16;

// Row of table `g_setting`.
struct GSetting {
  int64_t Id = 0;
  std::string Code;
  std::string Key;
  std::string Value;

  utils::Result<int64_t> Create();

  // The readers take the last row of the code; the updates change the value of the existing rows
  // only, and a missing row is an error (nothing is inserted).
  static utils::Result<std::string> StorePath();
  static utils::Status UpdateStorePath(const std::string& path);
  // A value that is not valid JSON reads as zeros without an error. A password that does not
  // decrypt is an error (what compression needs), or with kFlag reads as empty and flagged.
  static utils::Result<models::Compact> GetCompact(SecretRead secrets = SecretRead::kRequire);
  // Takes the JSON form {"cpttype":..,"cptlevel":..,"cptmethod":..,"encsuanfa":..,"pasd":".."};
  // text that is not a JSON object is refused. Any given password is sealed, whatever it looks like.
  static utils::Status UpdateCompact(const std::string& json);
  // Writes the four numbers of c and keeps the stored password exactly as it is stored, so an
  // edit that keeps it never has to decrypt it (it may be unreadable).
  static utils::Status UpdateCompactKeepPassword(const models::Compact& c);
  static utils::Result<std::string> IsCompress();
  static utils::Status UpdateIsCompress(const std::string& value);
  static utils::Result<std::string> IsVerify();
  static utils::Status UpdateIsVerify(const std::string& value);
  static utils::Result<std::string> KeepPlain();
  static utils::Status UpdateKeepPlain(const std::string& value);
  static utils::Result<std::string> ParallelDumps();
  static utils::Status UpdateParallelDumps(const std::string& value);
};

// Row of table `cli_setting`.
struct CliSetting {
  int64_t Id = 0;
  std::string Code;
  std::string Key;
  std::string Value;

  utils::Result<int64_t> Create();
};

}  // namespace models
