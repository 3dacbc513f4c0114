// The console's routes for network-share destinations: list, read, store and delete, with the
// messages the forms show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/models/destinations.h"
#include "internal/modules/utils/status.h"

namespace routers::netshare {

// What the share editor sends.
struct NetShareForm {
  int Id = 0;
  std::string Name;
  std::string Host;  // \\server\share
  std::string User;
  std::string Pass;
};

// Every share, newest first, as stored.
std::vector<models::NetShare> UIAll();
// The whole record; "实例不存在" when there is none.
utils::Result<models::NetShare> UIInfo(int id);
// The name is stored, and checked, without surrounding blanks; Id > 0 updates, where an empty
// password keeps the stored one. Returns the id.
utils::Result<int64_t> UIStore(const NetShareForm& form);
utils::Status UIRemove(int id);

}  // namespace routers::netshare
