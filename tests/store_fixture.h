// Test fixture for the store: a private temporary folder with a freshly opened and installed
// store in it, and a raw SQLite connection to the same file for checking what is really stored.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/store/migration.h"
#include "internal/store/store.h"
#include "tests/temp_dir.h"

namespace testsupport {

// Rows of a query as text (NULL as "<null>"), run on a connection of its own.
inline std::vector<std::vector<std::string>> RawQuery(const std::string& path, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "open " << path << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return rows;
  }
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  } else {
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(st, i));
        row.push_back(sqlite3_column_type(st, i) == SQLITE_NULL ? "<null>"
                                                                : std::string(p ? p : "", sqlite3_column_bytes(st, i)));
      }
      rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

// The first column of the first row, or "" when there is none.
inline std::string RawValue(const std::string& path, const std::string& sql) {
  auto rows = RawQuery(path, sql);
  return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = MakeTempDir(std::string("store_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_");
    ASSERT_TRUE(dir.ok()) << dir.message();
    dir_ = *dir;
    path_ = dir_ + "/zelqcrontandri.db";
    auto st = models::OpenStore(path_);
    ASSERT_TRUE(st.ok()) << st.message();
    if (install_) {
      ASSERT_TRUE(models::CliMigration::Install().ok());
      ASSERT_TRUE(models::Migration::Install().ok());
    }
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::vector<std::vector<std::string>> Raw(const std::string& sql) const { return RawQuery(path_, sql); }
  std::string RawOne(const std::string& sql) const { return RawValue(path_, sql); }

  bool install_ = true;  // set false in a derived constructor to start from an empty file
  std::string dir_;
  std::string path_;
};

}  // namespace testsupport
