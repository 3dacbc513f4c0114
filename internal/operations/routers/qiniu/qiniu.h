// The console's routes for Qiniu object-storage destinations: list (without keys), read, store,
// delete and the connection test, with the messages the forms show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/store/destinations.h"

namespace routers::qiniu {

// What the Qiniu editor sends.
struct Form {
  int64_t Id = 0;
  std::string Name;
  std::string SpaceName;
  std::string AccessKey;
  std::string SecretKey;
};

// Every space, newest first, with AccessKey and SecretKey emptied.
std::vector<models::QiNiu> UIAll();
// The whole record, keys included, for the editor; "实例不存在" when there is none.
utils::Result<models::QiNiu> UIInfo(int64_t id);
// The name is stored, and checked, without surrounding blanks; Id > 0 updates, where an empty key
// keeps the stored one. Returns the id.
utils::Result<int64_t> UIStore(const Form& form);
utils::Status UIRemove(int64_t id);
// Id 0 tests the form's space and keys, all three required ("空间名或者Key不能为空！"); another id
// tests the stored record ("获取七牛信息错误！" when it cannot be read).
utils::Status UITest(const Form& form);

}  // namespace routers::qiniu
