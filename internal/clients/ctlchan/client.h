// The calling side of the engine's control channel, linked by the console and kelvarctl:
// connect to the engine, call its methods by name, close.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "internal/base/utils/status.h"
#include "internal/clients/ctlchan/conn.h"
#include "internal/clients/ctlchan/maintenance_call.h"
#include "internal/clients/ctlchan/restore_call.h"
#include "internal/clients/ctlchan/wire.h"

namespace ctlchan {

// How long connecting may take, and how long one call may wait for its answer.
inline constexpr auto kDialTimeout = std::chrono::seconds(3);
inline constexpr auto kCallTimeout = std::chrono::seconds(10);

// The error text of every call after the connection has failed or been closed.
inline constexpr const char* kShutdown = "connection is shut down";

// One connection to the engine. Calls are made one at a time (a lock serialises callers from
// several threads). A transport or protocol failure closes the connection for good.
// The answers of RunNow.
inline constexpr int64_t kRunStarted = 1;
inline constexpr int64_t kRetryWoken = 2;

class HelloSingleClient {
 public:
  explicit HelloSingleClient(std::unique_ptr<Conn> conn, Duration call_timeout = kCallTimeout);

  // Asks the engine to reload the task and replace its schedule entry; the answer is always 1.
  utils::Result<int64_t> TaskStore(int64_t task_id);
  // Asks the engine to drop the task's schedule entry; the answer is always 1.
  utils::Result<int64_t> DeTask(int64_t task_id);
  // The engine's version text; the console sends 0.
  utils::Result<std::string> GetServerCode(int64_t arg);
  // The task's next run time, or the zero time.
  utils::Result<TimeInfo> GetTaskTimeInfo(int64_t task_id);
  // Starts a run of the task at once, outside its schedule; the answer is kRunStarted, or
  // kRetryWoken when a run of the task waiting to retry makes its retry now; the error says why
  // no run could start (a task that does not exist, a run that forbids another).
  utils::Result<int64_t> RunNow(int64_t task_id);
  // Cancels the task's runs under way; the answer is how many, the error says why none was.
  utils::Result<int64_t> CancelTask(int64_t task_id);

  // Whether the engine's user can create and write the storage folder: empty when it can, else the
  // engine's reason. An error means the engine could not be asked.
  utils::Result<std::string> CheckStorePath(const std::string& folder);

  // Starts a restore of the backup; the answer is the run's id, the error why it did not start.
  utils::Result<int64_t> StartRestore(int64_t backup_id, const RestoreOrder& order);
  // Where a restore run of this engine stands; the error says when the engine has no such run.
  utils::Result<RestoreState> GetRestoreState(int64_t run_id);
  // Cancels a restore run under way.
  utils::Status CancelRestore(int64_t run_id);

  // Starts maintenance over the places of one task (0: every backup task); the answer is the run's id.
  utils::Result<int64_t> StartMaintenance(int64_t task_id, const MaintenanceOrder& order);
  // The run's state and the bytes of its streams from the offsets given.
  utils::Result<MaintenanceState> GetMaintenanceState(int64_t run_id, const MaintenanceRead& read);

  void Close();

 private:
  utils::Result<Reply> Call(const char* method, int64_t arg, Reply::Type want, const std::string& text = "");

  std::mutex mu_;
  std::unique_ptr<Conn> conn_;  // null once closed
  Duration call_timeout_;
  uint64_t seq_ = 0;
};

// Connects to the engine at "host:port".
utils::Result<std::unique_ptr<HelloSingleClient>> DialSingleService(const std::string& address,
                                                                    Duration dial_timeout = kDialTimeout);

}  // namespace ctlchan
