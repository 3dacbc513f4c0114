// The console's list of engine servers, seeded at start-up with one row when it is empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/store/users.h"

namespace routers::clihost {

// Every server row, newest first; a store failure is logged and gives an empty list.
std::vector<models::CliHost> UIAll();
// Sets Ip, Port and Alias; id > 0 updates that row, otherwise a row is created ("保存失败！" on a
// store failure). No name or address check. Returns the id.
utils::Result<int64_t> UIStore(int64_t id, const std::string& ip, int port, const std::string& alias);

}  // namespace routers::clihost
