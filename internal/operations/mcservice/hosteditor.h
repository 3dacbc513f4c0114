// What the instance editor decides without a window: its code lists, the checks of "确定", the
// authentication rule, the save with its messages and the connection test on the typed values.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/base/utils/context.h"
#include "internal/base/utils/status.h"
#include "internal/store/dhost.h"

namespace mcservice {

// One item of a code list: the text shown and the code stored.
struct CodeItem {
  const char* text;
  int code;
};

const std::vector<CodeItem>& InstanceTypeItems();   // CBShiLiType
const std::vector<CodeItem>& ConnectModeItems();    // CBConnectMode
const std::vector<CodeItem>& AuthenticationItems(); // CBAuthentication

// The index of the item with that code, or -1.
int IndexOfCode(const std::vector<CodeItem>& items, int code);

// CBSslMode: the sslmode values of a PostgreSQL instance, the first the default.
const std::vector<std::string>& SslModeItems();
// Whether the sslmode choice applies to instances of this kind (PostgreSQL only).
bool UsesSslMode(int type_code);
// The port an instance of this kind gets when none is typed: 5432 for PostgreSQL; 0 (the client
// library's own default) for the others.
int64_t DefaultPort(int type_code);

inline constexpr const char* kHostPasswordHint = "密码不显示,不修改密码不用填";
inline constexpr const char* kHostSaved = "实例保存成功";

// The first check of "确定" that the typed record fails, in the editor's order; empty when it passes.
std::string CheckHost(const models::DHost& h);

// What choosing an authentication does to the user and password fields.
struct AuthRule {
  std::string message;  // shown when not empty
  enum Fields { kKeep, kEnable, kDisable } fields = kKeep;
};
AuthRule OnAuthenticationChosen(int type_code, int auth_code);

// Stores the record (Id 0 adds). `message` is what the editor shows.
struct HostSave {
  bool saved = false;
  int64_t id = 0;
  std::string message;
};
HostSave SaveHost(const models::DHost& h);

// Connects with the typed values and lists the databases the server shows. An edit that leaves
// the password empty tests with the stored one, as saving it would keep it. `ctx` ends a test
// that is no longer wanted before it connects.
utils::Result<std::vector<std::string>> TestHost(const utils::Context& ctx, const models::DHost& typed);
// The message for a test's outcome.
std::string HostTestMessage(const utils::Result<std::vector<std::string>>& outcome);

// After a save: logs in to the stored instance (SQL Server, MySQL and PostgreSQL; other kinds are not tried)
// and gives the warning to show when that fails ("已保存，但登录实例 shop 失败：..."), so that a
// wrong password shows now and not at the first backup. None when the login works.
std::optional<std::string> LoginWarning(const models::DHost& stored);

}  // namespace mcservice
