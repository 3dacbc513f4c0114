// A scripted SQL Server for tests, put behind the SQL Server driver seam: it records every
// connection string, batch and query, and answers them through hooks the test sets.
// Safe to use from several threads (backup runs query the history from a thread of their own).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/connections/sqldriver/driver.h"

namespace testsupport {

struct RecordedQuery {
  std::string sql;
  std::vector<std::string> params;
};

class MssqlStandIn : public sqldriver::Driver, public std::enable_shared_from_this<MssqlStandIn> {
 public:
  // Hooks; unset ones accept: open succeeds, batches succeed, queries return no rows.
  std::function<utils::Status(const std::string& connection_string)> on_open;
  std::function<utils::Status(const utils::Context& ctx, const std::string& sql)> on_exec;
  // Batches run with ExecReporting go here when set (the hook sends the server's messages to the
  // sink), else to on_exec.
  std::function<utils::Status(const utils::Context& ctx, const std::string& sql, const sqldriver::MessageSink& messages)>
      on_exec_reporting;
  std::function<utils::Result<sqldriver::Rows>(const utils::Context& ctx, const RecordedQuery& q)> on_query;

  utils::Result<std::unique_ptr<sqldriver::Connection>> Open(const std::string& connection_string) override;

  std::vector<std::string> Opened() const;
  std::vector<std::string> Executed() const;
  std::vector<RecordedQuery> Queries() const;
  int OpenConnections() const;

 private:
  friend class StandInConnection;
  mutable std::mutex mu_;
  std::vector<std::string> opened_;
  std::vector<std::string> executed_;
  std::vector<RecordedQuery> queries_;
  int open_connections_ = 0;
};

// Installs a stand-in as the process's SQL Server driver for its lifetime.
class ScopedMssqlStandIn {
 public:
  ScopedMssqlStandIn();
  ~ScopedMssqlStandIn();
  MssqlStandIn& operator*() const { return *standin_; }
  MssqlStandIn* operator->() const { return standin_.get(); }

 private:
  std::shared_ptr<MssqlStandIn> standin_;
  std::shared_ptr<sqldriver::Driver> previous_;
};

}  // namespace testsupport
