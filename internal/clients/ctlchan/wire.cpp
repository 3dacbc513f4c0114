/*
 * Builds and parses the channel's binary frames. An encoder writes head and fields through Writer,
 * which adds the length last; the receiving side passes the four header bytes to PayloadLength,
 * then the payload without them to DecodeCall or DecodeReply. The decoders read through Reader in
 * the order the encoders wrote, so a change to one side's field order needs the same change on the
 * other. Encoders clip texts that are too long, while decoders refuse them. TimeInfo's conversion,
 * formatting and range check are here as well.
 */
#include "internal/clients/ctlchan/wire.h"

#include <cstdio>
#include <ctime>

#include "internal/base/utils/format.h"

namespace ctlchan {
namespace {

constexpr char kCallKind = 'C';
constexpr char kReplyKind = 'R';

class Writer {
 public:
  // Reserves the header's bytes up front, so that the length can be written in place once it is
  // known.
  Writer() { out_.resize(kFrameHeaderBytes); }
  void U8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U16(uint16_t v) { Big(v, 2); }
  void U32(uint32_t v) { Big(v, 4); }
  void U64(uint64_t v) { Big(v, 8); }
  void Bytes(std::string_view s) { out_.append(s); }
  // Fills in the header now that the payload is complete.
  std::string Frame() && {
    const uint64_t n = out_.size() - kFrameHeaderBytes;
    // Highest byte first: a payload of 258 bytes gives 0, 0, 1, 2.
    for (size_t i = 0; i < kFrameHeaderBytes; ++i) out_[i] = static_cast<char>(n >> (8 * (kFrameHeaderBytes - 1 - i)));
    // Gives the buffer away, so the writer is spent; the && on Frame makes callers say so with
    // std::move.
    return std::move(out_);
  }

 private:
  // Most significant byte first, whatever the machine's own order: U16(300) appends 1 and 44.
  void Big(uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out_.push_back(static_cast<char>(v >> (8 * i)));
  }
  std::string out_;
};

// Reads fields off a payload; the first shortfall is remembered and every later read fails too.
class Reader {
 public:
  // Keeps a view, not a copy, so the payload must outlive the reader.
  explicit Reader(std::string_view in) : in_(in) {}
  bool U8(uint8_t* v) { return Big(v, 1); }
  bool U16(uint16_t* v) { return Big(v, 2); }
  bool U32(uint32_t* v) { return Big(v, 4); }
  bool U64(uint64_t* v) { return Big(v, 8); }
  bool Bytes(size_t n, std::string* out) {
    if (in_.size() < n) return false;
    out->assign(in_.substr(0, n));
    in_.remove_prefix(n);
    return true;
  }
  bool AtEnd() const { return in_.empty(); }

