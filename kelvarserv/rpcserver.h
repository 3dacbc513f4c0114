// The engine's side of the control channel: the registered service with its four methods, the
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

#include "internal/modules/app/app.h"
#include "internal/modules/ctlchan/conn.h"
#include "internal/modules/ctlchan/wire.h"
#include "internal/modules/setting/setting.h"
#include "internal/modules/utils/status.h"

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
  // GetServerCode's answer.
  std::string ServerCode = app::kVersionText;
};

// Start-up registers the service once, before the listener opens.
void RegisterSingleService(SingleServiceHooks hooks);

// The answer to one call by the registered hooks: unknown methods, a missing registration and a
// hook's store error become error replies; nothing here throws.
ctlchan::Reply Dispatch(const SingleServiceHooks* hooks, const ctlchan::Call& call);

// allow_ips split at every "," as written (no trimming); an empty setting gives no entries,
// which means no filtering.
std::vector<std::string> ParseAllowList(const std::string& allow_ips);

// Whether the peer ("ip:port") may call. Every entry is tried, in order, and writes its
// diagnostic to out: "Contains ip " for a network, otherwise "parse ip net error" and, when it
// is not a single address either, "ip list error". Only IPv4 peers can match.
bool isAllowIP(std::string_view peer, const std::vector<std::string>& allow, std::ostream& out);

// The listener. Serve() runs the accept loop on the caller's thread; each connection gets a
// thread that answers calls until the peer closes, stays silent too long or sends a malformed
// frame. Stop() may be called from any thread.
class ControlServer {
 public:
  // Connections beyond this many at once are closed unanswered. The console holds one per task
  // panel while it fills its task list, so this is well above any task count seen in practice.
  static constexpr size_t kMaxConnections = 1024;
  // A connection may sit idle this long between calls; a frame, once begun, must be complete
  // within kFrameTimeout, and an answer must be taken within kWriteTimeout.
  static constexpr auto kIdleTimeout = std::chrono::minutes(10);
  static constexpr auto kFrameTimeout = std::chrono::seconds(30);
  static constexpr auto kWriteTimeout = std::chrono::seconds(30);
  // Pause after an accept failure that passes (out of descriptors, aborted handshake).
  static constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

  // hooks: null until registration; out: where the allow list's texts go.
  ControlServer(const SingleServiceHooks* hooks, std::vector<std::string> allow, std::ostream& out);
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
  size_t OpenConnections() const;

 private:
  struct Listener;
  void Admit(std::unique_ptr<ctlchan::Conn> conn);
  void ServeConn(uint64_t id, const std::shared_ptr<ctlchan::Conn>& conn);

  const SingleServiceHooks* hooks_;
  std::vector<std::string> allow_;
  std::ostream& out_;
  std::unique_ptr<Listener> listener_;
  uint16_t port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable idle_;  // signalled when a connection thread ends
  bool stopping_ = false;
  uint64_t next_id_ = 0;
  std::map<uint64_t, std::shared_ptr<ctlchan::Conn>> open_;
};

// The engine's listener for the life of the process, with the registered service: lifts the
// process's soft descriptor limit to the hard one (each connection holds a descriptor), listens
// on the settings' ip:port and serves. A listener that cannot open ends the process with
// "Listentcp error:", an accept that fails for good with "Accept error:".
[[noreturn]] void ListenAndServe(const setting::Setting& s);

}  // namespace kelvarserv
