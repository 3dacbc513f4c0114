/*
 * Turns an INI file into a Setting record. The INI parser feeds each key to Collect, which fills a
 * map of sections and keys; Parse then looks up the keys it knows through Text and Bool, so
 * unknown keys are dropped without an error. Read runs Parse and then CheckTLSFiles, returning
 * parse errors to the caller but ending the process when a needed TLS file is missing.
 */
#include "internal/modules/setting/setting.h"

#include <ini.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "internal/modules/logger/logger.h"
#include "internal/modules/utils/utils.h"

namespace setting {
namespace {

using Values = std::map<std::string, std::map<std::string, std::string>>;

// Called back by ini_parse for each key. A key repeated within a section overwrites the earlier
// value, so the last one counts.
int Collect(void* user, const char* section, const char* name, const char* value) {
  auto* values = static_cast<Values*>(user);
  // Keys before any section header belong to no section and are never looked at.
  if (section != nullptr && *section != '\0') (*values)[section][name] = value ? value : "";
  // Non-zero tells the parser to go on; zero would be reported as an error on this line.
  return 1;
}

// An entry that is present but empty counts as missing, so "port=" yields the default port and a
// default cannot be blanked out from the file.
std::string Text(const Values& v, const std::string& section, const std::string& key, const std::string& dflt) {
  auto s = v.find(section);
  if (s == v.end()) return dflt;
  auto k = s->second.find(key);
  if (k == s->second.end() || k->second.empty()) return dflt;
  return k->second;
}

bool Bool(const Values& v, const std::string& section, const std::string& key, bool dflt) {
  bool out = dflt;
  if (!ParseBool(Text(v, section, key, ""), &out)) return dflt;
  return out;
}

}  // namespace

// Matches whole words in exactly the listed spellings. On an unknown word it returns false and
// leaves *value untouched.
bool ParseBool(const std::string& word, bool* value) {
  static const char* kTrue[] = {"1", "t", "T", "TRUE", "true", "True", "YES", "yes", "Yes", "y", "ON", "on", "On"};
  static const char* kFalse[] = {"0", "f", "F", "FALSE", "false", "False", "NO", "no", "No", "n", "OFF", "off", "Off"};
  for (const char* w : kTrue)
    if (word == w) return *value = true, true;
  for (const char* w : kFalse)
    if (word == w) return *value = false, true;
  return false;
}

utils::Result<Setting> Parse(const std::string& path) {
  Values values;
  const int rc = ini_parse(path.c_str(), Collect, &values);
  // The parser returns -1 when the file cannot be opened, -2 when memory runs out, and otherwise
  // the number of the first bad line. ENOENT stands in if errno was not set.
  if (rc == -1) return utils::Status::Error("open " + path + ": " + std::strerror(errno ? errno : ENOENT));
  if (rc == -2) return utils::Status::Error("read " + path + ": out of memory");
  if (rc > 0) return utils::Status::Error(utils::Sprintf("%s: not an INI file (line %d)", path, rc));

  Setting s;
  s.AllowIps = Text(values, "default", "allow_ips", "");
  s.EnableTLS = Bool(values, "default", "enable_tls", false);
  s.CAFile = Text(values, "default", "ca_file", "");
  s.CertFile = Text(values, "default", "cert_file", "");
  s.KeyFile = Text(values, "default", "key_file", "");
  s.InitialAdminPassword = Text(values, "default", "initial_admin_password", "");
  s.TrustedCAFile = Text(values, "default", "trusted_ca_file", "");
  s.QiniuUcHost = Text(values, "default", "qiniu_uc_host", kDefaultQiniuUcHost);
  s.QiniuUpHost = Text(values, "default", "qiniu_up_host", kDefaultQiniuUpHost);
  s.QiniuRsfHost = Text(values, "default", "qiniu_rsf_host", kDefaultQiniuRsfHost);
  // The fallback is the record's own initial value, read before the assignment replaces it.
  s.SystemdUnitDir = Text(values, "default", "systemd_unit_dir", s.SystemdUnitDir);
  s.ServerIP = Text(values, "server", "ip", "127.0.0.1");
  s.Port = Text(values, "server", "port", kDefaultPort);
  s.IsOpenPort = Bool(values, "server", "isopenport", true);
  return s;
}

// Stops at the first missing file, in the order CA, certificate, key, so the message names just
// one.
utils::Status CheckTLSFiles(const Setting& s) {
  if (!s.EnableTLS) return utils::Status::Ok();
  if (!utils::FileExist(s.CAFile)) return utils::Status::Error(utils::Sprintf("failed to read ca cert file: %s", s.CAFile));
  if (!utils::FileExist(s.CertFile))
    return utils::Status::Error(utils::Sprintf("failed to read client cert file: %s", s.CertFile));
  if (!utils::FileExist(s.KeyFile))
    return utils::Status::Error(utils::Sprintf("failed to read client key file: %s", s.KeyFile));
  return utils::Status::Ok();
}

utils::Result<Setting> Read(const std::string& path) {
  auto parsed = Parse(path);
  if (!parsed.ok()) return parsed;
  if (auto st = CheckTLSFiles(*parsed); !st.ok()) logger::Fatalf("%s", st.message());
  return parsed;
}

}  // namespace setting
