/*
 * Fills notification templates and converts text between plain, HTML and JSON form.
 * parseNotifyTemplate lets Parse split the whole template into literal text and field references,
 * then joins the pieces, fetching values through Value and Field and escaping them for HTML.
 * Literal text passes through as written. UnescapeHtml reverses the escaping for targets that are
 * not HTML, and since it works on the finished text it also decodes entities the template itself
 * contains.
 */
#include "internal/modules/notify/template.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/modules/utils/format.h"
#include "internal/modules/utils/utils.h"

namespace notify {
namespace {

constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";

// Works byte by byte, which is sound for UTF-8 because bytes of multi-byte characters never equal
// an ASCII character. UnescapeHtml can restore all of these except the zero byte, whose
// replacement is final.
std::string EscapeHtml(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '+': out += "&#43;"; break;
      case '\0': out += "\xEF\xBF\xBD"; break;  // U+FFFD
      default: out += c;
    }
  }
  return out;
}

// One piece of a parsed template: literal text, or a field reference (".Name").
struct Piece {
  std::string text;
  bool is_field = false;
  int line = 1;
};

bool IsIdentifier(std::string_view s) {
  // The cast matters: bytes of non-ASCII text can be negative as char, and passing such a value to
  // isalpha is undefined.
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Parsing happens before anything is written, as with a real template engine: a template with a
// broken action produces no partial output.
utils::Result<std::vector<Piece>> Parse(const std::string& tpl) {
  // "Hi {{.Status}}!" gives three pieces: the text "Hi ", the field Status and the text "!".
  std::vector<Piece> pieces;
  size_t pos = 0;
  int line = 1;
  while (pos < tpl.size()) {
    const size_t open = tpl.find(kOpen, pos);
    const std::string literal = tpl.substr(pos, open == std::string::npos ? std::string::npos : open - pos);
    if (!literal.empty()) pieces.push_back({literal, false, line});
    line += static_cast<int>(std::count(literal.begin(), literal.end(), '\n'));
    if (open == std::string::npos) break;
    const size_t close = tpl.find(kClose, open + kOpen.size());
    if (close == std::string::npos) return utils::Status::Error(utils::Sprintf("template: notify:%d: unclosed action", line));
    const std::string inner = tpl.substr(open + kOpen.size(), close - open - kOpen.size());
    const std::string_view action = utils::TrimSpace(inner);
    if (action.empty()) return utils::Status::Error(utils::Sprintf("template: notify:%d: missing value for command", line));
    // This checks the form alone. {{.A.B}} is refused because of the second dot, while a
    // well-formed but unknown name passes and is dealt with during rendering.
    if (action[0] != '.' || !IsIdentifier(action.substr(1)))
      return utils::Status::Error(
          utils::Sprintf("template: notify:%d: unsupported action {{%s}}; only {{.Field}} is allowed", line, action));
    pieces.push_back({std::string(action.substr(1)), true, line});
    line += static_cast<int>(std::count(inner.begin(), inner.end(), '\n'));
    pos = close + kClose.size();
  }
  return pieces;
}

// Maps the names used in templates to message keys. An unknown name gives nullopt, whereas a known
// name whose key is absent gives empty text; the caller treats the two differently.
std::optional<std::string> Value(const std::string& field, const Message& msg) {
  if (field == "TaskId") return Field(msg, "task_id");
  if (field == "TaskName") return Field(msg, "name");
  if (field == "Status") return Field(msg, "status");
  if (field == "Result") return Field(msg, "output");
  return std::nullopt;
}

// Expects a code point up to 0x10FFFF, which NumericReference ensures. U+20AC takes the three-byte
// branch: 0xE0|0x2, 0x80|0x02 and 0x80|0x2C give E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The code point of a numeric reference body ("#34", "#x2B"), if valid.
std::optional<uint32_t> NumericReference(std::string_view body) {
  if (body.size() < 2 || body[0] != '#') return std::nullopt;
  const bool hex = body[1] == 'x' || body[1] == 'X';
  const std::string_view digits = body.substr(hex ? 2 : 1);
  // Eight digits are the most that cannot overflow: eight hex digits just fill 32 bits. "#x"
  // without digits is no reference and stays as text.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  uint32_t cp = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
  }
  // Zero, surrogates and values past the Unicode range have no valid UTF-8 form here and become
  // the replacement character.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

}  // namespace

// A missing key reads as empty text and an integer as decimal digits, so callers need not test for
// either.
std::string Field(const Message& msg, const std::string& key) {
  const auto it = msg.find(key);
  if (it == msg.end()) return "";
  if (const auto* i = std::get_if<int64_t>(&it->second)) return std::to_string(*i);
  return std::get<std::string>(it->second);
}

std::string EscapeJsonString(const std::string& text) {
  const std::string quoted = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Drops the surrounding quotes; even empty text is dumped as two quotes, so the length cannot go
  // below zero.
  return quoted.substr(1, quoted.size() - 2);
}

std::string MessageText(const Message& msg) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [key, value] : msg) {
    if (!first) out += " ";
    first = false;
    out += key + ":" + Field(msg, key);
  }
  return out + "]";
}

std::string parseNotifyTemplate(const std::string& tpl, const Message& msg) {
  auto pieces = Parse(tpl);
  // The error becomes the rendered text, so callers send it in place of the notification.
  if (!pieces.ok()) return utils::Sprintf("解析通知模板失败: %s", pieces.message());
  std::string out;
  for (const auto& p : *pieces) {
    if (!p.is_field) {
      out += p.text;
      continue;
    }
    const auto value = Value(p.text, msg);
    if (!value) break;  // a field the data does not have: the text so far is the result
    out += EscapeHtml(*value);
  }
  return out;
}

// Decodes in a single pass and does not look at its own output again, so "&amp;lt;" becomes "&lt;"
// and not "<".
std::string UnescapeHtml(const std::string& text) {
  static const std::pair<std::string_view, std::string_view> kNamed[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
  // Bounds the distance from "&" to ";", so an ampersand in running text is not paired with a
  // distant semicolon. The longest valid hex form, &#x10FFFF;, has a distance of 9.
  constexpr size_t kLongestReference = 12;
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t amp = text.find('&', pos);
    if (amp == std::string::npos) {
      out.append(text, pos, std::string::npos);
      break;
    }
    out.append(text, pos, amp - pos);
    const size_t semi = text.find(';', amp + 1);
    if (semi != std::string::npos && semi - amp <= kLongestReference) {
      const std::string_view body(text.data() + amp + 1, semi - amp - 1);
      if (auto cp = NumericReference(body)) {
        AppendUtf8(out, *cp);
        pos = semi + 1;
        continue;
      }
      const auto named = std::find_if(std::begin(kNamed), std::end(kNamed), [&](const auto& e) { return e.first == body; });
      if (named != std::end(kNamed)) {
        out += named->second;
        pos = semi + 1;
        continue;
      }
    }
    // Not a known reference: the ampersand is kept and the search resumes right behind it, not
    // behind the semicolon. In "&x&lt;" the first try sees "x&lt" and fails, the second finds
    // "lt", giving "&x<".
    out += '&';
    pos = amp + 1;
  }
  return out;
}

}  // namespace notify
