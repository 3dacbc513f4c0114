/*
 * Carries out one attempt of a task and turns whatever happens, exceptions included, into an
 * output text and a Status. The two database handlers go through ExecWithDeadline, which derives a
 * context with the bounded time limit and passes it to a body; the default bodies add ServerRun as
 * a second net below it. The HTTP handler works on the calling thread, while the remote one uses a
 * thread per host and joins them before it builds its answer. CreateHandler gives all callers the
 * same objects, so each Run keeps its working state in locals.
 */
#include "internal/engine/service/handler.h"

#include <array>
#include <chrono>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "internal/base/logger/logger.h"
#include "internal/base/utils/format.h"
#include "internal/base/utils/utils.h"
#include "internal/clients/httpclient/httpclient.h"
#include "internal/engine/dbutil/dbutil.h"
#include "internal/engine/retention/retention.h"
#include "internal/engine/service/panic.h"

namespace service {

// Rethrows the exception being handled to find its type, so it may only be called inside a catch
// block; with no current exception, throw ends the process.
std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    // Building a std::string from a null pointer is undefined, so a thrown null becomes empty
    // text.
    return s ? s : "";
  } catch (...) {
    return "unknown exception";
  }
}

// Zero means the longest limit, not no limit: with a maximum of 300, both 0 and 301 give 300,
// while 1 and 300 stay as they are.
int BoundTimeout(int timeout_seconds, int max_seconds) {
  return timeout_seconds < 1 || timeout_seconds > max_seconds ? max_seconds : timeout_seconds;
}

namespace {

// The bottom layer: an exception from the run goes to the plain standard-error logger and
// comes back as the run's error instead of passing for success.
utils::Status ServerRun(const char* name, const std::function<utils::Status()>& run) {
  try {
    return run();
  } catch (...) {
    const std::string text = CurrentExceptionText();
    logger::StdErr(utils::Sprintf("[ERR] %s %s", name, text));
    return utils::Status::Error(utils::Sprintf("panic#%s#%s", name, text));
  }
}

// The limit reaches the body only through ctx; nothing here interrupts a body that ignores it.
// With the default bodies ServerRun has already caught what the run throws, so the catch here
// matters mostly for bodies passed in by the caller.
utils::Status ExecWithDeadline(const char* place, const models::Task& task, const utils::Context& run,
                               const std::function<utils::Status(const utils::Context&)>& body) {
  try {
    const int seconds = BoundTimeout(task.Timeout, kDbMaxTimeoutSeconds);
    const utils::Context ctx = utils::Context::WithTimeout(run, std::chrono::seconds(seconds));
    return body(ctx);
  } catch (...) {
    const std::string text = CurrentExceptionText();
    logger::Error(utils::Sprintf("panic#%s#", place), text);
    return utils::Status::Error(utils::Sprintf("panic#%s#%s", place, text));
  }
}

}  // namespace

utils::Status Server::DbRun(const utils::Context& ctx, const models::Task& task, TimePoint backup_time,
                            std::string* report) {
  return ServerRun("DbRun", [&] { return dbutil::ExecDb(ctx, task, backup_time, report); });
}

utils::Status Server::DoSqlRun(const utils::Context& ctx, const models::Task& task) {
  return ServerRun("DoSqlRun", [&] { return dbutil::ExecDoSql(ctx, task); });
}

// A run on a whole second stays within that second for up to 999 earlier attempts.
TimePoint BackupTime(const RunInfo& run) { return run.time + std::chrono::milliseconds(run.attempt); }

utils::Status ExecDb(const models::Task& task, TimePoint backup_time, std::string* report, const BackupBody& body,
                     const utils::Context& run) {
  return ExecWithDeadline("ExecDb/client:Exec", task, run,
                          [&](const utils::Context& ctx) { return body(ctx, task, backup_time, report); });
}

utils::Status ExecDbDoSql(const models::Task& task, const DbBody& body, const utils::Context& run) {
  return ExecWithDeadline("ExecDbDoSql/client:Exec", task, run, [&](const utils::Context& ctx) { return body(ctx, task); });
}

std::string Server::Retain(const models::Task& task) {
  try {
    return retention::AfterRun(task, std::chrono::system_clock::now());
  } catch (...) {
    // The failure comes back as report text, not as a Status, so a backup that succeeded still
    // counts as a success in DataBaseHandler::Run.
    const std::string text = CurrentExceptionText();
    logger::Error("panic#Retain#", text);
    return "retention: nothing deleted: " + text;
  }
}

