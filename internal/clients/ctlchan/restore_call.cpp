/*
 * Turns restore orders and restore states into JSON texts and back. Most absent fields fall back
 * to defaults on decoding, but a state needs a known phase name, and the presence of the password
 * key is itself information. Unlike a stream read in pieces, a state is a snapshot:
 * EncodeRestoreState measures everything but the output first, then fills the remaining room with
 * the output's tail.
 */
#include "internal/clients/ctlchan/restore_call.h"

#include <array>
#include <nlohmann/json.hpp>

#include "internal/clients/ctlchan/wire.h"

namespace ctlchan {
namespace {

using nlohmann::json;

// DecodeRestoreState tries the names of these phases only, so a phase missing here could be
// encoded but not read back.
constexpr std::array<RestoreState::Phase, 4> kPhases = {RestoreState::Phase::kRunning, RestoreState::Phase::kSucceeded,
                                                       RestoreState::Phase::kFailed, RestoreState::Phase::kCancelled};

template <typename Fill>
auto Decode(const std::string& text, const char* what, Fill fill) -> utils::Result<decltype(fill(json{}))> {
  const json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return utils::Status::Invalid(std::string(what) + " is not a JSON object");
  try {
    // Type errors from the library and the unknown-state error thrown below both end in the
    // handler after this call.
    return fill(j);
  } catch (const json::exception& e) {
    return utils::Status::Invalid(std::string(what) + " is malformed: " + e.what());
  }
}

}  // namespace

const char* RestorePhaseName(RestoreState::Phase phase) {
  switch (phase) {
    case RestoreState::Phase::kRunning: return "running";
    case RestoreState::Phase::kSucceeded: return "succeeded";
    case RestoreState::Phase::kFailed: return "failed";
    case RestoreState::Phase::kCancelled: return "cancelled";
  }
  return "running";
}

std::string EncodeRestoreOrder(const RestoreOrder& order) {
  json j = {{"from", order.from}, {"instance", order.instance_id}, {"database", order.database},
            {"replace", order.replace}};
  // The key is written only when a password was given, even an empty one. Writing it every time
  // would make "none given" and "given as empty" look the same to the decoder.
  if (order.password_given) j["password"] = order.password;
  return j.dump();
}

utils::Result<RestoreOrder> DecodeRestoreOrder(const std::string& text) {
  return Decode(text, "the restore order", [](const json& j) {
    RestoreOrder order;
    order.from = j.value("from", "");
    order.instance_id = j.value("instance", int64_t{0});
    order.database = j.value("database", "");
    order.replace = j.value("replace", false);
    if (j.contains("password")) {
      order.password_given = true;
      // Once the key is there it must hold a string; a null or a number makes the whole order
      // invalid.
      order.password = j.at("password").get<std::string>();
    }
    return order;
  });
}

std::string EncodeRestoreState(const RestoreState& state) {
  json j = {{"state", RestorePhaseName(state.state)},
            {"step", state.step},
            {"done", state.done},
            {"total", state.total},
            {"rate", state.rate},
            {"task", state.task_id},
            {"message", state.message},
            {"output", ""}};
  // The output keeps its end: as many of its last bytes as fit beside the rest, counted as JSON
  // encodes them (a control character takes six bytes, a quote or backslash two).
  const size_t rest = j.dump(-1, ' ', false, json::error_handler_t::replace).size();
  const std::string& output = state.output;
  // The 8 spare bytes cover the three-byte ellipsis put before a cut output. The min keeps the
  // unsigned subtraction from wrapping: when the rest alone fills the reply, the budget is 0 and a
  // non-empty output shrinks to the ellipsis.
  const size_t budget = kMaxTextBytes - std::min(kMaxTextBytes, rest + 8);
  size_t encoded = 0, keep = 0;
  // Walks backwards so that the newest bytes are the ones that use up the budget.
  for (auto it = output.rbegin(); it != output.rend(); ++it) {
    const auto c = static_cast<unsigned char>(*it);
    const size_t cost = c < 0x20 ? 6 : (c == '"' || c == '\\') ? 2 : 1;
    if (encoded + cost > budget) break;
    encoded += cost;
    ++keep;
  }
  if (keep == output.size()) {
    j["output"] = output;
  } else {
    // Counting bytes from the end may stop inside a character, so the cut moves forward past its
    // remaining bytes. If only the last two bytes of a three-byte character fit, both are dropped.
    size_t cut = output.size() - keep;
    while (cut < output.size() && (static_cast<unsigned char>(output[cut]) & 0xC0) == 0x80) ++cut;
    j["output"] = "…" + output.substr(cut);
  }
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

utils::Result<RestoreState> DecodeRestoreState(const std::string& text) {
  return Decode(text, "the restore state", [](const json& j) {
    RestoreState state;
    const std::string name = j.value("state", "");
    bool known = false;
    for (auto phase : kPhases) {
      if (name == RestorePhaseName(phase)) {
        state.state = phase;
        known = true;
      }
    }
    // An absent state reads as an empty name, matches no phase and is refused here too.
    if (!known) throw json::other_error::create(501, "unknown state \"" + name + "\"", nullptr);
    state.step = j.value("step", "");
    state.done = j.value("done", int64_t{0});
    // An absent total becomes -1, not known, rather than an empty step of 0 bytes.
    state.total = j.value("total", int64_t{-1});
    state.rate = j.value("rate", int64_t{0});
    state.task_id = j.value("task", int64_t{0});
    state.message = j.value("message", "");
    state.output = j.value("output", "");
    return state;
  });
}

}  // namespace ctlchan
