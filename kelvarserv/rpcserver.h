// The engine's side of the control channel: the registered service with its methods, the
// peer allow list, and the listener that serves every connection on a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/app/app.h"
#include "internal/base/setting/setting.h"
#include "internal/base/utils/status.h"
#include "internal/clients/ctlchan/conn.h"
#include "internal/clients/ctlchan/maintenance_call.h"
#include "internal/clients/ctlchan/restore_call.h"
#include "internal/clients/ctlchan/wire.h"

namespace kelvarserv {

// What the methods do inside the engine. Start-up wires in the scheduler; every hook may be
// called from several connection threads at once.
struct SingleServiceHooks {
  // TaskStore: when the stored task is enabled, reload it and replace its schedule entry.
  std::function<void(int64_t task_id)> TaskStore;
  // DeTask: drop the task's schedule entry, if any.
  std::function<void(int64_t task_id)> DeTask;
  // GetTaskTimeInfo: the task's next run time; the epoch means none (zero time). A store error
  // is the call's error.
  std::function<utils::Result<std::chrono::system_clock::time_point>(int64_t task_id)> NextRunTime;
  // RunNow: start a run of the task at once, outside its schedule (the answer: 1 started, 2 a run
  // waiting to retry retries now); the error says why it could not start.
  std::function<utils::Result<int64_t>(int64_t task_id)> RunNow;
  // CancelTask: end the task's runs under way (the answer: how many); the error says why none.
  std::function<utils::Result<int64_t>(int64_t task_id)> CancelTask;
  // GetServerCode's answer.
  std::string ServerCode = app::kVersionText;

  // CheckStorePath: empty when the engine's user can create and write the folder, else the reason.
  std::function<std::string(const std::string& folder)> CheckStorePath;

  // StartRestore: start a restore of the backup (the answer: its run id); RestoreState: where a
  // restore run stands; CancelRestore: cancel one. Their errors are the calls' errors.
  std::function<utils::Result<int64_t>(int64_t backup_id, const ctlchan::RestoreOrder& order)> StartRestore;
  std::function<utils::Result<ctlchan::RestoreState>(int64_t run_id)> RestoreState;
  std::function<utils::Status(int64_t run_id)> CancelRestore;
  // StartMaintenance: start maintenance over a task's places (the answer: its run id);
  // MaintenanceState: the run's state and the new parts of its output, as the reply's text.
  std::function<utils::Result<int64_t>(int64_t task_id, const ctlchan::MaintenanceOrder& order)> StartMaintenance;
  std::function<utils::Result<std::string>(int64_t run_id, const ctlchan::MaintenanceRead& read)> MaintenanceState;
};

// Start-up registers the service once, before the listener opens.
void RegisterSingleService(SingleServiceHooks hooks);

// The answer to one call by the registered hooks: unknown methods, a missing registration and a
// hook's store error become error replies; nothing here throws.
ctlchan::Reply Dispatch(const SingleServiceHooks* hooks, const ctlchan::Call& call);

// allow_ips split at every "," as written (no trimming); an empty setting gives no entries,
// which means no filtering.
std::vector<std::string> ParseAllowList(const std::string& allow_ips);

// Whether the peer ("ip:port", IPv6 in brackets) may call. Every entry is tried, in order, and
// writes its diagnostic to out: "Contains ip " for a network, otherwise "parse ip net error"
// and, when it is not a single address either, "ip list error". An IPv4 peer that reaches a
// listener on "::" as ::ffff:a.b.c.d is matched against the IPv4 entries.
bool isAllowIP(std::string_view peer, const std::vector<std::string>& allow, std::ostream& out);

// The address part of "ip:port" or "[ipv6]:port".
std::string PeerHost(std::string_view peer);

// Lets one log line per key (a peer address) through per minute, so that a flood of
// connections costs a line a minute per peer, not a line per connection. Safe for concurrent use.
class LogLimiter {
 public:
  static constexpr auto kInterval = std::chrono::minutes(1);
  // Keys remembered at most; past it the oldest minute is forgotten.
  static constexpr size_t kMaxKeys = 4096;

  bool Allow(const std::string& key, std::chrono::steady_clock::time_point now);

 private:
  std::mutex mu_;
  std::map<std::string, std::chrono::steady_clock::time_point> last_;  // guarded by mu_
};

// Bounds on the listener's connections.
struct ConnectionLimits {
  // Connections held at once. At the cap the longest-idle connection is closed to make room.
  // The console holds one per task panel while it fills its task list.
  size_t MaxConnections = 1024;
  // One peer address holds at most this many; past it its own longest-idle one makes room.
  size_t MaxPerPeer = 512;
  // A new connection must bring its first whole call within FirstCall; a begun frame must be
  // complete within Frame; between calls a connection may sit idle for Idle; an answer must be
  // taken within Write.
  std::chrono::steady_clock::duration FirstCall = std::chrono::seconds(5);
  std::chrono::steady_clock::duration Frame = std::chrono::seconds(5);
  std::chrono::steady_clock::duration Idle = std::chrono::minutes(10);
  std::chrono::steady_clock::duration Write = std::chrono::seconds(30);
};

// The listener. Serve() runs the accept loop on the caller's thread; each connection gets a
// thread that answers calls until the peer closes, stays silent too long, sends a malformed
// frame or is closed to make room. Stop() may be called from any thread.
class ControlServer {
 public:
  // Pause after an accept failure that passes (out of descriptors, aborted handshake).
  static constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

  // hooks: null until registration; out: where the allow list's texts go.
  ControlServer(const SingleServiceHooks* hooks, std::vector<std::string> allow, std::ostream& out,
                ConnectionLimits limits = {});
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Binds ip:port; port "0" picks a free one.
  utils::Status Listen(const std::string& ip, const std::string& port);
  uint16_t port() const { return port_; }
  // Returns after Stop() with Ok, or with the error of an accept that failed for good.
  utils::Status Serve();
  // Ends Serve and every open connection, and waits for their threads.
  void Stop();
  // Connections being served, not counting those already closed to make room.
  size_t OpenConnections() const;

 private:
  struct Listener;
  struct Open {
    std::shared_ptr<ctlchan::Conn> conn;
    std::string host;
    std::chrono::steady_clock::time_point last_active;  // accepted or last answered
    bool busy = false;                                  // answering a call
    bool evicted = false;                               // closed to make room
  };
  void Admit(std::unique_ptr<ctlchan::Conn> conn);
  // Closes the longest-idle connection (of the host, when not empty) that is not answering a
  // call; false when there is none. Called with mu_ held.
  bool EvictLongestIdle(const std::string& host);
  void ServeConn(uint64_t id, const std::shared_ptr<ctlchan::Conn>& conn);

  const SingleServiceHooks* hooks_;
  std::vector<std::string> allow_;
  std::ostream& out_;
  const ConnectionLimits limits_;
  std::unique_ptr<Listener> listener_;
  uint16_t port_ = 0;
  LogLimiter refused_log_, closed_log_;

  mutable std::mutex mu_;
  std::condition_variable idle_;  // signalled when a connection thread ends
  bool stopping_ = false;
  uint64_t next_id_ = 0;
  std::map<uint64_t, Open> open_;  // every connection whose thread runs
  size_t live_ = 0;                // of them, those not evicted
};

// The engine's listener for the life of the process, with the registered service: lifts the
// process's soft descriptor limit to the hard one (each connection holds a descriptor), listens
// on the settings' ip:port and serves. A listener that cannot open ends the process with
// "Listentcp error:", an accept that fails for good with "Accept error:".
[[noreturn]] void ListenAndServe(const setting::Setting& s);

}  // namespace kelvarserv
