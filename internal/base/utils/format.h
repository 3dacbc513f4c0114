// printf-style formatting with the verbs the product's messages use: %s %d %v %+v %f %x %q %%.
// Every value is turned into text by ToText, so a verb never mismatches its argument's type.
#pragma once

#include <concepts>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "internal/base/utils/status.h"

namespace utils {

inline std::string ToText(const std::string& s) { return s; }
inline std::string ToText(std::string_view s) { return std::string(s); }
inline std::string ToText(const char* s) { return s ? s : ""; }
inline std::string ToText(char* s) { return s ? s : ""; }
inline std::string ToText(bool b) { return b ? "true" : "false"; }
inline std::string ToText(const Status& s) { return s.ok() ? "<nil>" : s.message(); }
template <class T>
  requires(std::is_arithmetic_v<T> && !std::same_as<T, bool>)
std::string ToText(T v) {
  if constexpr (std::is_same_v<T, char> || std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char>) {
    return std::to_string(static_cast<int>(v));
  } else {
    std::ostringstream os;
    os << v;
    return os.str();
  }
}
// Records that know how to print themselves (`%v`).
template <class T>
  requires requires(const T& t) { { t.String() } -> std::convertible_to<std::string>; }
std::string ToText(const T& v) {
  return v.String();
}

namespace detail {

struct FormatArg {
  std::string text;
  bool is_integer = false;
  bool is_float = false;
  long double number = 0;
};

template <class T>
FormatArg MakeArg(const T& v) {
  FormatArg a{ToText(v)};
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    a.is_integer = true;
    a.number = static_cast<long double>(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    a.is_float = true;
    a.number = v;
  }
  return a;
}

std::string Format(std::string_view fmt, const FormatArg* args, size_t count);

}  // namespace detail

template <class... Args>
std::string Sprintf(std::string_view fmt, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return detail::Format(fmt, nullptr, 0);
  } else {
    const detail::FormatArg list[] = {detail::MakeArg(args)...};
    return detail::Format(fmt, list, sizeof...(Args));
  }
}

}  // namespace utils
