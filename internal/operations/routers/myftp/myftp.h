// The console's routes for FTP destinations: list (without passwords), read, store, delete and
// the connection test, with the messages the forms show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/store/destinations.h"

namespace routers::myftp {

// What the FTP editor sends.
struct Form {
  int64_t Id = 0;
  std::string Name;
  std::string IpAddress;
  int Port = 21;
  std::string Path;
  int ConnectType = models::FtpPlain;  // 1 plain, 2 implicit TLS, 3 explicit TLS
  std::string FtpUser;
  std::string FtpPass;
  int Anonymous = 0;  // 1: no user or password
  int Timeout = 0;    // seconds for connecting; 0 the client's default
  int TransferMode = models::FtpPassive;
};

// Every FTP destination, newest first, with FtpPass emptied.
std::vector<models::Ftp> UIAll();
// The whole record, password included, for the editor; "实例不存在" when there is none.
utils::Result<models::Ftp> UIInfo(int64_t id);
// The name is stored, and checked, without surrounding blanks; Id > 0 updates, where an empty
// password keeps the stored one. Returns the id.
utils::Result<int64_t> UIStore(const Form& form);
utils::Status UIRemove(int64_t id);
// Id != 0 tests the stored record ("获取Ftp信息错误！" when it cannot be read); id 0 tests exactly
// the form's address, port, path, connection type, user and password.
utils::Status UITest(const Form& form);

}  // namespace routers::myftp