HandlerOutput DataBaseHandler::Run(const models::Task& task, const RunInfo& run) {
  std::string made;
  HandlerOutput out{"", ExecDb(task, BackupTime(run), &made, body_, run.context)};
  if (!out.err.ok()) {
    // The error stays the row's first words; what was made before it follows.
    if (!made.empty()) out.output = out.err.message() + "\n" + made;
    return out;
  }
  // Old backups go only once this run's backups are made and sent everywhere.
  const std::string retained = after_(task);
  // The newline goes in only when both parts have text, so neither part alone brings a blank line.
  out.output = made + (!made.empty() && !retained.empty() ? "\n" : "") + retained;
  return out;
}

HandlerOutput DBDoSqlHandler::Run(const models::Task& task, const RunInfo& run) {
  return {"", ExecDbDoSql(task, body_, run.context)};
}

HandlerOutput HTTPHandler::Run(const models::Task& task, const RunInfo&) {
  const int timeout = BoundTimeout(task.Timeout, kHttpMaxTimeoutSeconds);
  httpclient::ResponseWrapper resp;
  if (task.HttpMethod == models::TaskHTTPMethodGet) {
    resp = httpclient::Get(task.Command, timeout);
  } else {
    // "url?a=1&b=2" posts "a=1&b=2" to "url"; anything after a second "?" is dropped.
    const std::vector<std::string> parts = utils::Split(task.Command, '?');
    resp = httpclient::PostParams(parts[0], parts.size() > 1 ? parts[1] : "", timeout);
  }
  // A request that got no answer has status 0 and its error text in the body, so it takes the
  // failure path below like a 404.
  if (resp.StatusCode == 200) return {std::move(resp.Body), utils::Status::Ok()};
  return {std::move(resp.Body), utils::Status::Error(utils::Sprintf("HTTP状态码非200-->%d", resp.StatusCode))};
}

HandlerOutput RPCHandler::Run(const models::Task& task, const RunInfo& run) {
  // Calling nobody is no success: the command ran nowhere.
  if (task.Hosts.empty()) return {"", utils::Status::Error(kNoRemoteHosts)};
  // Shared by reference among the host threads, which only read it; it lives until they are
  // joined.
  const rpc::client::Request req{task.Command, static_cast<int32_t>(task.Timeout), run.task_log_id};
  std::mutex mu;
  std::vector<HandlerOutput> arrived;  // guarded by mu, in arrival order
  arrived.reserve(task.Hosts.size());
  const auto call = [&](const models::TaskHostDetail& host) {
    std::string output;
    utils::Status err;
    // An exception that left a thread's function would end the process, so it is caught per host
    // and becomes that host's error.
    try {
      rpc::client::Reply reply = exec_(run.context, host.Name, static_cast<int>(host.Port), req);
      output = std::move(reply.output);
      err = std::move(reply.status);
    } catch (...) {
      const std::string text = CurrentExceptionText();
      logger::Error("panic#rpc/client:Exec#", text);
      err = utils::Status::Error("panic#rpc/client:Exec#" + text);
    }
    // Built before err is moved away below, and outside the lock, so hosts wait for each other
    // only during the push.
    std::string block = utils::Sprintf("主机: [%s-%s:%d]\n%s\n%s\n\n", host.Alias, host.Name, host.Port,
                                       err.message(), output);
    std::lock_guard lock(mu);
    arrived.push_back({std::move(block), std::move(err)});
  };
  std::vector<std::thread> hosts;
  hosts.reserve(task.Hosts.size());
  for (const models::TaskHostDetail& host : task.Hosts) {
    try {
      // Capacity is reserved above, so no reallocation can fail here; a system_error means the
      // thread did not start, and the fallback asks the host just once. std::cref points into
      // task.Hosts, which outlives the threads because of the joins below.
      hosts.emplace_back(call, std::cref(host));
    } catch (const std::system_error&) {
      call(host);  // no thread to spare: this host is asked from here, the others keep going
    }
  }
  // After the joins nobody else touches arrived, so it is read below without mu.
  for (std::thread& t : hosts) t.join();

  HandlerOutput out;
  for (HandlerOutput& r : arrived) {
    out.output += r.output;
    // A later success does not clear an earlier error: if one host fails and the next answers
    // well, the attempt still fails.
    if (!r.err.ok()) out.err = std::move(r.err);
  }
  return out;
}

std::shared_ptr<Handler> CreateHandler(int protocol) {
  // Never destroyed: detached jobs may still hold them while the process ends.
  static const auto* handlers = new std::array<std::shared_ptr<Handler>, 4>{
      std::make_shared<DataBaseHandler>(), std::make_shared<DBDoSqlHandler>(), std::make_shared<HTTPHandler>(),
      std::make_shared<RPCHandler>()};
  if (protocol < models::TaskDataBase || protocol > models::TaskRPC) return nullptr;
  // The array follows the protocol numbers, 1 at index 0 up to 4 at index 3, so a new protocol
  // needs both a slot in order and a wider range check above.
  return (*handlers)[static_cast<size_t>(protocol - models::TaskDataBase)];
}

}  // namespace service
