// The HTML decoder and the JSON string escape that the Slack and webhook channels put the
// rendered text through. The escape must always give a valid JSON string that reads back as the
// text (with invalid UTF-8 replaced).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz/fields.h"
#include "internal/base/utils/utils.h"
#include "internal/connections/notify/template.h"

namespace {

bool ValidUtf8(const std::string& s) {
  try {
    nlohmann::json(s).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

void CheckJsonString(const std::string& text) {
  const std::string escaped = notify::EscapeJsonString(text);
  const auto parsed = nlohmann::json::parse("\"" + escaped + "\"", nullptr, false);
  fuzz::Check(parsed.is_string(), "escaped text is not a JSON string", escaped);
  if (ValidUtf8(text)) fuzz::Check(parsed.get<std::string>() == text, "escaped text reads back otherwise", escaped);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string decoded = notify::UnescapeHtml(text);
  // No reference is shorter than the UTF-8 of what it stands for.
  fuzz::Check(decoded.size() <= text.size(), "decoding grew the text", text);
  CheckJsonString(text);
  CheckJsonString(decoded);
  utils::EscapeJson(text);
  return 0;
}
