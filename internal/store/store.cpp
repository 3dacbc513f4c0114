/*
 * Opens the SQLite store and makes it the process's current one, at the program's own paths or at
 * an explicit path. Both openers pass Store::Open a probe that walks the shared tables for a
 * sealed value. It returns the first table.column that holds one, an empty string when there is
 * none, or an error when a read fails. The current handle is replaced after a successful open, so
 * a failed one leaves it as it was.
 */
#include "internal/store/store.h"

#include <algorithm>
#include <filesystem>

#include "internal/base/app/app.h"
#include "internal/base/logger/logger.h"
#include "internal/store/db.h"
#include "internal/store/schema.h"

namespace models {
namespace {

// Secret columns hold a sealed value as a whole; the key-value settings hold sealed members
// inside JSON text ("pasd":"enc1:...").
utils::Result<std::string> FindSealedValue(Conn& conn) {
  const std::string prefix(kSealedPrefix);
  for (const TableDef* t : SharedTables()) {
    auto present = ColumnNames(conn, t->name());
    if (!present.ok()) return present.status();
    const auto has = [&](const std::string& c) { return std::find(present->begin(), present->end(), c) != present->end(); };
    // Compared by address, so this relies on SharedTables listing these very TableDef objects, not
    // copies.
    const bool key_value = t == &SettingTable().def() || t == &GSettingTable().def();
    for (const ColumnDef& c : t->columns()) {
      std::string condition;
      Args args;
      if (c.flags & kSecret) {
        condition = "substr(\"" + c.name + "\", 1, ?) = ?";
        args = {{static_cast<int64_t>(prefix.size())}, {prefix}};
      } else if (key_value && c.name == "value") {
        // The needle includes the opening quote, so the prefix counts only right after one, as
        // where a JSON string begins.
        condition = "instr(\"value\", ?) > 0";
        args = {{"\"" + prefix}};
      } else {
        continue;
      }
      // An older or still empty file may lack the column, and naming it in the query would fail.
      if (!has(c.name)) continue;
      auto rows = conn.Query("SELECT 1 FROM \"" + t->name() + "\" WHERE " + condition + " LIMIT 1", args);
      if (!rows.ok()) return utils::Status::Error("read " + t->name() + "." + c.name + ": " + rows.message());
      if (!rows->empty()) return t->name() + "." + c.name;
    }
  }
  return std::string();
}

}  // namespace

std::string getSqliteDbEngineDSN() { return (std::filesystem::path(app::GetPaths().WorkDir) / kStoreFileName).string(); }

void CreateSqliteDb() {
  auto store = Store::Open(getSqliteDbEngineDSN(), app::GetPaths().ConfDir, FindSealedValue);
  if (!store.ok()) logger::Fatalf("创建数据库引擎失败: %s", store.message());
  SetCurrentStore(std::move(*store));
}

utils::Status OpenStore(const std::string& path) {
  const auto conf = std::filesystem::path(path).parent_path() / "conf";
  auto store = Store::Open(path, conf.string(), FindSealedValue);
  if (!store.ok()) return store.status();
  SetCurrentStore(std::move(*store));
  return utils::Status::Ok();
}

}  // namespace models
