// The task handlers: one attempt of a task, chosen by its protocol (1 backup, 2 SQL script,
// 3 HTTP request, 4 remote command), each under the task's bounded time limit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "internal/base/utils/context.h"
#include "internal/base/utils/status.h"
#include "internal/clients/rpc/client/client.h"
#include "internal/engine/service/clock.h"
#include "internal/store/task.h"

namespace service {

// Longest run of a backup or script attempt, and what a Timeout below 1 or above it becomes.
inline constexpr int kDbMaxTimeoutSeconds = 86400;
// The same for one HTTP request.
inline constexpr int kHttpMaxTimeoutSeconds = 300;

// A Timeout below 1 or above max becomes max.
int BoundTimeout(int timeout_seconds, int max_seconds);

struct HandlerOutput {
  std::string output;
  utils::Status err;
};

// What one attempt knows of the run it belongs to.
struct RunInfo {
  int64_t task_log_id = 0;
  // The time the run stands for: a firing's scheduled second (however late the firing started),
  // or the start time of a run outside the schedule.
  TimePoint time{};
  // Failed attempts of this run before this one.
  int attempt = 0;
  // Cancelled when the run is cancelled on request; the attempt's deadline is its child.
  utils::Context context = utils::Context::Background();
};

// Handlers hold no state between calls and are shared by all jobs.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual HandlerOutput Run(const models::Task& task, const RunInfo& run) = 0;
};

// The backup run a backup handler calls under its deadline; backup_time dates and names its files,
// and *report receives the lines of what it made (failed or not).
using BackupBody = std::function<utils::Status(const utils::Context&, const models::Task&, TimePoint backup_time,
                                               std::string* report)>;
// The script run a script handler calls under its deadline.
using DbBody = std::function<utils::Status(const utils::Context&, const models::Task&)>;

// The bottom layer of the database handlers: the backup run and the script run, with an
// exception reported on standard error and returned as an error.
struct Server {
  static utils::Status DbRun(const utils::Context& ctx, const models::Task& task, TimePoint backup_time,
                             std::string* report);
  static utils::Status DoSqlRun(const utils::Context& ctx, const models::Task& task);
  // The retention policy of the task applied after a successful backup run: its report lines.
  static std::string Retain(const models::Task& task);
};

// What follows a successful backup run; its text is the run's output.
using AfterBackup = std::function<std::string(const models::Task&)>;

// The time an attempt's backups are dated and named by: the run's time, one millisecond later
// per earlier attempt. A retry keeps its firing's second, and so its dated folder, yet never
// writes over what an earlier attempt stored or uploaded.
TimePoint BackupTime(const RunInfo& run);

// Protocol 1 and 2 entries: run the body with a deadline of the bounded Timeout under the run's
// context. An exception is logged ("panic#ExecDb/client:Exec#", "panic#ExecDbDoSql/client:Exec#")
// and returned as an error. report (may be null) receives what a backup run made.
utils::Status ExecDb(const models::Task& task, TimePoint backup_time, std::string* report,
                     const BackupBody& body = Server::DbRun, const utils::Context& run = utils::Context::Background());
utils::Status ExecDbDoSql(const models::Task& task, const DbBody& body = Server::DoSqlRun,
                          const utils::Context& run = utils::Context::Background());

class DataBaseHandler final : public Handler {
 public:
  explicit DataBaseHandler(BackupBody body = Server::DbRun, AfterBackup after = Server::Retain)
      : body_(std::move(body)), after_(std::move(after)) {}
  // The backup run's error. The output is what the run made and, after a successful run, what
  // `after` reports (the backups the retention policy deleted); a failed run's output is its error
  // followed by what it made (empty when it made nothing, so the error alone is recorded). The
  // backups are dated by BackupTime(run).
  HandlerOutput Run(const models::Task& task, const RunInfo& run) override;

 private:
  BackupBody body_;
  AfterBackup after_;
};

class DBDoSqlHandler final : public Handler {
 public:
  explicit DBDoSqlHandler(DbBody body = Server::DoSqlRun) : body_(std::move(body)) {}
  HandlerOutput Run(const models::Task& task, const RunInfo& run) override;

 private:
  DbBody body_;
};

// GET of Command when HttpMethod is 1, else a form POST of what follows "?" to what precedes
// it. Any status but 200 fails with "HTTP状态码非200-->%d"; the body is the output either way.
class HTTPHandler final : public Handler {
 public:
  HandlerOutput Run(const models::Task& task, const RunInfo& run) override;
};

// The error of a remote-command task that has no host to run on.
inline constexpr const char* kNoRemoteHosts = "没有可执行的远程主机";

// The remote command on every host of the task at once; one text block per host in the order
// the answers arrive, and the last host error as the error. A task without hosts fails.
using RemoteExec = std::function<rpc::client::Reply(const utils::Context&, const std::string& host, int port,
                                                    const rpc::client::Request&)>;
class RPCHandler final : public Handler {
 public:
  explicit RPCHandler(RemoteExec exec = rpc::client::Exec) : exec_(std::move(exec)) {}
  HandlerOutput Run(const models::Task& task, const RunInfo& run) override;

 private:
  RemoteExec exec_;
};

// The shared handler of a protocol, or nullptr when the protocol has none.
std::shared_ptr<Handler> CreateHandler(int protocol);

}  // namespace service
