// The settings record read once from conf/set.ini at start; read-only afterwards.
// Sections are case-sensitive; only [default] and [server] are looked at.
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/utils/status.h"

namespace setting {

// Port used when set.ini names none; the console's seeded server list uses the same.
inline constexpr const char* kDefaultPort = "12345";
// The object-storage service's public hosts: the region query, and the upload and listing hosts
// used when the region query names none.
inline constexpr const char* kDefaultQiniuUcHost = "https://uc.qiniuapi.com";
inline constexpr const char* kDefaultQiniuUpHost = "https://upload.qiniup.com";
inline constexpr const char* kDefaultQiniuRsfHost = "https://rsf.qiniuapi.com";

// The page bundled with the console, shown when set.ini names no other.
inline constexpr const char* kDefaultHomePage = "qrc:/home/index.html";

struct Setting {
  // [default]
  std::string AllowIps;
  bool EnableTLS = false;
  std::string CAFile;
  std::string CertFile;
  std::string KeyFile;
  // Password given to the account "admin" when it is first created.
  std::string InitialAdminPassword;
  // PEM certificates that TLS destinations are trusted against in addition to the system's store.
  std::string TrustedCAFile;
  std::string QiniuUcHost = kDefaultQiniuUcHost;
  std::string QiniuUpHost = kDefaultQiniuUpHost;
  std::string QiniuRsfHost = kDefaultQiniuRsfHost;
  // Folder of systemd unit files for the service verbs and the console's service buttons.
  std::string SystemdUnitDir = "/etc/systemd/system";
  // The console's home page, and the address part of the one pop-up it may open (the download
  // page); empty allows none.
  std::string HomePage = kDefaultHomePage;
  std::string DownloadLink;
  // Fetched (GET) by the engine every minute while it runs, for an outside dead-man's switch; empty for none.
  std::string HeartbeatUrl;
  // Jobs the engine runs at once; 0 (or anything but a number) lets the engine choose by the
  // number of cores.
  int64_t MaxRunningJobs = 0;
  // [server]
  std::string ServerIP = "127.0.0.1";
  std::string Port = kDefaultPort;
  bool IsOpenPort = true;
};

// Reads the file. Missing, unreadable or malformed files are errors; key-level problems fall back
// to defaults. TLS file checks are not done here (see CheckTLSFiles).
utils::Result<Setting> Parse(const std::string& path);

// With EnableTLS, the CA, certificate and key files must exist, tested in that order; the error
// names the first that does not.
utils::Status CheckTLSFiles(const Setting& s);

// Parse, then the TLS check, which is fatal (logged, exit 1) when it fails.
utils::Result<Setting> Read(const std::string& path);

// Boolean words accepted in set.ini; nullopt-like false return when the word is not one of them.
bool ParseBool(const std::string& word, bool* value);

}  // namespace setting
