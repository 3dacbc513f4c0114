// What the notification tests share: each test runs in a private folder holding an installed
// store and the log file, which the tests read back line by line.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/base/logger/logger.h"
#include "internal/store/settings.h"
#include "tests/store_fixture.h"

namespace notify {

// The store's seeded notification templates.
inline constexpr const char* kPlainTemplate =
    "\n任务ID:  {{.TaskId}}\n任务名称: {{.TaskName}}\n状态:    {{.Status}}\n执行结果: {{.Result}}\n";
inline constexpr const char* kJsonTemplate =
    "\n{\n  \"task_id\": \"{{.TaskId}}\",\n  \"task_name\": \"{{.TaskName}}\",\n  \"status\": \"{{.Status}}\",\n"
    "  \"result\": \"{{.Result}}\"\n}\n";

class NotifyTest : public testsupport::StoreTest {
 protected:
  void SetUp() override {
    testsupport::StoreTest::SetUp();
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    logger::SetRunMode("production");
    logger::InitLogger();
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    testsupport::StoreTest::TearDown();
  }

  // Stores a notification settings row; returns its id.
  int64_t Row(const std::string& code, const std::string& key, const std::string& value) {
    models::Setting s;
    s.Code = code;
    s.Key = key;
    s.Value = value;
    auto id = s.Create();
    EXPECT_TRUE(id.ok()) << id.message();
    return id.ok() ? *id : 0;
  }

  // "LEVEL text" for every entry of log/cron.log; an entry's text may span several lines.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> out;
    std::ifstream in(dir_ + "/log/cron.log");
    std::string line;
    while (std::getline(in, line)) {
      const size_t open = line.find(" [");
      const size_t close = open == std::string::npos ? open : line.find("] ", open);
      const bool starts_entry = line.size() > 19 && line[10] == '/' && close != std::string::npos && open == 19;
      if (!starts_entry) {
        if (!out.empty()) out.back() += "\n" + line;
        continue;
      }
      out.push_back(line.substr(open + 2, close - open - 2) + " " + line.substr(close + 2));
    }
    return out;
  }

  std::filesystem::path old_cwd_;
};

}  // namespace notify
