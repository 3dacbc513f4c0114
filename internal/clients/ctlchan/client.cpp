/*
 * Turns each public method into one request frame and one reply frame over a single connection.
 * The methods pick the remote name and the reply type they need, and Call does the numbering,
 * sending, reading and checking. One mutex guards the connection pointer and the sequence counter,
 * so a single request is outstanding at a time. An error sent by the engine leaves the connection
 * in use, while a failed or mismatched exchange resets the pointer and later calls get kShutdown.
 */
#include "internal/clients/ctlchan/client.h"

#include "internal/base/utils/format.h"

namespace ctlchan {
namespace {

// The words carry their article so that they fit the "answer is %s, expected %s" message in Call.
const char* TypeName(Reply::Type t) {
  switch (t) {
    case Reply::Type::kError: return "an error";
    case Reply::Type::kInt: return "an integer";
    case Reply::Type::kText: return "a text";
    case Reply::Type::kTime: return "a time";
  }
  return "unknown";
}

}  // namespace

HelloSingleClient::HelloSingleClient(std::unique_ptr<Conn> conn, Duration call_timeout)
    : conn_(std::move(conn)), call_timeout_(call_timeout) {}

utils::Result<Reply> HelloSingleClient::Call(const char* method, int64_t arg, Reply::Type want,
                                             const std::string& text) {
  // Held from the numbering of the request to the check of its reply; if it were released in
  // between, two callers could read each other's answers. Close takes the same lock and so waits
  // for a call in progress.
  std::lock_guard lock(mu_);
  if (!conn_) return utils::Status::Error(kShutdown);
  const uint64_t seq = ++seq_;
  // Any failure below leaves the stream in an unknown state: the connection is dropped.
  auto fail = [&](const std::string& why) {
    conn_.reset();
    return utils::Status::Error(utils::Sprintf("%s: %s", method, why));
  };
  const auto deadline = std::chrono::steady_clock::now() + call_timeout_;
  if (auto st = conn_->WriteFrame(EncodeCall({seq, method, arg, text}), call_timeout_); !st.ok()) return fail(st.message());
  // A write that used up the whole limit would make the difference negative. Clamped to zero, the
  // body read can still take bytes that have already arrived.
  auto payload = conn_->ReadFrame(call_timeout_, std::max(Duration::zero(), deadline - std::chrono::steady_clock::now()));
  if (!payload.ok()) return fail(payload.message());
  auto reply = DecodeReply(*payload);
  if (!reply.ok()) return fail(reply.message());
  // Checked before the error type, so that an error numbered for another request is not reported
  // as this one's.
  if (reply->Seq != seq) return fail(utils::Sprintf("reply to call %d, expected %d", reply->Seq, seq));
  // The exchange itself was complete, so this returns without fail and the connection stays open
  // for the next call.
  if (reply->Kind == Reply::Type::kError) return utils::Status::Error(reply->Text);
  if (reply->Kind != want) return fail(utils::Sprintf("answer is %s, expected %s", TypeName(reply->Kind), TypeName(want)));
  return std::move(reply).value();
}

utils::Result<int64_t> HelloSingleClient::TaskStore(int64_t task_id) {
  auto r = Call(kTaskStore, task_id, Reply::Type::kInt);
  if (!r.ok()) return r.status();
  return r->Int;
}

utils::Result<int64_t> HelloSingleClient::DeTask(int64_t task_id) {
  auto r = Call(kDeTask, task_id, Reply::Type::kInt);
  if (!r.ok()) return r.status();
  return r->Int;
}

utils::Result<int64_t> HelloSingleClient::RunNow(int64_t task_id) {
  auto r = Call(kRunNow, task_id, Reply::Type::kInt);
  if (!r.ok()) return r.status();
  return r->Int;
}

utils::Result<std::string> HelloSingleClient::CheckStorePath(const std::string& folder) {
  // The folder travels in the text field and the number is unused, hence 0. An empty text is a
  // valid answer here, not a failure.
  auto r = Call(kCheckStorePath, 0, Reply::Type::kText, folder);
  if (!r.ok()) return r.status();
  return std::move(r->Text);
}

utils::Result<int64_t> HelloSingleClient::CancelTask(int64_t task_id) {
  auto r = Call(kCancelTask, task_id, Reply::Type::kInt);
  if (!r.ok()) return r.status();
  return r->Int;
}

utils::Result<std::string> HelloSingleClient::GetServerCode(int64_t arg) {
  auto r = Call(kGetServerCode, arg, Reply::Type::kText);
  if (!r.ok()) return r.status();
  return std::move(r->Text);
}

utils::Result<TimeInfo> HelloSingleClient::GetTaskTimeInfo(int64_t task_id) {
  auto r = Call(kGetTaskTimeInfo, task_id, Reply::Type::kTime);
  if (!r.ok()) return r.status();
  return r->Time;
}

utils::Result<int64_t> HelloSingleClient::StartRestore(int64_t backup_id, const RestoreOrder& order) {
  auto r = Call(kStartRestore, backup_id, Reply::Type::kInt, EncodeRestoreOrder(order));
  if (!r.ok()) return r.status();
  return r->Int;
}

utils::Result<RestoreState> HelloSingleClient::GetRestoreState(int64_t run_id) {
  auto r = Call(kRestoreState, run_id, Reply::Type::kText);
  if (!r.ok()) return r.status();
  // Decoding runs after Call has released the lock, so its outcome has no effect on the
  // connection.
  return DecodeRestoreState(r->Text);
}

utils::Status HelloSingleClient::CancelRestore(int64_t run_id) {
  return Call(kCancelRestore, run_id, Reply::Type::kInt).status();
}

utils::Result<int64_t> HelloSingleClient::StartMaintenance(int64_t task_id, const MaintenanceOrder& order) {
  auto r = Call(kStartMaintenance, task_id, Reply::Type::kInt, EncodeMaintenanceOrder(order));
  if (!r.ok()) return r.status();
  return r->Int;
}

utils::Result<MaintenanceState> HelloSingleClient::GetMaintenanceState(int64_t run_id, const MaintenanceRead& read) {
  auto r = Call(kMaintenanceState, run_id, Reply::Type::kText, EncodeMaintenanceRead(read));
  if (!r.ok()) return r.status();
  return DecodeMaintenanceState(r->Text);
}

void HelloSingleClient::Close() {
  std::lock_guard lock(mu_);
  // A second Close finds a null pointer and does nothing.
  conn_.reset();
}

utils::Result<std::unique_ptr<HelloSingleClient>> DialSingleService(const std::string& address,
                                                                    Duration dial_timeout) {
  auto conn = Conn::Dial(address, dial_timeout);
  if (!conn.ok()) return conn.status();
  return std::make_unique<HelloSingleClient>(std::move(conn).value());
}

}  // namespace ctlchan
