#include "internal/base/setting/setting.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <string_view>

#include "internal/base/logger/logger.h"
#include "internal/base/utils/utils.h"

namespace setting {
namespace {

using Values = std::map<std::string, std::map<std::string, std::string>>;

// The largest set.ini read; anything bigger is not a configuration file.
constexpr size_t kMaxFileBytes = 1 << 20;

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Position of the first of `stops`, or of a ";" that follows a blank (an inline comment), or
// the end.
size_t FindStopOrComment(std::string_view s, std::string_view stops) {
  bool after_blank = false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (stops.find(s[i]) != std::string_view::npos || (after_blank && s[i] == ';')) return i;
    after_blank = IsBlank(s[i]);
  }
  return s.size();
}

// The INI dialect set.ini has always been read in, for lines of any length: "[section]"
// lines; "name=value" or "name:value" with blanks around both trimmed; whole-line comments
// starting with ";" or "#"; a ";" after a blank starts a comment (but not on an indented line,
// which continues the previous name: its whole text replaces that name's value). Names outside any section are
// dropped. Returns the number of the first malformed line (a name without "=" or ":", a
// section without "]"), or 0; well-formed lines after it still count.
int ParseIni(std::string_view text, Values* values) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string section, prev_name;
  int lineno = 0, error = 0;
  auto put = [&](const std::string& name, std::string_view value) {
    if (!section.empty()) (*values)[section][name] = std::string(value);
  };
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view raw = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++lineno;
    const std::string_view line = Trim(raw);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (!prev_name.empty() && IsBlank(raw.front())) {
      put(prev_name, line);
    } else if (line.front() == '[') {
      const std::string_view rest = line.substr(1);
      const size_t end = FindStopOrComment(rest, "]");
      if (end < rest.size() && rest[end] == ']') {
        section = std::string(rest.substr(0, end));
        prev_name.clear();
      } else if (error == 0) {
        error = lineno;
      }
    } else {
      const size_t sep = FindStopOrComment(line, "=:");
      if (sep < line.size() && (line[sep] == '=' || line[sep] == ':')) {
        const std::string_view value = line.substr(sep + 1);
        prev_name = std::string(Trim(line.substr(0, sep)));
        put(prev_name, Trim(value.substr(0, FindStopOrComment(value, ""))));
      } else if (error == 0) {
        error = lineno;
      }
    }
  }
  return error;
}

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

int64_t Int(const Values& v, const std::string& section, const std::string& key, int64_t dflt) {
  const std::string text = Text(v, section, key, "");
  int64_t out = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty() ? out : dflt;
}

}  // namespace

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
  std::ifstream in(path, std::ios::binary);
  if (!in) return utils::Status::Error("open " + path + ": " + std::strerror(errno ? errno : ENOENT));
  // Read as far as the file goes (one byte past the limit at most), not into a buffer of the
  // limit's size.
  std::string text;
  char chunk[16 * 1024];
  while (text.size() <= kMaxFileBytes && in.read(chunk, sizeof chunk).gcount() > 0)
    text.append(chunk, static_cast<size_t>(in.gcount()));
  if (in.bad()) return utils::Status::Error("read " + path + ": " + std::strerror(errno));
  if (text.size() > kMaxFileBytes)
    return utils::Status::Error(utils::Sprintf("%s: larger than %d bytes, not a configuration file", path, kMaxFileBytes));
  Values values;
  if (const int line = ParseIni(text, &values); line > 0)
    return utils::Status::Error(utils::Sprintf("%s: not an INI file (line %d)", path, line));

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
  s.SystemdUnitDir = Text(values, "default", "systemd_unit_dir", s.SystemdUnitDir);
  s.HomePage = Text(values, "default", "home_page", s.HomePage);
  s.DownloadLink = Text(values, "default", "download_link", s.DownloadLink);
  s.HeartbeatUrl = Text(values, "default", "heartbeat_url", "");
  s.MaxRunningJobs = Int(values, "default", "max_running_jobs", 0);
  s.ServerIP = Text(values, "server", "ip", "127.0.0.1");
  s.Port = Text(values, "server", "port", kDefaultPort);
  s.IsOpenPort = Bool(values, "server", "isopenport", true);
  return s;
}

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
