// kelvarctl storage and admin: the backup folder and compression, and the administrator account.
#include <limits>
#include <ostream>

#include "internal/operations/mcservice/storepage.h"
#include "internal/operations/routers/install/install.h"
#include "kelvarctl/command.h"

namespace kelvarctl {
namespace {

// Names on the command line paired with the stored codes. The same tables serve reading options
// and showing settings, so a change here affects both directions.
const Codes kFormats = {{"7z", 1}, {"zip", 2}};
// The level shown (and taken) is the stored code minus one.
const Codes kLevels = {{"0", 1}, {"1", 2}, {"3", 4}, {"5", 6}, {"7", 8}, {"9", 10}};
// Method codes depend on the format: bzip2 is 4 here and 3 for zip. A stored method therefore has
// no meaning without its format, and StorageSet resets it when the format changes.
const Codes kMethods7z = {{"lzma2", 1}, {"lzma", 2}, {"ppmd", 3}, {"bzip2", 4}};
const Codes kMethodsZip = {{"deflate", 1}, {"deflate64", 2}, {"bzip2", 3}, {"lzma", 4}, {"ppmd", 5}};
const Codes kEncryption7z = {{"aes256", 1}};
// The same name differs by format here too: aes256 is 2 for zip and 1 for 7z.
const Codes kEncryptionZip = {{"crypto", 1}, {"aes256", 2}};

// Any format code other than 2 falls back to the 7z table.
const Codes& MethodsOf(int format) { return format == 2 ? kMethodsZip : kMethods7z; }
const Codes& EncryptionsOf(int format) { return format == 2 ? kEncryptionZip : kEncryption7z; }

int StorageShow(Ctx& ctx, const Parsed&) {
  mcservice::StorepathForm f;
  if (auto st = mcservice::ReadStorageSettings(&f); !st.ok()) return ctx.Fail(st.message());
  const auto& c = f.Compact;
  Show(ctx, Json{{"path", f.Path},
                 {"compress", f.IsCompress == "1" ? "on" : "off"},
                 {"verify", f.IsVerify == "1" ? "on" : "off"},
                 {"keep_plain", f.KeepPlain == "1" ? "on" : "off"},
                 {"format", NameOf(kFormats, c.CptType)},
                 {"level", NameOf(kLevels, c.CptLevel)},
                 {"method", c.CptLevel == 1 ? "none" : NameOf(MethodsOf(c.CptType), c.Cptmethod)},
                 {"encryption", NameOf(EncryptionsOf(c.CptType), c.EncSuanfa)},
                 {"password_set", f.BHasPaw}});
  return kExitOk;
}

// An on|off option into a "1"/"0" switch left as it is when the option is not given; false for
// another value.
bool SwitchOpt(const Parsed& p, const char* name, std::string* value) {
  // An absent option counts as success with the value untouched; false is kept for a bad value, so
  // the caller can word the error.
  if (!p.Has(name)) return true;
  const std::string on = p.Get(name);
  if (on != "on" && on != "off") return false;
  *value = on == "on" ? "1" : "0";
  return true;
}

// Loads all settings, changes the ones given and saves the whole form once at the end. A refusal
// on the way returns before the save, so the stored settings change together or not at all.
int StorageSet(Ctx& ctx, const Parsed& p) {
  mcservice::StorepathForm f;
  if (auto st = mcservice::ReadStorageSettings(&f); !st.ok()) return ctx.Fail(st.message());
  auto& c = f.Compact;
  // The pointers lead into f, so SwitchOpt changes the loaded form directly.
  for (auto [name, value] : {std::pair{"compress", &f.IsCompress}, std::pair{"verify", &f.IsVerify},
                             std::pair{"keep-plain", &f.KeepPlain}}) {
    if (!SwitchOpt(p, name, value))
      return ctx.Usage(std::string("--") + name + " takes on|off, not \"" + p.Get(name) + "\"");
  }
  std::string folder_warning;
  if (p.Has("path")) {
    f.Path = p.Get("path");
    // The engine writes the backups: its user, not this one, must be able to make and write the
    // folder, and nothing is created here.
    if (auto problem = mcservice::CheckFolderIsAbsolute(f.Path); !problem.empty()) return ctx.Fail(problem);
    // A refusal ends the command, while a warning is held back until the settings are saved.
    const mcservice::FolderAnswer answer = mcservice::AskEngineAboutFolder(ctx.EngineAddress(), f.Path);
    if (!answer.refusal.empty()) return ctx.Fail(answer.refusal);
    folder_warning = answer.warning;
  }
  KELVARCTL_TRY(format, CodeOpt(p, "format", kFormats, c.CptType));
  // Naming the format already in use resets nothing. Switching from 7z to zip with no other option
  // gives deflate, crypto and level 5, the last stored as 6.
  if (*format != c.CptType) {
    // A new format starts from its first method and encryption at level 5, as the page does.
    c.CptType = *format;
    c.Cptmethod = 1;
    c.EncSuanfa = 1;
    c.CptLevel = 6;
  }
  // These three lookups must follow the reset, because their fallbacks and tables come from the
  // format now chosen.
  KELVARCTL_TRY(level, CodeOpt(p, "level", kLevels, c.CptLevel));
  // A stored method of 0 comes from level 0. Falling back to 1 gives the format's first method
  // when the level is raised again, so --level 9 after --level 0 on 7z stores lzma2.
  KELVARCTL_TRY(method, CodeOpt(p, "method", MethodsOf(c.CptType), c.Cptmethod == 0 ? 1 : c.Cptmethod));
  KELVARCTL_TRY(encryption, CodeOpt(p, "encryption", EncryptionsOf(c.CptType), c.EncSuanfa));
  c.CptLevel = *level;
  // Level 0 overrides even an explicit --method.
  c.Cptmethod = *level == 1 ? 0 : *method;  // store only: no method
  c.EncSuanfa = *encryption;
  // Checked before the password is read, so the user is not asked for one that would then be
  // refused.
  if (p.Has("no-password") && SecretSource::Given(p, "password"))
    return ctx.Usage("give either a password or --no-password");
  f.BPawNull = p.Has("no-password");
  auto password = ctx.secrets.Read(p, "password", "archive password", true);
  if (!password.ok()) return ctx.Usage(password.message());
  c.Pasd = *password;  // empty keeps the stored one unless --no-password
  f.BHasPaw = false;
  if (auto st = mcservice::SaveStorageSettings(f); !st.ok()) return ctx.Fail(st.message());
  ctx.out << "保存成功！\n";
  // The warning goes to the error stream after the success line, so it does not mix with the
  // normal output, and the exit status stays that of success.
  if (!folder_warning.empty()) ctx.err << "kelvarctl: warning: " << folder_warning << "\n";
  return kExitOk;
}


int AdminCreate(Ctx& ctx, const Parsed& p) {
  // The prompt names the account. The default "admin" is repeated in the lines below and has to
  // stay the same in all of them.
  auto password = ctx.secrets.Read(p, "password", "password of " + p.Get("name", "admin"), true);
  if (!password.ok()) return ctx.Usage(password.message());
  if (auto st = routers::install::CreateAdminUser(p.Get("name", "admin"), *password, p.Get("email")); !st.ok())
    return ctx.Fail(st.message());
  ctx.out << "administrator " << p.Get("name", "admin") << " created\n";
  return kExitOk;
}


const std::vector<OptionSpec> kStorageOptions = {
    {"path", "DIR", "folder the backups are written into"},
    {"compress", "on|off", "pack each backup into an archive"},
    {"verify", "on|off", "备份后校验: check each dump, archive and upload; a failed check fails the run"},
    {"keep-plain", "on|off", "保留未压缩的备份文件: keep the plain backup beside its archive (off: removed once packed)"},
    {"format", "7z|zip", "archive format (changing it resets method, encryption and level 5)"},
    {"level", "0|1|3|5|7|9", "compression level (0: store only)"},
    {"method", "METHOD", "7z: lzma2|lzma|ppmd|bzip2; zip: deflate|deflate64|bzip2|lzma|ppmd"},
    {"encryption", "METHOD", "7z: aes256; zip: crypto|aes256"},
    {"password", nullptr, "ask for a new archive password (twice) on the terminal"},
    {"password-stdin", nullptr, "read a new archive password from standard input"},
    {"no-password", nullptr, "clear the archive password"},
};

const std::vector<OptionSpec> kAdminOptions = {
    {"name", "NAME", "account name (default admin)"},
    {"email", "EMAIL", "e-mail address"},
    {"password", nullptr, "ask for the password (twice) on the terminal"},
    {"password-stdin", nullptr, "read the password from standard input"},
};

}  // namespace

// Storage and admin commands share this table, built on the first call and valid until the program
// ends. "storage show" and "storage set" use one set of names, so a shown value can be given back
// as an option.
const std::vector<Command>& StorageCommands() {
  static const std::vector<Command> kCommands = {
      {"storage", "show", "", "show the backup folder and the compression settings", {}, StorageShow},
      {"storage", "set", "", "change the options given", kStorageOptions, StorageSet},
      {"admin", "create", "", "create an administrator account (never without a password)", kAdminOptions,
       AdminCreate},
  };
  return kCommands;
}

}  // namespace kelvarctl
