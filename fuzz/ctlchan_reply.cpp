// The clients' side of the control channel: a reply payload from the engine, which must encode
// back to the same reply, and its time as the console shows it.
#include <cstdint>
#include <string>

#include "fuzz/fields.h"
#include "internal/clients/ctlchan/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  auto reply = ctlchan::DecodeReply(payload);
  if (!reply.ok()) return 0;
  if (reply->Kind == ctlchan::Reply::Type::kTime) {
    fuzz::Check(reply->Time.InRange(), "decoded time out of range");
    fuzz::Check(reply->Time.Text().size() == 19, "time text not YYYY-MM-DD HH:MM:SS", reply->Time.Text());
  }
  const std::string frame = ctlchan::EncodeReply(*reply);
  fuzz::Check(std::string_view(frame).substr(ctlchan::kFrameHeaderBytes) == payload,
              "a decoded reply encodes to other bytes");
  return 0;
}
