// One measured figure with its goal: printed, and appended as one JSON object per line to the file
// named by MORVIK_BENCH_RESULTS, which `make bench` gathers into build-bench/results.json.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace benchresults {

// Returns `met`, so a bench can fold its verdicts together.
inline bool Figure(const std::string& name, double value, const std::string& unit, const std::string& goal, bool met) {
  std::printf("%-58s %10.3f %-4s goal %-10s %s\n", name.c_str(), value, unit.c_str(), goal.c_str(),
              met ? "met" : "MISSED");
  std::fflush(stdout);
  if (const char* file = std::getenv("MORVIK_BENCH_RESULTS"); file != nullptr && *file != '\0') {
    const nlohmann::json figure = {{"name", name}, {"value", value}, {"unit", unit}, {"goal", goal}, {"met", met}};
    std::ofstream(file, std::ios::app) << figure.dump() << "\n";
  }
  return met;
}

// A goal's text, such as "<= 1.05".
inline std::string Goal(const char* format, double limit) {
  char text[64];
  std::snprintf(text, sizeof text, format, limit);
  return text;
}

// A whole number from the environment (data sizes a quick run makes smaller), or the default.
inline long EnvNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return end != v && *end == '\0' && n > 0 ? n : fallback;
}

}  // namespace benchresults
