/*
 * Turns maintenance orders, read offsets and run states into JSON texts and back, with names in
 * place of enum values. A reader polls: it sends two offsets, EncodeMaintenanceState answers with
 * the slice of each stream that starts there, and the decoded out_next and err_next are the
 * offsets for the next request. No position is kept here between calls, so the same offsets can be
 * asked for again. The decoders share one helper that turns bad JSON, wrong types and unknown
 * names into an Invalid status.
 */
#include "internal/clients/ctlchan/maintenance_call.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "internal/clients/ctlchan/wire.h"

namespace ctlchan {
namespace {

using nlohmann::json;

// DecodeMaintenanceOrder looks names up through this list, so a kind left out of it would still
// encode but be refused when read back.
constexpr std::array<MaintenanceKind, 3> kKinds = {MaintenanceKind::kPlanRetention, MaintenanceKind::kApplyRetention,
                                                   MaintenanceKind::kScanCatalogue};
// Serves both directions; a phase without an entry here would be encoded as "running".
constexpr std::array<std::pair<MaintenanceState::Phase, const char*>, 3> kPhases = {
    {{MaintenanceState::Phase::kRunning, "running"},
     {MaintenanceState::Phase::kSucceeded, "succeeded"},
     {MaintenanceState::Phase::kFailed, "failed"}}};

// The parser is told not to throw: bad text gives a discarded value, which fails the same object
// check as an array does. The return type follows from what fill returns.
template <typename Fill>
auto Decode(const std::string& text, const char* what, Fill fill) -> utils::Result<decltype(fill(json{}))> {
  const json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return utils::Status::Invalid(std::string(what) + " is not a JSON object");
  try {
    return fill(j);
  } catch (const json::exception& e) {
    return utils::Status::Invalid(std::string(what) + " is malformed: " + e.what());
  }
}

// How many bytes of `s` from `from` fit in `budget` bytes once JSON-encoded (a control character
// takes six, a quote or backslash two), ending before a character's continuation byte.
size_t FittingBytes(const std::string& s, size_t from, size_t budget) {
  // With a budget of 3, the text a"b gives 2 bytes (1 + 2). A lone three-byte character under a
  // budget of 2 gives 0, because the end steps back to the character's first byte.
  size_t encoded = 0, end = from;
  while (end < s.size()) {
    const auto c = static_cast<unsigned char>(s[end]);
    const size_t cost = c < 0x20 ? 6 : (c == '"' || c == '\\') ? 2 : 1;
    if (encoded + cost > budget) break;
    encoded += cost;
    ++end;
  }
  while (end > from && end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return end - from;
}

}  // namespace

const char* MaintenanceKindName(MaintenanceKind kind) {
  switch (kind) {
    case MaintenanceKind::kPlanRetention: return "retention-plan";
    case MaintenanceKind::kApplyRetention: return "retention-apply";
    case MaintenanceKind::kScanCatalogue: return "catalogue-scan";
  }
  return "retention-plan";
}

std::string EncodeMaintenanceOrder(const MaintenanceOrder& order) {
  return json{{"kind", MaintenanceKindName(order.kind)}}.dump();
}

utils::Result<MaintenanceOrder> DecodeMaintenanceOrder(const std::string& text) {
  return Decode(text, "the maintenance order", [](const json& j) {
    MaintenanceOrder order;
    const std::string name = j.at("kind").get<std::string>();
    const auto kind = std::find_if(kKinds.begin(), kKinds.end(), [&](auto k) { return name == MaintenanceKindName(k); });
    // Decode catches this as a json::exception, so an unknown name is reported like any other
    // malformed field.
    if (kind == kKinds.end()) throw json::other_error::create(501, "unknown kind \"" + name + "\"", nullptr);
    order.kind = *kind;
    return order;
  });
}

std::string EncodeMaintenanceRead(const MaintenanceRead& read) {
  return json{{"out", read.out_from}, {"err", read.err_from}}.dump();
}

utils::Result<MaintenanceRead> DecodeMaintenanceRead(const std::string& text) {
  return Decode(text, "the maintenance read", [](const json& j) {
    // An absent offset means the start of the stream; one given as a string is refused.
    return MaintenanceRead{j.value("out", size_t{0}), j.value("err", size_t{0})};
  });
}

std::string EncodeMaintenanceState(const MaintenanceStreams& streams, const MaintenanceRead& read) {
  const char* phase = "running";
  for (const auto& [p, name] : kPhases)
    if (p == streams.state) phase = name;
  json j = {{"state", phase}, {"message", streams.message}, {"out", ""}, {"err", ""},
            {"out_next", 0},  {"err_next", 0},               {"more", false}};
  // The rest of the reply, with room for the offsets' digits; the streams share what is left.
  const size_t rest = j.dump(-1, ' ', false, json::error_handler_t::replace).size() + 48;
  // The min keeps the unsigned subtraction from wrapping when the message alone fills the reply;
  // the budget is then 0. For a running state without a message the rest is 89 + 48 = 137 bytes,
  // so each stream gets (32768 - 137) / 2 = 16315.
  const size_t budget = (kMaxTextBytes - std::min(kMaxTextBytes, rest)) / 2;
  bool more = false;
  const auto take = [&](const std::string* s, size_t from, const char* text_key, const char* next_key) {
    const std::string empty;
    const std::string& all = s ? *s : empty;
    // substr would throw on an offset past the end, so it is pulled back: 99 on a four-byte stream
    // gives no text and 4 as the next offset.
    from = std::min(from, all.size());
    const size_t n = FittingBytes(all, from, budget);
    j[text_key] = all.substr(from, n);
    j[next_key] = from + n;
    more = more || from + n < all.size();
  };
  take(streams.out, read.out_from, "out", "out_next");
  take(streams.err, read.err_from, "err", "err_next");
  j["more"] = more;
  // Bytes that are not valid UTF-8 become replacement characters here; the default mode would
  // throw on them.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

utils::Result<MaintenanceState> DecodeMaintenanceState(const std::string& text) {
  return Decode(text, "the maintenance state", [](const json& j) {
    MaintenanceState state;
    const std::string name = j.at("state").get<std::string>();
    const auto phase = std::find_if(kPhases.begin(), kPhases.end(), [&](const auto& p) { return name == p.second; });
    if (phase == kPhases.end()) throw json::other_error::create(501, "unknown state \"" + name + "\"", nullptr);
    state.state = phase->first;
    state.out = j.value("out", "");
    state.err = j.value("err", "");
    state.out_next = j.value("out_next", size_t{0});
    state.err_next = j.value("err_next", size_t{0});
    state.more = j.value("more", false);
    state.message = j.value("message", "");
    return state;
  });
}

}  // namespace ctlchan
