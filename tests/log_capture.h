// Test helper: the log lines a process writes while the capture lives. The process works in a
// private folder meanwhile, where the logger writes log/cron.log in production mode.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/base/logger/logger.h"
#include "tests/temp_dir.h"

namespace testsupport {

class LogCapture {
 public:
  LogCapture() {
    auto dir = MakeTempDir("log_capture_");
    if (!dir.ok()) std::abort();
    dir_ = *dir;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    logger::SetRunMode("production");
    logger::InitLogger();
  }
  ~LogCapture() {
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Messages of one level ("INF", "WRN", "ERR"), in order, without time and level.
  std::vector<std::string> Messages(const std::string& level) const {
    std::vector<std::string> out;
    std::ifstream in(dir_ / "log" / "cron.log");
    const std::string tag = " [" + level + "] ";
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find(tag);
      if (at != std::string::npos) out.push_back(line.substr(at + tag.size()));
    }
    return out;
  }
  bool Has(const std::string& level, const std::string& message) const {
    const auto all = Messages(level);
    return std::find(all.begin(), all.end(), message) != all.end();
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path old_;
};

}  // namespace testsupport
