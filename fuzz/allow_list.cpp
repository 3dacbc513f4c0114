// The control listener's peer check: a peer address as the socket reports it ("ip:port",
// "[ipv6]:port") and the allow_ips setting. Input: peer, NUL, allow_ips.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fields.h"
#include "kelvarserv/rpcserver.h"

namespace {

bool Allowed(std::string_view peer, const std::vector<std::string>& allow) {
  std::ostringstream out;
  return kelvarserv::isAllowIP(peer, allow, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto f = fuzz::Fields(data, size, 2);
  const std::string& peer = f[0];
  const auto allow = kelvarserv::ParseAllowList(f[1]);
  const bool allowed = Allowed(peer, allow);
  // Entries are alternatives: the list lets a peer in exactly when one of its entries does.
  bool any = false;
  for (const auto& entry : allow) any = any || Allowed(peer, {entry});
  fuzz::Check(allowed == any, "the list decides otherwise than its entries", f[1]);

  // Every address is in exactly one of the two whole families, and a peer whose address is
  // listed, alone or as a full-length network of its family, is let in.
  const bool v4 = Allowed(peer, {"0.0.0.0/0"}), v6 = Allowed(peer, {"::/0"});
  fuzz::Check(!(v4 && v6), "an address in both families", peer);
  const std::string host = kelvarserv::PeerHost(peer);
  if (Allowed(peer, {host})) {
    fuzz::Check(v4 || v6, "a listed address in neither family", peer);
    if (host.find(':') == std::string::npos) {
      fuzz::Check(Allowed(peer, {host + "/32"}), "a listed address is not in its own network", host);
    } else if (v6) {
      fuzz::Check(Allowed(peer, {host + "/128"}), "a listed address is not in its own network", host);
    }
  }
  return 0;
}
