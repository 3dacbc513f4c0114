#include "internal/operations/mcservice/startup.h"

#include "internal/base/logger/logger.h"
#include "internal/base/utils/format.h"
#include "internal/operations/routers/clihost/clihost.h"
#include "internal/store/migration.h"
#include "internal/store/store.h"
#include "internal/store/users.h"

namespace mcservice {
namespace {

constexpr const char* kServerAlias = "服务器1";
constexpr const char* kServerIp = "127.0.0.1";
constexpr int kServerPort = 12345;

void Report(const char* what, const utils::Status& st) {
  if (st.ok()) return;
  const std::string text = utils::Sprintf("%s-%s", what, st.message());
  logger::Errorf("控制台启动#%s", text);
}

// Only a list that reads as empty gets the row: an unreadable list is an error, not "empty".
utils::Status SeedServerRow() {
  auto servers = models::CliHost().List({});
  if (!servers.ok()) return utils::Status::Error("read cli_host: " + servers.message());
  if (!servers->empty()) return utils::Status::Ok();
  return routers::clihost::UIStore(0, kServerIp, kServerPort, kServerAlias).status();
}

}  // namespace

utils::Status OpenConsoleStore(const std::string& store_path) {
  auto st = models::OpenStore(store_path);
  if (st.ok()) return st;
  // Most reasons already name the file; the operator must see it either way.
  if (st.message().find(store_path) == std::string::npos)
    return utils::Status::Error(utils::Sprintf("创建数据库引擎失败: %s: %s", store_path, st.message()));
  return utils::Status::Error("创建数据库引擎失败: " + st.message());
}

void InstallConsoleStore(const std::string& initial_admin_password) {
  Report("创建数据库表失败", models::CliMigration::Install());
  Report("创建默认服务器失败", SeedServerRow());
  Report("创建数据库表失败", models::Migration::Install());
  Report("创建管理员账号失败", models::CreateFirstAdmin(initial_admin_password));
}

}  // namespace mcservice
