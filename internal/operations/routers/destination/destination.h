// The console's routes for the three kinds of destination (FTP servers, network shares, Qiniu
// buckets), one set for all of them: list (without secrets), read, store, delete and the
// connection test, with the messages the forms show. Each function takes the kind's record or form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/store/destinations.h"

namespace routers::destination {

// What the FTP editor sends.
struct FtpForm {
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

// What the share editor sends.
struct ShareForm {
  int64_t Id = 0;
  std::string Name;
  std::string Host;  // \\server\share
  std::string User;
  std::string Pass;
};

// What the Qiniu editor sends.
struct BucketForm {
  int64_t Id = 0;
  std::string Name;
  std::string SpaceName;
  std::string AccessKey;
  std::string SecretKey;
};

// Every destination of the kind (models::Ftp, NetShare or QiNiu), newest first, with its
// password or keys emptied.
template <class Record>
std::vector<Record> All();
// The whole record, secrets included, for the editor; "实例不存在" when there is none.
template <class Record>
utils::Result<Record> Info(int64_t id);
// Refused (kind kRefused) while tasks send to it, naming them.
template <class Record>
utils::Status Remove(int64_t id);
// The name is stored, and checked, without surrounding blanks; Id > 0 updates, where an empty
// secret keeps the stored one. Returns the id.
template <class Form>
utils::Result<int64_t> Store(const Form& form);
// Id != 0 tests the stored record ("获取Ftp信息错误！", "获取网络共享信息错误！", "获取七牛信息错误！"
// when it cannot be read); id 0 tests exactly the form's values, where a bucket needs its space
// and both keys ("空间名或者Key不能为空！").
template <class Form>
utils::Status Test(const Form& form);

}  // namespace routers::destination
