/*
 * Runs the version and next-run queries against a real engine process, first while it is down and
 * then once it answers. The store is filled before the engine starts, so the task is already there
 * when the engine reads it.
 */
#include "internal/operations/mcservice/engineinfo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "internal/store/migration.h"
#include "internal/store/store.h"
#include "internal/store/task.h"
#include "tests/engine_process.h"
#include "tests/free_port.h"

namespace mcservice {
namespace {

using namespace std::chrono_literals;

TEST(EngineInfoTest, VersionAndNextRunsFromARealEngine) {
  // The same port goes into the engine's configuration below, cut out again after the colon.
  const std::string address = "127.0.0.1:" + std::to_string(testsupport::FreePort());
  testsupport::EngineProcess e("[default]\ninitial_admin_password=x1\n[server]\nip=127.0.0.1\nport=" +
                               address.substr(address.find(':') + 1) + "\nisopenport=true\n");
  // The test process opens the database file in the engine's own directory, so the task created
  // here is the one the engine is asked about.
  ASSERT_TRUE(models::OpenStore(e.Path("zelqcrontandri.db")).ok());
  ASSERT_TRUE(models::Migration::Install().ok());
  models::Task t;
  t.Name = "nightly";
  t.Spec = "0 30 2 * * *";
  t.Protocol = models::TaskHTTP;
  t.Command = "http://127.0.0.1:1/";
  t.Status = models::Enabled;
  auto id = t.Create();
  ASSERT_TRUE(id.ok()) << id.message();

  // Down: nothing, and no error.
  EXPECT_EQ(EngineVersion(address), "");
  auto none = NextRunTimes(address, {*id});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_FALSE(none[0].has_value());

  e.Start();
  std::string version;
  // The engine needs time before it listens, and until then the version comes back empty. Polling
  // stops at the first answer or after 60 seconds.
  for (auto until = std::chrono::steady_clock::now() + 60s;
       version.empty() && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(100ms))
    version = EngineVersion(address);
  EXPECT_EQ(version, "2.2") << e.Stderr();

  auto times = NextRunTimes(address, {*id, 999999});
  ASSERT_EQ(times.size(), 2u);
  ASSERT_TRUE(times[0].has_value());
  EXPECT_FALSE(times[0]->IsZero());
  // An unknown task id is an answered call with a zero time, unlike the empty entry that the
  // stopped engine gave above.
  ASSERT_TRUE(times[1].has_value());
  EXPECT_TRUE(times[1]->IsZero());
}

}  // namespace
}  // namespace mcservice
