/*
 * Opens the store file and makes it the current store; CreateSqliteDb treats failure as fatal,
 * while OpenStore returns it.
 */
#include "internal/models/store.h"

#include <filesystem>

#include "internal/models/db.h"
#include "internal/modules/app/app.h"
#include "internal/modules/logger/logger.h"

namespace models {

std::string getSqliteDbEngineDSN() { return (std::filesystem::path(app::GetPaths().WorkDir) / kStoreFileName).string(); }

void CreateSqliteDb() {
  auto store = Store::Open(getSqliteDbEngineDSN(), app::GetPaths().ConfDir);
  if (!store.ok()) logger::Fatalf("创建数据库引擎失败: %s", store.message());
  SetCurrentStore(std::move(*store));
}

utils::Status OpenStore(const std::string& path) {
  // The conf folder is looked for beside the file: "/data/a.db" gives "/data/conf".
  const auto conf = std::filesystem::path(path).parent_path() / "conf";
  auto store = Store::Open(path, conf.string());
  // Returning here leaves the current store in place.
  if (!store.ok()) return store.status();
  SetCurrentStore(std::move(*store));
  return utils::Status::Ok();
}

}  // namespace models
