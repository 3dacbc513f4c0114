/*
 * Turns a finished run's message into notification text, and decodes HTML character references
 * back into plain characters. Parse splits a template into literal pieces and field references
 * before anything is rendered; CheckTemplate stops there, while parseNotifyTemplate goes on to
 * look up each field through Value and Field and passes it through EscapeHtml. UnescapeHtml works
 * the other way: it finds references, resolves them by number or by name, and writes the code
 * points as UTF-8. The functions share no mutable state, so they can be called in any order.
 */
#include "internal/connections/notify/template.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/base/utils/format.h"
#include "internal/base/utils/utils.h"

namespace notify {
namespace {

constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";

// Works byte by byte, which leaves UTF-8 text intact because the bytes of multi-byte characters
// are all 0x80 or above and match no case. UnescapeHtml reverses every replacement except that of
// the zero byte, whose original is lost.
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
  // For a field, the name without its leading dot; otherwise the literal characters, unescaped.
  std::string text;
  bool is_field = false;
  int line = 1;
};

// Accepts "_x1" but not "", "1x" or "A.B". The casts matter: std::isalpha and std::isalnum are
// undefined for negative char values, which UTF-8 bytes can be.
bool IsIdentifier(std::string_view s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Parsing happens before anything is written, as with a real template engine: a template with a
// broken action produces no partial output.
utils::Result<std::vector<Piece>> Parse(const std::string& tpl) {
  std::vector<Piece> pieces;
  size_t pos = 0;
  int line = 1;
  while (pos < tpl.size()) {
    // Only the opening mark is searched for here, so a "}}" with no "{{" before it stays literal
    // text.
    const size_t open = tpl.find(kOpen, pos);
    const std::string literal = tpl.substr(pos, open == std::string::npos ? std::string::npos : open - pos);
    if (!literal.empty()) pieces.push_back({literal, false, line});
    line += static_cast<int>(std::count(literal.begin(), literal.end(), '\n'));
    if (open == std::string::npos) break;
    const size_t close = tpl.find(kClose, open + kOpen.size());
    if (close == std::string::npos) return utils::Status::Error(utils::Sprintf("template: notify:%d: unclosed action", line));
    const std::string inner = tpl.substr(open + kOpen.size(), close - open - kOpen.size());
    const std::string_view action = utils::TrimSpace(inner);
    // Must come before the next check, which reads action[0].
    if (action.empty()) return utils::Status::Error(utils::Sprintf("template: notify:%d: missing value for command", line));
    // A lone "." fails as well, since the empty rest is no identifier; ".A.B" fails at the second
    // dot.
    if (action[0] != '.' || !IsIdentifier(action.substr(1)))
      return utils::Status::Error(
          utils::Sprintf("template: notify:%d: unsupported action {{%s}}; only {{.Field}} is allowed", line, action));
    pieces.push_back({std::string(action.substr(1)), true, line});
    // Line breaks inside an action count only once it is accepted, so an error in it names the
    // line where it opened.
    line += static_cast<int>(std::count(inner.begin(), inner.end(), '\n'));
    pos = close + kClose.size();
  }
  return pieces;
}

// The placeholder names differ from the message keys: TaskName reads "name" and Result reads
// "output". An unknown placeholder gives nullopt, which ends the rendering, while a known one
// whose key is absent gives an empty string and the rendering goes on.
std::optional<std::string> Value(const std::string& field, const Message& msg) {
  if (field == "TaskId") return Field(msg, "task_id");
  if (field == "TaskName") return Field(msg, "name");
  if (field == "Status") return Field(msg, "status");
  if (field == "Result") return Field(msg, "output");
  return std::nullopt;
}

// Picks the length by size: 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC. It does not check for
// surrogates or values past 0x10FFFF; NumericReference replaces those before they get here, and
// the table in NamedReference holds none.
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

// The code point of a numeric reference body ("#34", "#x2B"), if valid. As browsers do, zero,
// surrogates and values past U+10FFFF become U+FFFD, and 128 to 159 the Windows-1252 characters
// that documents mean by them.
std::optional<uint32_t> NumericReference(std::string_view body) {
  if (body.size() < 2 || body[0] != '#') return std::nullopt;
  const bool hex = body[1] == 'x' || body[1] == 'X';
  const std::string_view digits = body.substr(hex ? 2 : 1);
  // Reached by "#x", which is long enough for the first check but has no digits.
  if (digits.empty()) return std::nullopt;
  uint32_t cp = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    // Capping after each digit keeps long input from overflowing: the largest step, 0x110000 * 16
    // + 15, fits in 32 bits. A capped value never drops back into range, so 99999999999 hits the
    // cap at its seventh digit and ends as U+FFFD, while leading zeros do no harm.
    cp = std::min<uint32_t>(cp * (hex ? 16 : 10) + static_cast<uint32_t>(d), 0x110000);
  }
  // Indexed by cp - 0x80. For example, 150 is 0x96, index 22, which gives 0x2013, the en dash.
  // Positions without a Windows-1252 character, such as 0x81, map to themselves.
  static constexpr uint16_t kWindows1252[32] = {
      0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  if (cp >= 0x80 && cp <= 0x9F) return kWindows1252[cp - 0x80];
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

// The code point of a named reference body ("amp", "eacute"): every entity HTML 4 defines, and
// "apos". Names are case-sensitive ("Eacute" is not "eacute").
std::optional<uint32_t> NamedReference(std::string_view body) {
  // Must stay sorted by byte value, capitals before small letters ("AElig" before "Aacute"),
  // because the binary search below relies on it. An entry out of place may not be found and can
  // hide others.
  static constexpr std::pair<std::string_view, uint32_t> kNamed[] = {
    {"AElig", 0xC6}, {"Aacute", 0xC1}, {"Acirc", 0xC2}, {"Agrave", 0xC0}, {"Alpha", 0x391}, {"Aring", 0xC5},
    {"Atilde", 0xC3}, {"Auml", 0xC4}, {"Beta", 0x392}, {"Ccedil", 0xC7}, {"Chi", 0x3A7}, {"Dagger", 0x2021},
    {"Delta", 0x394}, {"ETH", 0xD0}, {"Eacute", 0xC9}, {"Ecirc", 0xCA}, {"Egrave", 0xC8}, {"Epsilon", 0x395},
    {"Eta", 0x397}, {"Euml", 0xCB}, {"Gamma", 0x393}, {"Iacute", 0xCD}, {"Icirc", 0xCE}, {"Igrave", 0xCC},
    {"Iota", 0x399}, {"Iuml", 0xCF}, {"Kappa", 0x39A}, {"Lambda", 0x39B}, {"Mu", 0x39C}, {"Ntilde", 0xD1},
    {"Nu", 0x39D}, {"OElig", 0x152}, {"Oacute", 0xD3}, {"Ocirc", 0xD4}, {"Ograve", 0xD2}, {"Omega", 0x3A9},
    {"Omicron", 0x39F}, {"Oslash", 0xD8}, {"Otilde", 0xD5}, {"Ouml", 0xD6}, {"Phi", 0x3A6}, {"Pi", 0x3A0},
    {"Prime", 0x2033}, {"Psi", 0x3A8}, {"Rho", 0x3A1}, {"Scaron", 0x160}, {"Sigma", 0x3A3}, {"THORN", 0xDE},
    {"Tau", 0x3A4}, {"Theta", 0x398}, {"Uacute", 0xDA}, {"Ucirc", 0xDB}, {"Ugrave", 0xD9}, {"Upsilon", 0x3A5},
    {"Uuml", 0xDC}, {"Xi", 0x39E}, {"Yacute", 0xDD}, {"Yuml", 0x178}, {"Zeta", 0x396}, {"aacute", 0xE1},
    {"acirc", 0xE2}, {"acute", 0xB4}, {"aelig", 0xE6}, {"agrave", 0xE0}, {"alefsym", 0x2135}, {"alpha", 0x3B1},
    {"amp", 0x26}, {"and", 0x2227}, {"ang", 0x2220}, {"apos", 0x27}, {"aring", 0xE5}, {"asymp", 0x2248},
    {"atilde", 0xE3}, {"auml", 0xE4}, {"bdquo", 0x201E}, {"beta", 0x3B2}, {"brvbar", 0xA6}, {"bull", 0x2022},
    {"cap", 0x2229}, {"ccedil", 0xE7}, {"cedil", 0xB8}, {"cent", 0xA2}, {"chi", 0x3C7}, {"circ", 0x2C6},
    {"clubs", 0x2663}, {"cong", 0x2245}, {"copy", 0xA9}, {"crarr", 0x21B5}, {"cup", 0x222A}, {"curren", 0xA4},
    {"dArr", 0x21D3}, {"dagger", 0x2020}, {"darr", 0x2193}, {"deg", 0xB0}, {"delta", 0x3B4}, {"diams", 0x2666},
    {"divide", 0xF7}, {"eacute", 0xE9}, {"ecirc", 0xEA}, {"egrave", 0xE8}, {"empty", 0x2205}, {"emsp", 0x2003},
    {"ensp", 0x2002}, {"epsilon", 0x3B5}, {"equiv", 0x2261}, {"eta", 0x3B7}, {"eth", 0xF0}, {"euml", 0xEB},
    {"euro", 0x20AC}, {"exist", 0x2203}, {"fnof", 0x192}, {"forall", 0x2200}, {"frac12", 0xBD}, {"frac14", 0xBC},
    {"frac34", 0xBE}, {"frasl", 0x2044}, {"gamma", 0x3B3}, {"ge", 0x2265}, {"gt", 0x3E}, {"hArr", 0x21D4},
    {"harr", 0x2194}, {"hearts", 0x2665}, {"hellip", 0x2026}, {"iacute", 0xED}, {"icirc", 0xEE}, {"iexcl", 0xA1},
    {"igrave", 0xEC}, {"image", 0x2111}, {"infin", 0x221E}, {"int", 0x222B}, {"iota", 0x3B9}, {"iquest", 0xBF},
    {"isin", 0x2208}, {"iuml", 0xEF}, {"kappa", 0x3BA}, {"lArr", 0x21D0}, {"lambda", 0x3BB}, {"lang", 0x2329},
    {"laquo", 0xAB}, {"larr", 0x2190}, {"lceil", 0x2308}, {"ldquo", 0x201C}, {"le", 0x2264}, {"lfloor", 0x230A},
    {"lowast", 0x2217}, {"loz", 0x25CA}, {"lrm", 0x200E}, {"lsaquo", 0x2039}, {"lsquo", 0x2018}, {"lt", 0x3C},
    {"macr", 0xAF}, {"mdash", 0x2014}, {"micro", 0xB5}, {"middot", 0xB7}, {"minus", 0x2212}, {"mu", 0x3BC},
    {"nabla", 0x2207}, {"nbsp", 0xA0}, {"ndash", 0x2013}, {"ne", 0x2260}, {"ni", 0x220B}, {"not", 0xAC},
    {"notin", 0x2209}, {"nsub", 0x2284}, {"ntilde", 0xF1}, {"nu", 0x3BD}, {"oacute", 0xF3}, {"ocirc", 0xF4},
    {"oelig", 0x153}, {"ograve", 0xF2}, {"oline", 0x203E}, {"omega", 0x3C9}, {"omicron", 0x3BF}, {"oplus", 0x2295},
    {"or", 0x2228}, {"ordf", 0xAA}, {"ordm", 0xBA}, {"oslash", 0xF8}, {"otilde", 0xF5}, {"otimes", 0x2297},
    {"ouml", 0xF6}, {"para", 0xB6}, {"part", 0x2202}, {"permil", 0x2030}, {"perp", 0x22A5}, {"phi", 0x3C6},
    {"pi", 0x3C0}, {"piv", 0x3D6}, {"plusmn", 0xB1}, {"pound", 0xA3}, {"prime", 0x2032}, {"prod", 0x220F},
    {"prop", 0x221D}, {"psi", 0x3C8}, {"quot", 0x22}, {"rArr", 0x21D2}, {"radic", 0x221A}, {"rang", 0x232A},
    {"raquo", 0xBB}, {"rarr", 0x2192}, {"rceil", 0x2309}, {"rdquo", 0x201D}, {"real", 0x211C}, {"reg", 0xAE},
    {"rfloor", 0x230B}, {"rho", 0x3C1}, {"rlm", 0x200F}, {"rsaquo", 0x203A}, {"rsquo", 0x2019}, {"sbquo", 0x201A},
    {"scaron", 0x161}, {"sdot", 0x22C5}, {"sect", 0xA7}, {"shy", 0xAD}, {"sigma", 0x3C3}, {"sigmaf", 0x3C2},
    {"sim", 0x223C}, {"spades", 0x2660}, {"sub", 0x2282}, {"sube", 0x2286}, {"sum", 0x2211}, {"sup", 0x2283},
    {"sup1", 0xB9}, {"sup2", 0xB2}, {"sup3", 0xB3}, {"supe", 0x2287}, {"szlig", 0xDF}, {"tau", 0x3C4},
    {"there4", 0x2234}, {"theta", 0x3B8}, {"thetasym", 0x3D1}, {"thinsp", 0x2009}, {"thorn", 0xFE}, {"tilde", 0x2DC},
    {"times", 0xD7}, {"trade", 0x2122}, {"uArr", 0x21D1}, {"uacute", 0xFA}, {"uarr", 0x2191}, {"ucirc", 0xFB},
    {"ugrave", 0xF9}, {"uml", 0xA8}, {"upsih", 0x3D2}, {"upsilon", 0x3C5}, {"uuml", 0xFC}, {"weierp", 0x2118},
    {"xi", 0x3BE}, {"yacute", 0xFD}, {"yen", 0xA5}, {"yuml", 0xFF}, {"zeta", 0x3B6}, {"zwj", 0x200D},
    {"zwnj", 0x200C},
  };
  // lower_bound gives the first name not less than body, which need not be equal to it: "EACUTE"
  // lands on "ETH". Hence the comparison that follows, after the check for the end of the table.
  const auto it = std::lower_bound(std::begin(kNamed), std::end(kNamed), body,
                                   [](const auto& entry, std::string_view name) { return entry.first < name; });
  if (it == std::end(kNamed) || it->first != body) return std::nullopt;
  return it->second;
}

}  // namespace

// Whatever is not an int64_t is taken to be a string; std::get throws for another alternative, so
// a new value type in Message needs a branch here.
std::string Field(const Message& msg, const std::string& key) {
  const auto it = msg.find(key);
  if (it == msg.end()) return "";
  if (const auto* i = std::get_if<int64_t>(&it->second)) return std::to_string(*i);
  return std::get<std::string>(it->second);
}

std::string EscapeJsonString(const std::string& text) {
  const std::string quoted = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Drops the surrounding quotes, which a dumped string has even when empty, so size() - 2 cannot
  // wrap around.
  return quoted.substr(1, quoted.size() - 2);
}

// An empty message gives "map[]". Values go in as they are, so one that holds spaces or colons
// cannot be told apart from further entries; the text is for reading, not for parsing back.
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

// Checks the syntax only: "{{.Unknown}}" passes here although rendering stops at it.
utils::Status CheckTemplate(const std::string& tpl) {
  auto pieces = Parse(tpl);
  return pieces.ok() ? utils::Status::Ok() : utils::Status::Invalid(pieces.message());
}

// A parse failure comes back as ordinary text, which the caller cannot tell from a rendered
// template; CheckTemplate reports it as a status.
std::string parseNotifyTemplate(const std::string& tpl, const Message& msg) {
  auto pieces = Parse(tpl);
  if (!pieces.ok()) return utils::Sprintf("解析通知模板失败: %s", pieces.message());
  std::string out;
  for (const auto& p : *pieces) {
    if (!p.is_field) {
      // Literal text is not escaped, so markup written in the template itself reaches the output.
      out += p.text;
      continue;
    }
    const auto value = Value(p.text, msg);
    if (!value) break;  // a field the data does not have: the text so far is the result
    out += EscapeHtml(*value);
  }
  return out;
}

// Makes a single pass and never looks again at what it has written, so "&amp;lt;" becomes "&lt;"
// and not "<".
std::string UnescapeHtml(const std::string& text) {
  // Longer than any name and than any sensible number; bounds the look for the ';'.
  constexpr size_t kLongestReference = 32;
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
      // A view into text without the "&" and the ";". For "&;" it is empty, which matches no name.
      const std::string_view body(text.data() + amp + 1, semi - amp - 1);
      if (auto cp = body.starts_with('#') ? NumericReference(body) : NamedReference(body)) {
        AppendUtf8(out, *cp);
        pos = semi + 1;
        continue;
      }
    }
    // Moves on by one character only, so a reference inside the rejected stretch is still found.
    // In "AT&T &amp;" the first "&" runs to the final ";" and names nothing; it is kept, and the
    // scan then decodes "&amp;".
    out += '&';
    pos = amp + 1;
  }
  return out;
}

}  // namespace notify
