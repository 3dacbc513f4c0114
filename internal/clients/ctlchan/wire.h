// The control channel's wire format between the engine and its clients (console, kelvarctl):
// length-prefixed frames carrying one call or one reply each. Both sides use this code only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/utils/status.h"

namespace ctlchan {

// The one service the engine registers; a method is called as "<service>.<method>".
inline constexpr const char* kServiceName = "Ozbrel.test.SingleService";
inline constexpr const char* kTaskStore = "Ozbrel.test.SingleService.TaskStore";
inline constexpr const char* kDeTask = "Ozbrel.test.SingleService.DeTask";
inline constexpr const char* kGetServerCode = "Ozbrel.test.SingleService.GetServerCode";
inline constexpr const char* kGetTaskTimeInfo = "Ozbrel.test.SingleService.GetTaskTimeInfo";
inline constexpr const char* kRunNow = "Ozbrel.test.SingleService.RunNow";

// Whether the engine's user can create and write a storage folder: the call's text is the folder,
// the answer a text, empty when the folder can be used, else the reason.
inline constexpr const char* kCheckStorePath = "Ozbrel.test.SingleService.CheckStorePath";
// Ends the runs of a task under way (argument: the task id; answer: how many were cancelled).
inline constexpr const char* kCancelTask = "Ozbrel.test.SingleService.CancelTask";
// Restores a catalogued backup as a job of the engine (argument: the backup id; text: the
// order, restore_call.h; answer: the id of the run's log row).
inline constexpr const char* kStartRestore = "Ozbrel.test.SingleService.StartRestore";
// The state of a restore run of this engine process (argument: the run id; answer: a text).
inline constexpr const char* kRestoreState = "Ozbrel.test.SingleService.RestoreState";
// Cancels a restore run (argument: the run id; answer: 1).
inline constexpr const char* kCancelRestore = "Ozbrel.test.SingleService.CancelRestore";
// Runs maintenance over the places as a job of the engine, whose user owns the backups (argument:
// the task id, 0 for every backup task; text: the order, maintenance_call.h; answer: the run id).
inline constexpr const char* kStartMaintenance = "Ozbrel.test.SingleService.StartMaintenance";
// The new output of a maintenance run (argument: the run id; text: the offsets read; answer: a text).
inline constexpr const char* kMaintenanceState = "Ozbrel.test.SingleService.MaintenanceState";

// Frame: a 4-byte big-endian payload length, then the payload. A length of 0 or above
// kMaxPayloadBytes is malformed; the receiver closes the connection without reading further.
//
// Payload, all integers big-endian:
//   u8  wire version (kWireVersion)
//   u8  kind: 'C' call, 'R' reply
//   u64 sequence number (the client counts its calls; a reply repeats its call's number)
// then for a call:
//   u16 method name length, method name bytes, i64 argument
//   optionally a text argument: u32 length (at most kMaxTextBytes), UTF-8 bytes. A call without
//   one is encoded exactly as before the text existed, so engines that predate it still read
//   every call that does not need it; an empty text is sent as none.
// and for a reply:
//   u8  result type: 0 error, 1 integer, 2 text, 3 time
//   error or text: u32 length, UTF-8 bytes
//   integer:       i64
//   time:          i64 Unix seconds, i32 nanoseconds (0..999999999), i32 zone offset in seconds
//                  east of UTC
// Nothing may follow the last field. A reply's error is the text of the call's failure.
inline constexpr size_t kFrameHeaderBytes = 4;
inline constexpr uint32_t kMaxPayloadBytes = 64 * 1024;
inline constexpr uint8_t kWireVersion = 1;
// Longer error or result texts are cut (at a character boundary) so that a reply always fits.
inline constexpr size_t kMaxTextBytes = 32 * 1024;
inline constexpr size_t kMaxMethodBytes = 256;

// A point in time as the engine reports it, in the engine's zone at that moment.
struct TimeInfo {
  // The zero time, 0001-01-01 00:00:00 UTC, means "no time at all".
  static constexpr int64_t kZeroSeconds = -62135596800;
  // 9999-12-31 23:59:59 UTC and the widest zone offsets in use: the range a time may take.
  static constexpr int64_t kMaxSeconds = 253402300799;
  static constexpr int32_t kMaxZoneOffset = 18 * 3600;

  int64_t Seconds = kZeroSeconds;
  int32_t Nanos = 0;
  int32_t ZoneOffset = 0;

  static TimeInfo Zero() { return TimeInfo{}; }
  // The local zone's offset at that instant; the epoch (the record's "no next run") maps to Zero.
  static TimeInfo FromSystem(std::chrono::system_clock::time_point t);
  bool IsZero() const { return Seconds == kZeroSeconds && Nanos == 0; }
  // A sane offset, and within year 1 to 9999 in that zone; decoded replies are checked against it.
  bool InRange() const;
  // "YYYY-MM-DD HH:MM:SS" on a 24-hour clock in the carried zone; the zero time gives
  // "0001-01-01 00:00:00".
  std::string Text() const;
  bool operator==(const TimeInfo&) const = default;
};

struct Call {
  Call() = default;
  // Calls without a text are written {seq, method, arg} as ever.
  Call(uint64_t seq, std::string method, int64_t arg, std::string text = "")
      : Seq(seq), Method(std::move(method)), Arg(arg), Text(std::move(text)) {}

  uint64_t Seq = 0;
  std::string Method;
  int64_t Arg = 0;
  std::string Text;  // the optional text argument; empty when none was sent
};

struct Reply {
  enum class Type : uint8_t { kError = 0, kInt = 1, kText = 2, kTime = 3 };
  uint64_t Seq = 0;
  Type Kind = Type::kError;
  int64_t Int = 0;
  std::string Text;  // the error text or the text result
  TimeInfo Time;

  static Reply Error(uint64_t seq, std::string text);
  static Reply Integer(uint64_t seq, int64_t v);
  static Reply String(uint64_t seq, std::string text);
  static Reply Moment(uint64_t seq, TimeInfo t);
};

// Whole frames, header included.
std::string EncodeCall(const Call& c);
std::string EncodeReply(const Reply& r);

// The payload length announced by a frame header; an error when it is out of bounds.
utils::Result<uint32_t> PayloadLength(const unsigned char (&header)[kFrameHeaderBytes]);
utils::Result<Call> DecodeCall(std::string_view payload);
utils::Result<Reply> DecodeReply(std::string_view payload);

}  // namespace ctlchan
