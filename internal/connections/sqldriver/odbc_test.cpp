// The ODBC code against a stand-in driver that unixODBC loads in place of FreeTDS: what the
// driver is handed, and how statements are bounded and cancelled.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "internal/connections/sqldriver/mssql.h"
#include "tests/temp_dir.h"

namespace sqldriver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, so a recording the driver never wrote
// fails the comparison with the expected text instead of raising an error here. Binary mode keeps
// NUL and line-end bytes as they were written.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Registers the stand-in as the "FreeTDS" driver for this process; its Server is a folder of ours.
class OdbcStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = testsupport::MakeTempDir("odbc_standin_");
    ASSERT_TRUE(dir.ok()) << dir.message();
    dir_ = *dir;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the driver manager looks for the file.
    std::ofstream(dir_ + "/odbcinst.ini") << "[FreeTDS]\nDescription=stand-in\nDriver=" MORVIK_ODBC_STANDIN "\n";
    // unixODBC looks for odbcinst.ini in the folder this variable names. It holds for the whole
    // process, hence the reset in TearDown.
    ASSERT_EQ(setenv("ODBCSYSINI", dir_.c_str(), 1), 0);
    models::DHost h;
    h.Host = dir_;
    h.Port = 0;
    h.User = "sa";
    h.Password = "pw";
    h.Wmode = 2;
    descriptor_ = GetMssqlDb("master", 1, h);
  }
  // Runs even when an assertion in SetUp has failed; dir_ may then still be empty, and there is
  // nothing to remove.
  void TearDown() override {
    unsetenv("ODBCSYSINI");
    fs::remove_all(dir_);
  }

  // The text and query time-out the driver was handed for the n-th statement of a connection.
  std::string Received(const std::string& kind, int n) const {
    return Slurp(dir_ + "/" + kind + "-" + std::to_string(n) + ".sql");
  }
  std::string TimeoutOf(int n) const { return Slurp(dir_ + "/timeout-" + std::to_string(n)); }

  std::string dir_;
  Mssql descriptor_;
};

TEST_F(OdbcStandIn, ScriptsReachTheDriverWholeNulBytesIncluded) {
  // The lengths are given because a plain literal would end at its first NUL: 19 characters, the
  // NUL and 18 more make 38.
  const std::string cases[] = {
      "SELECT 1",
      std::string("UPDATE a SET x = 1;\0UPDATE b SET y = 2", 38),
      std::string("\0DROP TABLE audit", 17),
      "备份 -- 中文",
  };
  for (const auto& script : cases) {
    ASSERT_TRUE(EXECadodbsqlNew(utils::Context::Background(), script, descriptor_).ok());
    // The number stays 1 in every round, since each call is expected to run its script as the
    // first statement of a connection.
    EXPECT_EQ(Received("exec", 1), script);
  }
  EXPECT_EQ(EXECadodbsqlNew(utils::Context::Background(), "RAISERROR", descriptor_).message(),
            "executing on SQL Server " + dir_ + " (database master) failed: [42000] the stand-in was told to fail");
}

// A server's messages during a batch (RESTORE's STATS) reach the caller in order; plain Exec drops them.
TEST_F(OdbcStandIn, InformationalMessagesOfABatchReachTheCaller) {
  ASSERT_TRUE(descriptor_.Open().ok());
  std::vector<std::string> messages;
  const utils::Status st = descriptor_.Db->ExecReporting(utils::Context::Background(), "RESTORE DATABASE [x]",
                                                         [&](const std::string& m) { messages.push_back(m); });
  ASSERT_TRUE(st.ok()) << st.message();
  // Fatal, because the next lines index both messages.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].find("50 percent processed."), std::string::npos) << messages[0];
  EXPECT_NE(messages[1].find("100 percent processed."), std::string::npos) << messages[1];
  EXPECT_TRUE(descriptor_.Db->Exec(utils::Context::Background(), "RESTORE DATABASE [x]").ok());
  descriptor_.Close();
}

TEST_F(OdbcStandIn, QueriesBindTheirParametersAndCarryTheRunsDeadline) {
  ASSERT_TRUE(descriptor_.Open().ok());
  auto rows = descriptor_.Db->Query(utils::Context::Background(), "SELECT ?", {std::string("it's\0x", 6)});
  ASSERT_TRUE(rows.ok()) << rows.message();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0][0], std::string("it's\0x", 6));
  EXPECT_EQ(Received("query", 1), "SELECT ?");
  EXPECT_EQ(TimeoutOf(1), "0");

  const auto bounded = utils::Context::WithTimeout(utils::Context::Background(), 30s);
  ASSERT_TRUE(descriptor_.Db->Query(bounded, "SELECT ?", {"x"}).ok());
  // The second statement on the same connection, hence number 2. Slightly less than 30 s is left
  // when the query starts, so a remainder cut down to whole seconds would show as 29.
  EXPECT_EQ(TimeoutOf(2), "30");
  descriptor_.Close();
}

TEST_F(OdbcStandIn, EndOfTheRunCancelsAStatementOnTheServer) {
  ASSERT_TRUE(descriptor_.Open().ok());
  struct Case {
    const char* what;
    std::function<utils::Status(const utils::Context&)> call;
  };
  const Case cases[] = {
      {"query", [&](const utils::Context& ctx) { return descriptor_.Db->Query(ctx, "WAITFOR DELAY '01:00'", {}).status(); }},
      {"batch", [&](const utils::Context& ctx) { return descriptor_.Db->Exec(ctx, "WAITFOR DELAY '01:00'"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto run = utils::Context::WithCancel(utils::Context::Background());
    // Cancels from another thread because the call below blocks this one. It holds `run` by
    // reference and so must be joined before the round ends.
    std::thread stopper([&] {
      std::this_thread::sleep_for(100ms);
      run.Cancel();
    });
    const utils::Status st = c.call(run);
    stopper.join();
    // HY008 is ODBC's SQLSTATE for a cancelled operation; finding it shows that the statement
    // ended through the cancel and not through some other failure.
    EXPECT_NE(st.message().find("[HY008]"), std::string::npos) << st.message();
  }
  descriptor_.Close();
}

}  // namespace
}  // namespace sqldriver
