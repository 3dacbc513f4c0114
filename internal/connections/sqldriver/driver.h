// The one seam between the SQL Server code and the wire: a driver opens sessions from an ADO
// connection string. The engine uses FreeTDS over unixODBC; tests put a scripted stand-in here.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/utils/context.h"
#include "internal/base/utils/status.h"

namespace sqldriver {

// One result row as text; a NULL column is nullopt.
using Row = std::vector<std::optional<std::string>>;
using Rows = std::vector<Row>;
// Receives each informational message of a batch as it arrives ("10 percent processed.").
using MessageSink = std::function<void(const std::string& message)>;

// An open session. Not shared between threads; closed when destroyed.
class Connection {
 public:
  virtual ~Connection() = default;
  // Sends the whole text (NUL bytes included) to the server as one batch, without parameters,
  // and reads every result of it to the end, so an error in any statement of the batch is returned with the server's text.
  // Ending ctx cancels the batch on the server.
  virtual utils::Status Exec(const utils::Context& ctx, const std::string& sql) = 0;
  // Exec that also hands the server's informational messages to `messages` while the batch runs
  // (the percentages of STATS); a driver that cannot deliver them runs the plain Exec.
  virtual utils::Status ExecReporting(const utils::Context& ctx, const std::string& sql, const MessageSink& messages) {
    (void)messages;
    return Exec(ctx, sql);
  }
  // Runs one query with its `?` markers bound to the texts, in order, and returns every row.
  // Ending ctx (its deadline or a cancellation) cancels the query on the server.
  virtual utils::Result<Rows> Query(const utils::Context& ctx, const std::string& sql,
                                    const std::vector<std::string>& params) = 0;
};

class Driver {
 public:
  virtual ~Driver() = default;
  virtual utils::Result<std::unique_ptr<Connection>> Open(const std::string& ado_connection_string) = 0;
};

// The process's driver: FreeTDS through unixODBC unless replaced.
Driver& CurrentDriver();
// Replaces the driver (tests) and returns the one that was in place; nullptr restores the default.
// Not for use while connections are being opened on other threads.
std::shared_ptr<Driver> ReplaceDriver(std::shared_ptr<Driver> driver);

}  // namespace sqldriver
