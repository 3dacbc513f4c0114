/*
 * Holds the rules of the instance editor: its code lists, its checks, and saving and testing with
 * the messages to show. The codes chosen from the lists land in a DHost record, which CheckHost
 * judges, SaveHost stores and TestHost connects with. SaveHost does not run CheckHost, so the
 * caller checks first. LoginWarning is meant for after a save and goes through TestHost as well.
 */
#include "internal/operations/mcservice/hosteditor.h"

#include <algorithm>

#include "internal/base/utils/utils.h"
#include "internal/connections/database/database.h"
#include "internal/operations/mcservice/instances.h"

namespace mcservice {

const std::vector<CodeItem>& InstanceTypeItems() {
  static const std::vector<CodeItem> items = {
      {"请选择", models::DbTypeNone},   {"SQLSERVER", models::DbTypeMssql},      {"MYSQL", models::DbTypeMysql},
      {"ORACAL", models::DbTypeOracle}, {"PostgreSQL", models::DbTypePostgres},
  };
  return items;
}

const std::vector<CodeItem>& ConnectModeItems() {
  static const std::vector<CodeItem> items = {{"请选择", 0}, {"本地连接", 1}, {"远程连接", 2}};
  return items;
}

const std::vector<CodeItem>& AuthenticationItems() {
  static const std::vector<CodeItem> items = {{"请选择", 0}, {"windows身份证验证", 1}, {"数据库身份验证模式", 2}};
  return items;
}

// Codes need not equal positions, so a list has to be searched to select an item. The caller must
// handle -1 for a code that is not listed.
int IndexOfCode(const std::vector<CodeItem>& items, int code) {
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].code == code) return static_cast<int>(i);
  return -1;
}

const std::vector<std::string>& SslModeItems() {
  return routers::database::PostgresSslModes();
}

bool UsesSslMode(int type_code) { return type_code == models::DbTypePostgres; }

int64_t DefaultPort(int type_code) { return type_code == models::DbTypePostgres ? 5432 : 0; }

// The kinds whose connection the engine can open.
bool Served(int type_code) {
  // Oracle can be chosen in the type list but is absent here, so TestHost refuses it and
  // LoginWarning stays silent about it.
  return type_code == models::DbTypeMssql || type_code == models::DbTypeMysql || type_code == models::DbTypePostgres;
}

std::string CheckHost(const models::DHost& h) {
  if (utils::TrimSpace(h.Name).empty()) return "实例名称不能为空！";
  if (h.Databasetype == models::DbTypeNone) return "请选择数据库类型！";
  if (h.Databasetype == models::DbTypeMssql && h.Wmode == 0) return "请选择sql验证方式";
  // An empty sslmode passes, leaving the default to apply; other kinds are not checked, whatever
  // the field holds.
  if (UsesSslMode(h.Databasetype) && !h.Sslmode.empty() &&
      std::find(SslModeItems().begin(), SslModeItems().end(), h.Sslmode) == SslModeItems().end())
    return "SSL 模式只能是 prefer、require 或 verify-full";
  return "";
}

// Only SQL Server has a choice to make: code 1, Windows authentication, disables the user and
// password fields, and code 2 enables them. Every other case leaves them as they are.
AuthRule OnAuthenticationChosen(int type_code, int auth_code) {
  if (type_code == models::DbTypeNone) return {"请选择数据库类型！", AuthRule::kKeep};
  if (type_code != models::DbTypeMssql) return {};
  if (auth_code == 1) return {"", AuthRule::kDisable};
  if (auth_code == 2) return {"", AuthRule::kEnable};
  return {};
}

HostSave SaveHost(const models::DHost& h) {
  auto id = SaveInstance(h);
  if (!id.ok()) return {false, 0, id.message() + ",保存失败"};
  return {true, *id, kHostSaved};
}

utils::Result<std::vector<std::string>> TestHost(const utils::Context& ctx, const models::DHost& typed) {
  if (!Served(typed.Databasetype)) return utils::Status::Error("只能测试 SQLSERVER、MYSQL 和 PostgreSQL 实例的连接");
  if (utils::TrimSpace(typed.Host).empty()) return utils::Status::Error("请填写服务器地址");
  models::DHost h = typed;
  // Works on a copy, so the typed record stays unchanged. If the stored record cannot be read, the
  // password stays empty and the connection attempt decides the outcome.
  if (h.Id > 0 && h.Password.empty()) {
    models::DHost stored;
    if (auto st = stored.Find(h.Id); st.ok() && stored.Id == h.Id) h.Password = stored.Password;
  }
  // The last point at which a cancelled test stops; the listing below does not receive the
  // context.
  if (ctx.Done()) return ctx.Err();
  auto dbs = routers::database::ListDatabases(h, models::BakAllDatabases);
  if (!dbs.ok()) return dbs.status();
  std::vector<std::string> names;
  for (const auto& d : *dbs) names.push_back(d.Dbname);
  return names;
}

// Databases shop and crm give "测试连接成功！可见的数据库（2个）：shop、crm"; an empty list gives 0个 and 无.
std::string HostTestMessage(const utils::Result<std::vector<std::string>>& outcome) {
  if (!outcome.ok()) return "测试连接失败：" + outcome.message();
  std::string list;
  for (const auto& n : *outcome) list += (list.empty() ? "" : "、") + n;
  return "测试连接成功！可见的数据库（" + std::to_string(outcome->size()) + "个）：" + (list.empty() ? "无" : list);
}

std::optional<std::string> LoginWarning(const models::DHost& stored) {
  if (!Served(stored.Databasetype)) return std::nullopt;
  // The background context is never cancelled, so this call blocks until the login succeeds or
  // fails.
  auto tried = TestHost(utils::Context::Background(), stored);
  if (tried.ok()) return std::nullopt;
  return "已保存，但登录实例 " + stored.Name + " 失败：" + tried.message();
}

}  // namespace mcservice
