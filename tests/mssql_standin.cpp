#include "tests/mssql_standin.h"

namespace testsupport {

class StandInConnection : public sqldriver::Connection {
 public:
  explicit StandInConnection(std::shared_ptr<MssqlStandIn> owner) : owner_(std::move(owner)) {}
  ~StandInConnection() override {
    std::lock_guard lock(owner_->mu_);
    --owner_->open_connections_;
  }

  utils::Status Exec(const utils::Context& ctx, const std::string& sql) override {
    Record(sql);
    return owner_->on_exec ? owner_->on_exec(ctx, sql) : utils::Status::Ok();
  }

  utils::Status ExecReporting(const utils::Context& ctx, const std::string& sql,
                              const sqldriver::MessageSink& messages) override {
    // Returns before Record because Exec records the batch itself; recording here too would list
    // it twice.
    if (!owner_->on_exec_reporting) return Exec(ctx, sql);
    Record(sql);
    return owner_->on_exec_reporting(ctx, sql, messages);
  }

  utils::Result<sqldriver::Rows> Query(const utils::Context& ctx, const std::string& sql,
                                       const std::vector<std::string>& params) override {
    RecordedQuery q{sql, params};
    {
      std::lock_guard lock(owner_->mu_);
      owner_->queries_.push_back(q);
    }
    return owner_->on_query ? owner_->on_query(ctx, q) : utils::Result<sqldriver::Rows>(sqldriver::Rows{});
  }

 private:
  void Record(const std::string& sql) {
    std::lock_guard lock(owner_->mu_);
    owner_->executed_.push_back(sql);
  }

  // Shared ownership keeps the mutex and count alive for the destructor, even when the connection
  // outlives the test's own handle.
  std::shared_ptr<MssqlStandIn> owner_;
};

utils::Result<std::unique_ptr<sqldriver::Connection>> MssqlStandIn::Open(const std::string& connection_string) {
  {
    // Noted before on_open runs, so a refused attempt still shows in Opened but not in the open
    // count.
    std::lock_guard lock(mu_);
    opened_.push_back(connection_string);
  }
  if (on_open) {
    utils::Status st = on_open(connection_string);
    if (!st.ok()) return st;
  }
  std::lock_guard lock(mu_);
  ++open_connections_;
  return std::unique_ptr<sqldriver::Connection>(std::make_unique<StandInConnection>(shared_from_this()));
}

std::vector<std::string> MssqlStandIn::Opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

std::vector<std::string> MssqlStandIn::Executed() const {
  std::lock_guard lock(mu_);
  return executed_;
}

std::vector<RecordedQuery> MssqlStandIn::Queries() const {
  std::lock_guard lock(mu_);
  return queries_;
}

int MssqlStandIn::OpenConnections() const {
  std::lock_guard lock(mu_);
  return open_connections_;
}

ScopedMssqlStandIn::ScopedMssqlStandIn()
    : standin_(std::make_shared<MssqlStandIn>()), previous_(sqldriver::ReplaceDriver(standin_)) {}

ScopedMssqlStandIn::~ScopedMssqlStandIn() { sqldriver::ReplaceDriver(previous_); }

}  // namespace testsupport
