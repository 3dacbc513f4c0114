// User accounts (only the first administrator is ever created), the login log kept empty, and
// the console-only tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/store/base.h"

namespace models {

struct User {
  int64_t Id = 0;
  std::string Name;
  std::string Password;  // md5(password + salt), 32 lowercase hex
  std::string Salt;      // 6 characters
  std::string Email;
  std::string Created;
  std::string Updated;
  int IsAdmin = 0;
  int Status = 1;

  // Sets Status 1, draws a salt and replaces the plain Password by its hash, then inserts. An
  // empty password is refused: no account that anybody could log in to is ever stored.
  utils::Result<int64_t> Create();
};

struct LoginLog {
  int64_t Id = 0;
  std::string Username;
  std::string Ip;
  std::string Created;
};

struct CliUser {
  int64_t Id = 0;
  std::string Name;
  std::string Password;
  std::string Created;
  std::string Updated;
};

struct CliHost {
  int64_t Id = 0;
  std::string Ip;
  std::string Alias;
  int Port = 22;
  std::string Remark;
  BaseModel Base;

  utils::Result<int64_t> Create();
  // Columns ip, alias and port.
  utils::Result<int64_t> UpdateRecord(int64_t id);
  utils::Result<std::vector<CliHost>> List(const CommonMap& params);
};

// Creates "admin" with the given password as administrator. An existing "admin" (made at an
// earlier start, or by the other program a moment ago) is success and stays as it is. An empty
// password is an error: no administrator without a password is ever stored.
utils::Status CreateFirstAdmin(const std::string& password);

}  // namespace models
