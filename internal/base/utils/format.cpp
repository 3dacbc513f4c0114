/*
 * Expands a format text by walking it once: plain bytes are copied, and a percent sign starts a
 * specification of flags, width, precision and verb. Each verb but %% takes the next argument,
 * already turned into text and, for numbers, a numeric value. The result is then padded to the
 * width and appended.
 */
#include "internal/base/utils/format.h"

namespace utils::detail {
namespace {

// Width counts bytes, not characters. A minus flag beats a zero flag: 42 at width 5 gives "00042"
// with 0, but 42 and three blanks with a minus.
std::string Pad(std::string text, const std::string& flags, int width) {
  if (width <= 0 || static_cast<int>(text.size()) >= width) return text;
  const size_t fill = static_cast<size_t>(width) - text.size();
  if (flags.find('-') != std::string::npos) return text + std::string(fill, ' ');
  return std::string(fill, flags.find('0') != std::string::npos ? '0' : ' ') + text;
}

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string Format(std::string_view fmt, const FormatArg* args, size_t count) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      out += fmt[i];
      continue;
    }
    size_t j = i + 1;
    // Flags are read first, so in %05d the 0 is a flag and only the 5 is the width.
    std::string flags;
    while (j < fmt.size() && std::string_view("+-# 0").find(fmt[j]) != std::string_view::npos) flags += fmt[j++];
    int width = 0;
    while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') width = width * 10 + (fmt[j++] - '0');
    int precision = -1;
    if (j < fmt.size() && fmt[j] == '.') {
      precision = 0;
      ++j;
      while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') precision = precision * 10 + (fmt[j++] - '0');
    }
    // The text ended before a verb came, so the unfinished piece is copied as it stands: "50%"
    // stays "50%".
    if (j >= fmt.size()) {
      out += fmt.substr(i);
      break;
    }
    const char verb = fmt[j];
    i = j;
    if (verb == '%') {
      out += '%';
      continue;
    }
    // Too few arguments leave a visible mark instead of reading past the list.
    if (next >= count) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& a = args[next++];
    std::string text;
    char buf[128];
    switch (verb) {
      case 'd':
        if (a.is_integer || a.is_float) {
          // A floating value loses its fraction here, so 2.9 prints as 2.
          std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(a.number));
          text = buf;
        } else {
          text = a.text;
        }
        break;
      case 'f':
      case 'g':
      case 'e':
        if (a.is_integer || a.is_float) {
          // Builds for example "%.2Lf"; the L is required because number is a long double. Without
          // a precision, 6 digits are used.
          const std::string spec = "%." + std::to_string(precision < 0 ? 6 : precision) + "L" + verb;
          std::snprintf(buf, sizeof buf, spec.c_str(), a.number);
          text = buf;
        } else {
          text = a.text;
        }
        break;
      case 'x':
      case 'X':
        if (a.is_integer) {
          std::snprintf(buf, sizeof buf, verb == 'x' ? "%llx" : "%llX", static_cast<unsigned long long>(a.number));
          text = buf;
        } else {
          static const char* kHex = "0123456789abcdef";
          // Text is printed as the hex of its bytes, "az" as 617a. The unsigned type keeps the
          // table index from going negative for bytes above 127.
          for (unsigned char c : a.text) {
            text += kHex[c >> 4];
            text += kHex[c & 15];
          }
        }
        break;
      case 'q':
        text = Quote(a.text);
        break;
      default:  // s, v and anything else print the value's text form
        text = a.text;
        if (verb == 's' && precision >= 0 && static_cast<int>(text.size()) > precision) text.resize(precision);
        break;
    }
    out += Pad(std::move(text), flags, width);
  }
  return out;
}

}  // namespace utils::detail
