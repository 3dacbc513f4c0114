// The engine's side of the control channel: a frame as it arrives (header, then payload), the
// call it carries, the dispatcher's answer through the registered methods, and that answer on
// the wire, which must read back as what was sent.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "fuzz/fields.h"
#include "internal/clients/ctlchan/wire.h"
#include "kelvarserv/rpcserver.h"

namespace {

// Hooks whose answers vary with the argument: successes, refusals and a throwing hook.
kelvarserv::SingleServiceHooks Hooks() {
  kelvarserv::SingleServiceHooks h;
  h.TaskStore = [](int64_t id) {
    if (id % 5 == 0) throw std::runtime_error("store unreachable");
  };
  h.DeTask = [](int64_t) {};
  h.RunNow = [](int64_t id) -> utils::Result<int64_t> {
    if (id % 3 == 0) return utils::Status::Refused("task is running");
    return int64_t{1};
  };
  h.NextRunTime = [](int64_t id) -> utils::Result<std::chrono::system_clock::time_point> {
    if (id % 7 == 0) return utils::Status::Error("no such task");
    // Any time the engine's clock holds: 1970 to 2255.
    return std::chrono::system_clock::time_point{std::chrono::seconds((id < 0 ? -(id + 1) : id) % 9000000000)};
  };
  return h;
}

ctlchan::Reply ReadBack(const std::string& frame) {
  unsigned char header[ctlchan::kFrameHeaderBytes];
  fuzz::Check(frame.size() >= sizeof header, "reply frame shorter than its header");
  std::memcpy(header, frame.data(), sizeof header);
  auto len = ctlchan::PayloadLength(header);
  fuzz::Check(len.ok() && *len == frame.size() - sizeof header, "reply frame length", frame);
  auto reply = ctlchan::DecodeReply(std::string_view(frame).substr(sizeof header));
  fuzz::Check(reply.ok(), "an encoded reply does not decode", reply.ok() ? "" : reply.message());
  return *reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const kelvarserv::SingleServiceHooks hooks = Hooks();
  unsigned char header[ctlchan::kFrameHeaderBytes];
  if (size < sizeof header) return 0;
  std::memcpy(header, data, sizeof header);
  auto len = ctlchan::PayloadLength(header);
  if (!len.ok()) return 0;
  // The connection reads exactly the announced length; a shorter input is a peer that stalls.
  if (size - sizeof header < *len) return 0;
  const std::string_view payload(reinterpret_cast<const char*>(data) + sizeof header, *len);
  auto call = ctlchan::DecodeCall(payload);
  if (!call.ok()) return 0;

  const std::string again = ctlchan::EncodeCall(*call);
  auto decoded = ctlchan::DecodeCall(std::string_view(again).substr(sizeof header));
  fuzz::Check(decoded.ok() && decoded->Seq == call->Seq && decoded->Method == call->Method && decoded->Arg == call->Arg,
              "a call does not survive encoding", call->Method);

  const ctlchan::Reply reply = kelvarserv::Dispatch(&hooks, *call);
  fuzz::Check(reply.Seq == call->Seq, "reply to another call");
  const ctlchan::Reply back = ReadBack(ctlchan::EncodeReply(reply));
  fuzz::Check(back.Seq == reply.Seq && back.Kind == reply.Kind, "reply kind changed on the wire");
  if (reply.Kind == ctlchan::Reply::Type::kInt) fuzz::Check(back.Int == reply.Int, "integer changed on the wire");
  if (reply.Kind == ctlchan::Reply::Type::kTime) fuzz::Check(back.Time == reply.Time, "time changed on the wire");
  if (reply.Kind == ctlchan::Reply::Type::kText || reply.Kind == ctlchan::Reply::Type::kError)
    fuzz::Check(reply.Text.starts_with(back.Text), "text changed on the wire", back.Text);
  kelvarserv::Dispatch(nullptr, *call);
  return 0;
}
