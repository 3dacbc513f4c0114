/*
 * Sends single requests to the engine over the control channel. Each public function wraps one
 * client method in a lambda and passes it to CallOnce, which dials, calls, closes and puts the
 * engine's address into any error text. Nothing is kept between calls, so a restore or maintenance
 * run is followed by passing the run id from its start to the later read or cancel calls, each on
 * a new connection.
 */
#include "internal/operations/mcservice/engine.h"

#include "internal/base/utils/format.h"
#include "internal/clients/ctlchan/client.h"

namespace mcservice {
namespace {

// One connection for one call, closed afterwards.
template <class F>
auto CallOnce(const std::string& address, const char* method, int64_t id, F call)
    -> decltype(call(std::declval<ctlchan::HelloSingleClient&>())) {
  // The return type is whatever the lambda returns, so one helper serves answers of different
  // types. Here a failed dial ends the call before the lambda runs, and its error names only the
  // address.
  auto client = ctlchan::DialSingleService(address);
  if (!client.ok()) return utils::Status::Error(utils::Sprintf("无法连接引擎 %s：%s", address, client.message()));
  // The answer is held in a local so that the connection is closed before success is looked at; a
  // failed call closes it too.
  auto answer = call(**client);
  (*client)->Close();
  if (!answer.ok()) return utils::Status::Error(utils::Sprintf("引擎 %s 执行 %s(%d) 失败：%s", address, method, id, answer.message()));
  return answer;
}

}  // namespace

std::string EngineAddress(const setting::Setting& s) {
  const std::string host = s.ServerIP.find(':') != std::string::npos ? "[" + s.ServerIP + "]" : s.ServerIP;
  return host + ":" + s.Port;
}

utils::Status TellEngine(const std::string& address, TaskChange change, int64_t task_id) {
  // The two changes not named here, disabled and deleted, fall through to DeTask, and so would a
  // value newly added to the enum.
  if (change == TaskChange::kStored || change == TaskChange::kEnabled)
    return CallOnce(address, "TaskStore", task_id, [&](ctlchan::HelloSingleClient& c) { return c.TaskStore(task_id); })
        .status();
  return CallOnce(address, "DeTask", task_id, [&](ctlchan::HelloSingleClient& c) { return c.DeTask(task_id); })
      .status();
}

utils::Result<int64_t> RunTaskNow(const std::string& address, int64_t task_id) {
  return CallOnce(address, "RunNow", task_id, [&](ctlchan::HelloSingleClient& c) { return c.RunNow(task_id); });
}

utils::Result<int64_t> CancelTaskRuns(const std::string& address, int64_t task_id) {
  return CallOnce(address, "CancelTask", task_id, [&](ctlchan::HelloSingleClient& c) { return c.CancelTask(task_id); });
}

utils::Result<int64_t> StartRestore(const std::string& address, int64_t backup_id, const ctlchan::RestoreOrder& order) {
  return CallOnce(address, "StartRestore", backup_id,
                  [&](ctlchan::HelloSingleClient& c) { return c.StartRestore(backup_id, order); });
}

utils::Result<ctlchan::RestoreState> ReadRestore(const std::string& address, int64_t run_id) {
  return CallOnce(address, "RestoreState", run_id, [&](ctlchan::HelloSingleClient& c) { return c.GetRestoreState(run_id); });
}

utils::Status CancelRestore(const std::string& address, int64_t run_id) {
  // The client's cancel yields only a status, while CallOnce needs a result it can test and
  // return. The 1 is a filler that status() throws away; the return type is spelled out because
  // the two returns differ in type.
  return CallOnce(address, "CancelRestore", run_id, [&](ctlchan::HelloSingleClient& c) -> utils::Result<int64_t> {
           if (auto st = c.CancelRestore(run_id); !st.ok()) return st;
           return 1;
         })
      .status();
}

utils::Result<int64_t> StartMaintenance(const std::string& address, int64_t task_id, ctlchan::MaintenanceKind kind) {
  return CallOnce(address, "StartMaintenance", task_id,
                  [&](ctlchan::HelloSingleClient& c) { return c.StartMaintenance(task_id, {kind}); });
}

utils::Result<ctlchan::MaintenanceState> ReadMaintenance(const std::string& address, int64_t run_id,
                                                         const ctlchan::MaintenanceRead& read) {
  return CallOnce(address, "MaintenanceState", run_id,
                  [&](ctlchan::HelloSingleClient& c) { return c.GetMaintenanceState(run_id, read); });
}

}  // namespace mcservice
