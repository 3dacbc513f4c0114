// Splits a fuzz input into the separate texts a parser takes (a template and its values, a
// peer and an allow list): NUL bytes separate them, so that seeds stay readable and the fuzzer
// can move text across fields with a single byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Exactly n fields: the first n-1 end at a NUL; the last takes the rest, NULs included. Missing
// fields are empty.
inline std::vector<std::string> Fields(const uint8_t* data, size_t size, size_t n) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> out;
  while (out.size() + 1 < n) {
    const size_t nul = rest.find('\0');
    out.emplace_back(rest.substr(0, nul));
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
  }
  out.emplace_back(rest);
  return out;
}

// A property of the code under test that does not hold: reported like a crash, with the input
// saved by libFuzzer.
[[noreturn]] inline void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz check failed: %s [%.*s]\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void Check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) Fail(what, detail);
}

}  // namespace fuzz
