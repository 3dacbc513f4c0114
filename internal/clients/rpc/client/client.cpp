/*
 * Makes one remote call for a task run and turns the ways it can end into a Reply. Exec supplies
 * the process-wide pool, ExecWith takes a given stub source and catches what is thrown, and both
 * lead to RunOnNode, which gets a stub, starts an asynchronous call and polls a queue of its own
 * until the call is finished. A call that fails goes through MapStatus to a user-facing text,
 * while an error carried inside a successful response keeps the node's output beside it.
 */
#include "internal/clients/rpc/client/client.h"

#include <exception>
#include <memory>

#include "internal/base/logger/logger.h"
#include "internal/base/utils/format.h"
#include "internal/clients/rpc/grpcpool/grpcpool.h"

namespace rpc::client {
namespace {

// How quickly a cancelled run reaches a call that is still waiting for its node.
constexpr std::chrono::milliseconds kCancelPollInterval{50};

// The run's deadline is read on the context's clock and gRPC is given system time, so the time
// left is carried over, not the time point. With a 60 s timeout and 300 ms left on the run, the
// result is now + 300 ms. A run deadline already past gives a negative rest and so a deadline in
// the past, which ends the call as timed out.
std::chrono::system_clock::time_point CallDeadline(const utils::Context& ctx, int32_t timeout_seconds) {
  const auto now = std::chrono::system_clock::now();
  auto deadline = now + std::chrono::seconds(timeout_seconds);
  if (auto run_deadline = ctx.Deadline()) {
    const auto left = *run_deadline - utils::Context::Clock::now();
    deadline = std::min(deadline, now + std::chrono::duration_cast<std::chrono::system_clock::duration>(left));
  }
  return deadline;
}

const char* CodeName(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::OK: return "OK";
    case grpc::StatusCode::CANCELLED: return "Canceled";
    case grpc::StatusCode::UNKNOWN: return "Unknown";
    case grpc::StatusCode::INVALID_ARGUMENT: return "InvalidArgument";
    case grpc::StatusCode::DEADLINE_EXCEEDED: return "DeadlineExceeded";
    case grpc::StatusCode::NOT_FOUND: return "NotFound";
    case grpc::StatusCode::ALREADY_EXISTS: return "AlreadyExists";
    case grpc::StatusCode::PERMISSION_DENIED: return "PermissionDenied";
    case grpc::StatusCode::RESOURCE_EXHAUSTED: return "ResourceExhausted";
    case grpc::StatusCode::FAILED_PRECONDITION: return "FailedPrecondition";
    case grpc::StatusCode::ABORTED: return "Aborted";
    case grpc::StatusCode::OUT_OF_RANGE: return "OutOfRange";
    case grpc::StatusCode::UNIMPLEMENTED: return "Unimplemented";
    case grpc::StatusCode::INTERNAL: return "Internal";
    case grpc::StatusCode::UNAVAILABLE: return "Unavailable";
    case grpc::StatusCode::DATA_LOSS: return "DataLoss";
    case grpc::StatusCode::UNAUTHENTICATED: return "Unauthenticated";
    default: return "Unknown";
  }
}

// Expects a failed status. The three fixed texts drop gRPC's own message, so RunOnNode logs it
// first. Other codes keep it: NOT_FOUND with message "x" gives "rpc error: code = NotFound desc =
// x".
utils::Status MapStatus(const grpc::Status& s) {
  switch (s.error_code()) {
    case grpc::StatusCode::CANCELLED: return utils::Status::Error(kCanceledText);
    case grpc::StatusCode::DEADLINE_EXCEEDED: return utils::Status::Error(kTimeoutText);
    case grpc::StatusCode::UNAVAILABLE: return utils::Status::Error(kUnavailableText);
    default:
      return utils::Status::Error(utils::Sprintf("rpc error: code = %s desc = %s", CodeName(s.error_code()), s.error_message()));
  }
}

Reply RunOnNode(grpcpool::StubSource& pool, const utils::Context& ctx, const std::string& host, int port,
            const Request& req) {
  const std::string address = utils::Sprintf("%s:%d", host, port);
  // The call's deadline is computed after this returns, so time spent getting the stub is not
  // taken from the request's timeout.
  auto stub = pool.Get(address);
  if (!stub.ok()) return {"", stub.status()};

  // 0, -5 and 86401 become 86400, while 1 and 86400 stay. The same bounded value goes to the node
  // and into the call's deadline.
  const int32_t timeout = (req.timeout < 1 || req.timeout > kMaxTimeoutSeconds) ? kMaxTimeoutSeconds : req.timeout;
  rpc::TaskRequest request;
  request.set_command(req.command);
  request.set_timeout(timeout);
  request.set_id(req.id);
  grpc::ClientContext call;
  call.set_deadline(CallDeadline(ctx, timeout));

  logger::Debugf("rpc#%s#run log %d with timeout %d s", address, req.id, timeout);
  // Our own queue, polled here, so that a stopped run can cancel the call while it waits.
  grpc::CompletionQueue cq;
  rpc::TaskResponse response;
  grpc::Status status;
  auto reader = (*stub)->AsyncRun(&call, request, &cq);
  // gRPC writes response and status until this tag leaves the queue, so both must stay in place
  // until then. The address of call serves merely as the tag.
  reader->Finish(&response, &status, &call);
  void* tag = nullptr;
  bool ok = false;
  bool cancel_sent = false;
  while (cq.AsyncNext(&tag, &ok, std::chrono::system_clock::now() + kCancelPollInterval) ==
         grpc::CompletionQueue::TIMEOUT) {
    // A run deadline ends the call through the call's own deadline, which keeps the time-out text.
    if (!cancel_sent && ctx.Done() && !ctx.DeadlineExceeded()) {
      // This just asks for the end; the loop goes on until Finish reports. A call that completed
      // first therefore keeps its real result.
      call.TryCancel();
      cancel_sent = true;
    }
  }
  // A completion queue has to be shut down and drained before it is destroyed.
  cq.Shutdown();
  while (cq.Next(&tag, &ok)) {
  }

  if (!status.ok()) {
    logger::Debugf("rpc#%s#call failed: %s", address, status.error_message());
    return {"", MapStatus(status)};
  }
  if (!response.error().empty()) return {response.output(), utils::Status::Error(response.error())};
  return {response.output(), utils::Status::Ok()};
}

}  // namespace

Reply ExecWith(grpcpool::StubSource& pool, const utils::Context& ctx, const std::string& host, int port,
               const Request& req) {
  // A fault inside the call is the run's failure, never a silent success.
  try {
    return RunOnNode(pool, ctx, host, port, req);
  } catch (const std::exception& e) {
    logger::Error("panic#rpc/client:Exec#", e.what());
    return {"", utils::Status::Error(utils::Sprintf("remote call to %s:%d failed: %s", host, port, e.what()))};
  } catch (...) {
    logger::Error("panic#rpc/client:Exec#", "unknown exception");
    return {"", utils::Status::Error(utils::Sprintf("remote call to %s:%d failed: unknown exception", host, port))};
  }
}

Reply Exec(const utils::Context& ctx, const std::string& host, int port, const Request& req) {
  return ExecWith(grpcpool::Instance(), ctx, host, port, req);
}

}  // namespace rpc::client