 private:
  // A shortfall consumes nothing and leaves *v as it was. Callers chain the reads with || and give
  // up at the first false.
  template <class T>
  bool Big(T* v, size_t bytes) {
    if (in_.size() < bytes) return false;
    uint64_t x = 0;
    // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and
    // overwrite the higher bits already read.
    for (size_t i = 0; i < bytes; ++i) x = (x << 8) | static_cast<unsigned char>(in_[i]);
    in_.remove_prefix(bytes);
    *v = static_cast<T>(x);
    return true;
  }
  std::string_view in_;
};

// Cuts at most max bytes without splitting a UTF-8 sequence.
std::string_view Clip(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  // s is longer than max here, so s[n] exists. It is the first byte cut off; while that is a
  // continuation byte, the cut moves back. "aé" is three bytes, and with a max of 2 it is cut to
  // "a".
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

void Head(Writer* w, char kind, uint64_t seq) {
  w->U8(kWireVersion);
  w->U8(static_cast<uint8_t>(kind));
  w->U64(seq);
}

utils::Status ReadHead(Reader* r, char want, uint64_t* seq) {
  uint8_t version = 0, kind = 0;
  if (!r->U8(&version) || !r->U8(&kind) || !r->U64(seq)) return utils::Status::Error("truncated frame head");
  // The version is compared before the kind, so a peer of another version is reported as such.
  if (version != kWireVersion)
    return utils::Status::Error(utils::Sprintf("wire version %d, expected %d", version, kWireVersion));
  if (kind != static_cast<uint8_t>(want))
    return utils::Status::Error(utils::Sprintf("frame kind %d, expected %d", kind, static_cast<int>(want)));
  return utils::Status::Ok();
}

utils::Status Malformed(const char* what) { return utils::Status::Error(std::string("malformed ") + what); }

}  // namespace

TimeInfo TimeInfo::FromSystem(std::chrono::system_clock::time_point t) {
  if (t == std::chrono::system_clock::time_point{}) return Zero();
  // Rounding down keeps the nanoseconds from going negative before 1970: a quarter second before
  // the epoch becomes -1 s and 750000000 ns.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  const std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
  std::tm tm{};
  // Asked for this very instant, because the zone's offset can change over the year with daylight
  // saving.
  localtime_r(&tt, &tm);
  TimeInfo out;
  out.Seconds = secs.time_since_epoch().count();
  out.Nanos = static_cast<int32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count());
  out.ZoneOffset = static_cast<int32_t>(tm.tm_gmtoff);
  return out;
}

std::string TimeInfo::Text() const {
  using namespace std::chrono;
  // Checked first, so that the addition below cannot overflow and the year fits in four digits.
  if (!InRange()) return utils::Sprintf("time out of range (%d s)", Seconds);
  // Adding the offset and then formatting as if in UTC gives the wall clock of the carried zone: 0
  // s with an offset of 7200 shows 1970-01-01 02:00:00.
  const sys_seconds local{seconds(Seconds + ZoneOffset)};
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{local - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

// The offset is moved to the side of the limits, since adding it to an unchecked Seconds could
// overflow. The zero time passes with offset 0 but not with -3600, where its local time would fall
// before year 1.
bool TimeInfo::InRange() const {
  // The date is shown in the carried zone, so it is the local time that must fall in years 1 to
  // 9999: the last second of 9999 in UTC is already year 10000 east of it.
  return ZoneOffset >= -kMaxZoneOffset && ZoneOffset <= kMaxZoneOffset && Seconds >= kZeroSeconds - ZoneOffset &&
         Seconds <= kMaxSeconds - ZoneOffset && Nanos >= 0 && Nanos <= 999'999'999;
}

Reply Reply::Error(uint64_t seq, std::string text) {
  Reply r;
  r.Seq = seq;
  r.Kind = Type::kError;
  r.Text = std::move(text);
  return r;
}

Reply Reply::Integer(uint64_t seq, int64_t v) {
  Reply r;
  r.Seq = seq;
  r.Kind = Type::kInt;
  r.Int = v;
  return r;
}

Reply Reply::String(uint64_t seq, std::string text) {
  // Error sets the same two fields, so only the kind has to be changed afterwards.
  Reply r = Error(seq, std::move(text));
  r.Kind = Type::kText;
  return r;
}

Reply Reply::Moment(uint64_t seq, TimeInfo t) {
  Reply r;
  r.Seq = seq;
  r.Kind = Type::kTime;
  r.Time = t;
  return r;
}

std::string EncodeCall(const Call& c) {
  Writer w;
  Head(&w, kCallKind, c.Seq);
  // At most 256 bytes are left, so the size fits the u16. The largest call payload is 10 + 2 + 256
  // + 8 + 4 + 32768 = 33048 bytes, well under kMaxPayloadBytes.
  const std::string_view method = Clip(c.Method, kMaxMethodBytes);
  w.U16(static_cast<uint16_t>(method.size()));
  w.Bytes(method);
  // A negative argument travels as its two's complement bits, and DecodeCall's cast back restores
  // the sign.
  w.U64(static_cast<uint64_t>(c.Arg));
  // Not even a zero length is written for an empty text: DecodeCall takes a payload that ends
  // after the argument as a call without one.
  if (!c.Text.empty()) {
    const std::string_view text = Clip(c.Text, kMaxTextBytes);
    w.U32(static_cast<uint32_t>(text.size()));
    w.Bytes(text);
  }
  return std::move(w).Frame();
}

std::string EncodeReply(const Reply& r) {
  Writer w;
  Head(&w, kReplyKind, r.Seq);
  w.U8(static_cast<uint8_t>(r.Kind));
  switch (r.Kind) {
    case Reply::Type::kError:
    case Reply::Type::kText: {
      const std::string_view text = Clip(r.Text, kMaxTextBytes);
      w.U32(static_cast<uint32_t>(text.size()));
      w.Bytes(text);
      break;
    }
    case Reply::Type::kInt:
      w.U64(static_cast<uint64_t>(r.Int));
      break;
    case Reply::Type::kTime:
      w.U64(static_cast<uint64_t>(r.Time.Seconds));
      w.U32(static_cast<uint32_t>(r.Time.Nanos));
      w.U32(static_cast<uint32_t>(r.Time.ZoneOffset));
      break;
  }
  return std::move(w).Frame();
}

utils::Result<uint32_t> PayloadLength(const unsigned char (&header)[kFrameHeaderBytes]) {
  uint32_t n = 0;
  // Four bytes fill the uint32_t exactly. 0, 1, 0, 0 gives 65536, the largest length accepted.
  for (unsigned char b : header) n = (n << 8) | b;
  if (n == 0) return utils::Status::Error("empty frame");
  if (n > kMaxPayloadBytes)
    return utils::Status::Error(utils::Sprintf("frame of %d bytes exceeds the limit of %d", n, kMaxPayloadBytes));
  return n;
}

utils::Result<Call> DecodeCall(std::string_view payload) {
  Reader r(payload);
  Call c;
  MORVIK_RETURN_IF_ERROR(ReadHead(&r, kCallKind, &c.Seq));
  uint16_t len = 0;
  uint64_t arg = 0;
  // The reads follow the wire order, and the length is checked before it is used to take the
  // method's bytes.
  if (!r.U16(&len) || len == 0 || len > kMaxMethodBytes || !r.Bytes(len, &c.Method) || !r.U64(&arg))
    return Malformed("call");
  c.Arg = static_cast<int64_t>(arg);
  // Ending here is valid; anything further must be one complete text.
  if (r.AtEnd()) return c;
  uint32_t text_len = 0;
  if (!r.U32(&text_len) || text_len > kMaxTextBytes || !r.Bytes(text_len, &c.Text)) return Malformed("call text");
  if (!r.AtEnd()) return Malformed("call: bytes after the text");
  return c;
}

utils::Result<Reply> DecodeReply(std::string_view payload) {
  Reader r(payload);
  Reply out;
  MORVIK_RETURN_IF_ERROR(ReadHead(&r, kReplyKind, &out.Seq));
  uint8_t type = 0;
  if (!r.U8(&type)) return Malformed("reply");
  // The enum's underlying type is uint8_t, so it can hold any byte read; unknown values reach the
  // default case and are refused.
  out.Kind = static_cast<Reply::Type>(type);
  switch (out.Kind) {
    case Reply::Type::kError:
    case Reply::Type::kText: {
      uint32_t len = 0;
      if (!r.U32(&len) || len > kMaxTextBytes || !r.Bytes(len, &out.Text)) return Malformed("reply text");
      break;
    }
    case Reply::Type::kInt: {
      uint64_t v = 0;
      if (!r.U64(&v)) return Malformed("reply integer");
      out.Int = static_cast<int64_t>(v);
      break;
    }
    case Reply::Type::kTime: {
      uint64_t secs = 0;
      uint32_t nanos = 0, offset = 0;
      if (!r.U64(&secs) || !r.U32(&nanos) || !r.U32(&offset)) return Malformed("reply time");
      // The casts restore negative values: the offset bits 0xFFFFF1F0 become -3600. The range
      // check has to come after them, as it compares signed numbers.
      out.Time = TimeInfo{static_cast<int64_t>(secs), static_cast<int32_t>(nanos), static_cast<int32_t>(offset)};
      if (!out.Time.InRange()) return Malformed("reply time: out of range");
      break;
    }
    default:
      return utils::Status::Error(utils::Sprintf("unknown reply type %d", type));
  }
  if (!r.AtEnd()) return Malformed("reply: bytes after the result");
  return out;
}

}  // namespace ctlchan
