// The console's routes for network-share destinations: list, read, store, delete and the
// connection test, with the messages the forms show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/store/destinations.h"

namespace routers::netshare {

// What the share editor sends.
struct NetShareForm {
  int64_t Id = 0;
  std::string Name;
  std::string Host;  // \\server\share
  std::string User;
  std::string Pass;
};

// Every share, newest first, with Pass emptied.
std::vector<models::NetShare> UIAll();
// The whole record; "实例不存在" when there is none.
utils::Result<models::NetShare> UIInfo(int64_t id);
// The name is stored, and checked, without surrounding blanks; Id > 0 updates, where an empty
// password keeps the stored one. Returns the id.
utils::Result<int64_t> UIStore(const NetShareForm& form);
utils::Status UIRemove(int64_t id);
// Id != 0 tests the stored record ("获取网络共享信息错误！" when it cannot be read); id 0 tests
// exactly the form's path, user and password.
utils::Status UITest(const NetShareForm& form);

}  // namespace routers::netshare
