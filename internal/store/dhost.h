// Database instances: how to reach a SQL Server, MySQL or PostgreSQL server. The password is kept encrypted
// in the store and handed out in plain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/store/base.h"

namespace models {

enum DatabaseType : int { DbTypeNone = 0, DbTypeMssql = 1, DbTypeMysql = 2, DbTypeOracle = 3, DbTypePostgres = 4 };

struct DHost {
  int64_t Id = 0;
  std::string Name;
  std::string Host;
  int64_t Port = 22;
  std::string Remark;
  int Databasetype = DbTypeNone;
  std::string User;
  std::string Password;
  std::string Database;
  std::string Charset;
  std::string Locate;
  std::string Version;
  std::string Sqlpath;
  int Local = 0;  // 1 local, 2 remote
  int Wmode = 0;  // 1 Windows authentication, 2 database login
  // Seconds; 0 keeps the client library's own bound (connecting) or the task's run time-out
  // (script statements).
  int ConnectTimeout = 0;  // connecting for catalogue queries, backups and dumps
  int ExecTimeout = 0;     // one script run's statements
  // PostgreSQL only: libpq's sslmode, "prefer" (also when empty), "require" or "verify-full"
  // (the server's certificate checked against set.ini's trusted_ca_file, else the system's roots).
  std::string Sslmode;
  std::string ResOne, ResTwo, ResThree, ResFour;
  int IdOne = 0, IdTwo = 0, IdThree = 0, IdFour = 0;

  // Not stored.
  BaseModel Base;
  bool Selected = false;
  // The stored password does not decrypt (conf/secret.key lost or replaced): Password reads as
  // empty and must be entered again; an edit that leaves it empty keeps the unreadable value.
  bool SecretUnreadable = false;

  utils::Result<int64_t> Create();
  // An empty Password keeps the stored one.
  utils::Result<int64_t> UpdateRecord(int64_t id);
  utils::Result<int64_t> Delete(int64_t id);
  // Find and List hand out a record whose password does not decrypt with it empty and
  // SecretUnreadable set; Detail, the read a run uses, fails on it with an error naming the row.
  utils::Status Find(int64_t id);
  utils::Result<bool> NameExists(const std::string& name, int64_t id);
  // Filters Id, Name.
  utils::Result<std::vector<DHost>> List(const CommonMap& params);
  utils::Result<int64_t> Total(const CommonMap& params);
  static utils::Result<DHost> Detail(int64_t id);
};

}  // namespace models
