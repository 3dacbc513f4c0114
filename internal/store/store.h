// The store: one SQLite file "zelqcrontandri.db" in the program folder, shared by the engine and
// the console. One handle per process, a pool of connections in WAL mode with a busy time-out.
#pragma once

#include <string>

#include "internal/base/utils/status.h"

namespace models {

inline constexpr const char* kStoreFileName = "zelqcrontandri.db";

// <work dir>/zelqcrontandri.db.
std::string getSqliteDbEngineDSN();

// Opens the process's store handle on the file; fatal ("创建数据库引擎失败: " and the reason) when
// the file cannot be used as a store (it is then left exactly as it was). The key that seals
// credentials at rest is conf/secret.key, made by whichever program starts first; a missing key
// is never replaced while the store holds values sealed with it (fatal, naming the file).
void CreateSqliteDb();
// The same on an explicit path (tests, tools), with the key in a "conf" folder beside the file;
// returns the failure instead of ending the process. Replaces any handle opened before.
utils::Status OpenStore(const std::string& path);

}  // namespace models
