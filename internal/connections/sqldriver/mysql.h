// MySQL/MariaDB connections through MariaDB Connector/C: TCP only, utf8, with a default
// database. Used for the catalogue listing of MySQL instances and for script runs.
#pragma once

#include <memory>
#include <string>

#include "internal/base/utils/status.h"
#include "internal/connections/sqldriver/driver.h"

namespace sqldriver {

// An open MySQL session; closed when destroyed. Not shared between threads.
class MysqlConn {
 public:
  virtual ~MysqlConn() = default;
  // Runs one statement and returns its rows (none for statements without a result).
  virtual utils::Result<Rows> Query(const std::string& sql) = 0;
};

// Connects to host:port over TCP as user with the character set utf8 and `database` as the
// default database, allowing connect_timeout seconds for connecting (0: 10 seconds). Only the driver name "mysql" is served: any other gives a null handle and
// no error. The error of a failed connection names the server, the client library's reason and
// the connect time-out in force.
utils::Result<std::unique_ptr<MysqlConn>> GetDbEng(const std::string& driver, const std::string& host,
                                                  const std::string& user, const std::string& password, int64_t port,
                                                  const std::string& database, int connect_timeout = 0);

// Runs `sql` (one or more statements separated by ";") as one batch on a session of its own without
// a default database, reading every result to the end; the first failing statement ends the
// batch and its error, with the server's text, is returned. With exec_timeout > 0 a batch still
// running after that many seconds is stopped on the server (its session killed from a second one)
// and the error names the time-out; 0 lets it run as long as it takes.
utils::Status ExecMysqlScript(const std::string& host, const std::string& user, const std::string& password,
                              int64_t port, int connect_timeout, int exec_timeout, const std::string& sql);

}  // namespace sqldriver
