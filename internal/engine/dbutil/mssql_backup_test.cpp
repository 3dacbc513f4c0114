#include "internal/engine/dbutil/mssql_backup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <future>
#include <thread>

#include "internal/base/utils/format.h"
#include "internal/connections/database/database.h"
#include "internal/engine/dbutil/dbutil.h"
#include "internal/engine/dbutil/naming.h"
#include "internal/connections/sqldriver/mssql.h"
#include "internal/store/bakdata.h"
#include "internal/store/destinations.h"
#include "internal/store/settings.h"
#include "tests/backup_clock.h"
#include "tests/backup_store.h"
#include "tests/fake_destination.h"
#include "tests/mssql_standin.h"
#include "tests/destination_records.h"

namespace dbutil {
namespace {

using namespace std::chrono_literals;

// The third name has a whole statement after its bracket. Since that bracket is doubled, the
// server reads everything up to the final single bracket as one name. The same case puts an
// apostrophe after a non-ASCII character, which must pass through unchanged.
TEST(MssqlBackupStatement, QuotesNamesAndPaths) {
  struct Case {
    const char* db;
    const char* file;
    const char* sql;
  };
  const std::vector<Case> cases = {
      {"sales", "/srv/b/sales_full_1.bak",
       "BACKUP DATABASE [sales] TO DISK = N'/srv/b/sales_full_1.bak' WITH COMPRESSION, INIT, STATS = 5"},
      {"we]ird", "/srv/o'brien/x.bak",
       "BACKUP DATABASE [we]]ird] TO DISK = N'/srv/o''brien/x.bak' WITH COMPRESSION, INIT, STATS = 5"},
      {"x]; DROP DATABASE y; --", "/b/它's.bak",
       "BACKUP DATABASE [x]]; DROP DATABASE y; --] TO DISK = N'/b/它''s.bak' WITH COMPRESSION, INIT, STATS = 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(MssqlBackupSql(c.db, c.file), c.sql);
}

// Adjacent string literals are joined by the compiler, so the pieces may be split differently here
// than in the definition; the joined text has to match character for character.
TEST(MssqlBackupStatement, HistoryQueryText) {
  EXPECT_STREQ(kBackupHistorySql,
               "SELECT bs.server_name, bs.user_name, bs.backup_start_date, bs.backup_finish_date, "
               "DATEDIFF(SECOND, bs.backup_start_date, bs.backup_finish_date) AS duration_seconds, "
               "bmf.physical_device_name, bs.type, bs.backup_size, bs.compressed_backup_size, bs.first_lsn, "
               "bs.last_lsn, bs.checkpoint_lsn, bs.database_backup_lsn, bs.software_major_version, "
               "bs.database_version, bs.recovery_model, bs.collation_name "
               "FROM msdb.dbo.backupmediafamily AS bmf WITH (NOLOCK) "
               "INNER JOIN msdb.dbo.backupset AS bs WITH (NOLOCK) ON bmf.media_set_id = bs.media_set_id "
               "WHERE bs.database_name = ? AND bmf.physical_device_name = ? "
               "ORDER BY bs.backup_start_date DESC");
}

// HaveBACKUPData tests only whether the result is empty, so two columns are enough and their
// values play no part.
sqldriver::Rows OneHistoryRow() { return {{std::string("srv"), std::string("sa")}}; }

// The stand-in writes the backup file the statement names, as the server would.
utils::Status WriteTheBackupFile(const utils::Context&, const std::string& sql) {
  // The 2 skips N and the opening quote. From "TO DISK = N'/b/a.bak' WITH" this takes /b/a.bak.
  // Doubled quotes are not turned back into single ones, so the paths of runs using this hook must
  // hold no apostrophe.
  const size_t begin = sql.find("N'") + 2;
  // The temporary stream closes at the end of this statement, so the six bytes are on disk before
  // the server reports success.
  std::ofstream(sql.substr(begin, sql.find("' WITH") - begin)) << "backup";
  return utils::Status::Ok();
}

class MssqlBackupRun : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = testsupport::BackupStore::Create();
    ASSERT_TRUE(store.ok()) << store.message();
    store_ = std::move(*store);
    models::DHost h;
    h.Name = "prod";
    h.Host = "sql1";
    h.Port = 1433;
    h.User = "sa";
    h.Password = "pw";
    h.Wmode = 2;
    h.Databasetype = models::DbTypeMssql;
    auto added = store_->AddInstance(h);
    ASSERT_TRUE(added.ok()) << added.message();
    // The returned record is kept because its Id is what HaveBACKUPData and the tasks use to look
    // the instance up.
    host_ = *added;
    // The runs below count the server's statements; the check after each backup has its own test.
    ASSERT_TRUE(models::GSetting::UpdateIsVerify("0").ok());
  }

  // Runs the backup of `db` on a thread of its own.
  std::future<utils::Status> Start(const utils::Context& ctx, const std::string& db) {
    // ctx and db are copied into the lambda, since the arguments may be gone before the thread
    // reads them. The future from std::async also blocks in its destructor until the run ends, so
    // a run that hangs would hold up the test there.
    return std::async(std::launch::async, [=, this] { return BackupMssql(ctx, host_, db, "/b/" + db + ".bak", clock_); });
  }

  // The fake clock, and FTP uploads noted by database name instead of made.
  Seams RecordingHandOver(std::vector<std::string>* handed) {
    // The caller's vector is written during the run through a plain pointer, so it must outlive
    // the seams.
    Seams seams = DefaultSeams();
    // The deleter does nothing because the clock is a member of the fixture; an ordinary
    // shared_ptr would delete an object it does not own.
    seams.clock = std::shared_ptr<Clock>(&clock_, [](Clock*) {});
    seams.destination = testsupport::FakeDestinations([handed](const models::ControlCenter&, destinations::Destination&) {
      testsupport::FakeCalls calls;
      calls.upload = [handed](const std::string&, const std::string&, const std::string& name) {
        // The upload name starts with the database, so "sales_full_..." is cut down to "sales".
        handed->push_back(name.substr(0, name.find("_full_")));
        return utils::Status::Ok();
      };
      return calls;
    });
    return seams;
  }

  // A backup task on the instance, linked to one FTP server.
  models::Task AddTask(const std::string& name, std::vector<std::string> names, int selection) {
    models::Task task;
    task.Name = name;
    task.Protocol = models::TaskDataBase;
    task.DhostId = host_.Id;
    task.BakData = models::EncodeBakData(models::BackupSelection{std::move(names), selection, {}});
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns a Task.
    EXPECT_TRUE(task.Create().ok());
    models::Ftp ftp;
    ftp.Name = "offsite-" + name;
    EXPECT_TRUE(ftp.Create().ok());
    EXPECT_TRUE(testsupport::LinkDestination(task.Id, models::DestFtp, ftp.Id).ok());
    return task;
  }

  std::unique_ptr<testsupport::BackupStore> store_;
  models::DHost host_;
  testsupport::ScopedMssqlStandIn server_;
  testsupport::FakeClock clock_;
};

// The name and the path travel as bound parameters, so the apostrophe in the path arrives
// undoubled, unlike in the BACKUP statement. An empty result means false and not an error.
TEST_F(MssqlBackupRun, HistoryLookupBindsTheNameAndPathOnMaster) {
  server_->on_query = [](const utils::Context&, const testsupport::RecordedQuery& q) {
    return q.params[0] == "done" ? OneHistoryRow() : sqldriver::Rows{};
  };
  EXPECT_TRUE(HaveBACKUPData(utils::Context::Background(), host_.Id, "master", "done", "/b/it's.bak").value());
  EXPECT_FALSE(HaveBACKUPData(utils::Context::Background(), host_.Id, "master", "other", "/b/x.bak").value());
  const auto queries = server_->Queries();
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0].sql, kBackupHistorySql);
  EXPECT_EQ(queries[0].params, (std::vector<std::string>{"done", "/b/it's.bak"}));
  // Host and port are joined by a comma in the data source, and the same text names the server in
  // the error below.
  EXPECT_EQ(server_->Opened()[0],
            "Provider=SQLOLEDB;Data Source=sql1,1433;Initial Catalog=master;user id=sa;password=pw");
  // Both lookups opened a connection of their own and have closed it again.
  EXPECT_EQ(server_->OpenConnections(), 0);

  server_->on_query = [](const utils::Context&, const testsupport::RecordedQuery&) { return utils::Status::Error("[42000] no msdb"); };
  EXPECT_EQ(HaveBACKUPData(utils::Context::Background(), host_.Id, "master", "x", "/b/x.bak").message(),
            "reading the backup history on SQL Server sql1,1433 failed: [42000] no msdb");
  // The instance is loaded before a connection is made, so an unknown id comes back as the store's
  // lookup error, without the history prefix.
  EXPECT_EQ(HaveBACKUPData(utils::Context::Background(), host_.Id + 1000, "master", "x", "/b/x.bak").message(),
            utils::Sprintf("instance %d does not exist", host_.Id + 1000));
}

// The first look fails and the second finds the row. The run must outlast the failure and then go
// on without sitting out the rest of the hour.
TEST_F(MssqlBackupRun, CompletionSeenOnTheSecondLookGoesOnAtOnce) {
  // A plain int is enough: the watcher thread changes it, and the test reads it after BackupMssql
  // has joined that thread.
  int looks = 0;
  server_->on_query = [&](const utils::Context&, const testsupport::RecordedQuery&) -> utils::Result<sqldriver::Rows> {
    if (++looks == 1) return utils::Status::Error("[08S01] history briefly unreadable");
    return OneHistoryRow();
  };
  auto run = Start(utils::Context::Background(), "sales");
  // The two waiters are the caller's one-hour wait and the watcher's pause between looks. Once
  // both are blocked, the first look is over and moving the clock wakes the watcher.
  ASSERT_TRUE(clock_.AwaitWaiters(2));
  clock_.Advance(kHistoryPollInterval);
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(run.get().ok());
  EXPECT_EQ(looks, 2);
  // One interval of 60 seconds has passed, which shows that the watcher ended the wait and not the
  // 3600-second limit.
  EXPECT_EQ(clock_.Elapsed(), kHistoryPollInterval);
  EXPECT_EQ(server_->Executed(), std::vector<std::string>{MssqlBackupSql("sales", "/b/sales.bak")});
}

TEST_F(MssqlBackupRun, NoHistoryWithinTheHourTimesOut) {
  auto run = Start(utils::Context::Background(), "sales");
  // Sixty rounds of 60 seconds add up to exactly the 3600-second limit. Advancing one interval at
  // a time lets the watcher make its look in each round; a single jump of an hour would end the
  // wait after the first.
  for (int i = 0; i < kHistoryAttempts; ++i) {
    ASSERT_TRUE(clock_.AwaitWaiters(2)) << "round " << i;
    clock_.Advance(kHistoryPollInterval);
  }
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(run.get().message(), kBackupTimeoutText);
  // The last advance ends both waits, and the watcher's counter has then reached 60, so no
  // sixty-first look is made.
  EXPECT_EQ(server_->Queries().size(), static_cast<size_t>(kHistoryAttempts));
  EXPECT_EQ(clock_.Elapsed(), kBackupWaitLimit);
}

TEST_F(MssqlBackupRun, JobEndWhileWaitingStopsTheWatcher) {
  const utils::Context job = utils::Context::WithCancel(utils::Context::Background());
  auto run = Start(job, "sales");
  // With both waits begun, the first look is already done, which is why exactly one query is
  // expected at the end.
  ASSERT_TRUE(clock_.AwaitWaiters(2));
  // Cancelling the job ends the caller's wait, and the caller then cancels the watcher's pause and
  // joins it. The clock is never moved here.
  job.Cancel();
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(run.get().message(), kJobEndedText);
  EXPECT_EQ(server_->Queries().size(), 1u);
}

TEST_F(MssqlBackupRun, StatementErrorEndsAtOnceWithTheServersText) {
  server_->on_exec = [](const utils::Context&, const std::string&) {
    return utils::Status::Error("[42000] Cannot open backup device '/b/sales.bak'. Operating system error 5.");
  };
  // Called on the test's own thread, because the error returns before anything waits on the clock.
  // The message has three layers: the database named by BackupMssql, the server and database named
  // by the driver layer, and the server's own text.
  EXPECT_EQ(BackupMssql(utils::Context::Background(), host_, "sales", "/b/sales.bak", clock_).message(),
            "备份<sales>失败！executing on SQL Server sql1,1433 (database master) failed: [42000] Cannot open backup device "
            "'/b/sales.bak'. Operating system error 5.");
  // No watcher was started, so the history was not read.
  EXPECT_TRUE(server_->Queries().empty());
}

// The whole run on a SQL Server instance: the stand-in writes each backup file as the server would.
TEST_F(MssqlBackupRun, TimeoutOnTheSecondOfThreeDatabasesKeepsTheFirstAndNeverStartsTheThird) {
  // The store path lies inside the test store's directory, because the hook below really creates
  // the backup files.
  ASSERT_TRUE(models::GSetting::UpdateStorePath(store_->dir() + "/store").ok());
  models::Ftp ftp;
  ftp.Name = "offsite";
  ftp.IpAddress = "192.0.2.1";
  ftp.Port = 21;
  ASSERT_TRUE(ftp.Create().ok());
  models::ControlCenter link;
  models::Task task;
  task.Name = "nightly";
  task.Protocol = models::TaskDataBase;
  task.DhostId = host_.Id;
  task.BakData = models::EncodeBakData(models::BackupSelection{{"a", "b", "c"}, models::BakListedDatabases, {}});
  ASSERT_TRUE(task.Create().ok());
  link.TaskId = task.Id;
  link.Type = models::DestFtp;
  link.DestinationId = ftp.Id;
  ASSERT_TRUE(link.Create().ok());

  server_->on_exec = WriteTheBackupFile;
  server_->on_query = [](const utils::Context&, const testsupport::RecordedQuery& q) {
    // The history never shows "b", so its backup statement succeeds but its wait runs to the
    // limit.
    return q.params[0] == "b" ? sqldriver::Rows{} : OneHistoryRow();
  };
  std::vector<std::string> uploaded;
  Seams seams = DefaultSeams();
  seams.clock = std::shared_ptr<Clock>(&clock_, [](Clock*) {});
  seams.destination = testsupport::FakeDestinations([&](const models::ControlCenter& link, destinations::Destination&) {
    testsupport::FakeCalls calls;
    // The FTP name is looked up once, when the destination is made, and kept in the lambda as a
    // copy.
    calls.upload = [&, ftp_name = models::Ftp::Detail(link.DestinationId)->Name](const std::string& local, const std::string& remote,
                                                                        const std::string& name) {
      // The local file has to exist still while it is being uploaded.
      EXPECT_TRUE(std::filesystem::exists(local)) << local;
      uploaded.push_back(ftp_name + ":" + remote + "/" + name);
      return utils::Status::Ok();
    };
    return calls;
  });
  ScopedSeams scoped(seams);

  auto run = std::async(std::launch::async,
                        [&] { return ExecDb(utils::Context::Background(), task, std::chrono::system_clock::now()); });
  // The first database is seen at once; the second never is.
  for (int i = 0; i < kHistoryAttempts; ++i) {
    // The backup of "a" never has two waiters, since its watcher finds the row on the first look
    // and returns without pausing. All sixty rounds are therefore spent on "b".
    ASSERT_TRUE(clock_.AwaitWaiters(2)) << "round " << i;
    clock_.Advance(kHistoryPollInterval);
  }
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(run.get().message(), kBackupTimeoutText);
  const auto executed = server_->Executed();
  // Two statements were sent, so "c" was not started after the timeout.
  ASSERT_EQ(executed.size(), 2u);
  EXPECT_NE(executed[0].find("BACKUP DATABASE [a]"), std::string::npos);
  EXPECT_NE(executed[1].find("BACKUP DATABASE [b]"), std::string::npos);
  // The one upload is that of "a": it was handed over before "b" began, and the later timeout does
  // not undo it.
  ASSERT_EQ(uploaded.size(), 1u);
  EXPECT_NE(uploaded[0].find("offsite:MORVIK-BAKTandri/"), std::string::npos);
  EXPECT_NE(uploaded[0].find("/MSSQL/prod/nightly/a/a_full_"), std::string::npos);
  EXPECT_EQ(uploaded[0].substr(uploaded[0].size() - 4), ".bak");
}

// A history query that never answers: the run still ends when its wait does, and every look is
// bounded on its own.
TEST_F(MssqlBackupRun, HungHistoryQueryNeverKeepsTheRunFromEnding) {
  // Atomic because the test thread reads it while the watcher is still inside the query.
  std::atomic<int> looks{0};
  server_->on_query = [&](const utils::Context& ctx, const testsupport::RecordedQuery&) -> utils::Result<sqldriver::Rows> {
    // The deadline runs on the context's real clock and not on the fake one. It was set to 30
    // seconds from an earlier moment, so what is left can be at most 30 seconds.
    const auto deadline = ctx.Deadline();
    EXPECT_TRUE(deadline.has_value());
    if (deadline) {
      EXPECT_LE(*deadline - utils::Context::Clock::now(), kHistoryQueryLimit);
    }
    ++looks;
    // WaitFor returns true once the context ends, so the query stays stuck until it is cancelled
    // or its deadline passes.
    while (!ctx.WaitFor(std::chrono::hours(1))) {
    }
    return utils::Status::Error("[HY008] Operation canceled");
  };
  struct Case {
    const char* what;
    bool cancel_job;  // else the hour of waiting passes
    const char* result;
  };
  for (const Case& c : {Case{"job ends", true, kJobEndedText}, Case{"wait limit", false, kBackupTimeoutText}}) {
    SCOPED_TRACE(c.what);
    // The previous case's watcher was joined before its result came back, so nothing can still be
    // counting at this point.
    looks = 0;
    const utils::Context job = utils::Context::WithCancel(utils::Context::Background());
    auto run = Start(job, "sales");
    // One waiter, not two: the watcher hangs in its query and never reaches the pause. The loop
    // below then makes sure that the query has really begun.
    ASSERT_TRUE(clock_.AwaitWaiters(1));
    while (looks == 0) std::this_thread::sleep_for(1ms);
    if (c.cancel_job) {
      job.Cancel();
    } else {
      // One jump of 3600 seconds suffices, as the caller's wait is the only one on the fake clock.
      clock_.Advance(kBackupWaitLimit);
    }
    // The 10 seconds allowed are shorter than the 30-second limit of one look, so passing shows
    // that the query was cancelled when the wait ended and did not merely run into its own
    // deadline.
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(run.get().message(), c.result);
    // The connection is closed after a cancelled query as well.
    EXPECT_EQ(server_->OpenConnections(), 0);
  }
}

// "All databases" and "all but the system ones" through the whole run: the catalogue, then one
// backup per database, each handed over; tempdb is never asked for.
TEST_F(MssqlBackupRun, AllDatabaseSelectionsBackUpEveryListedDatabaseButTempdb) {
  ASSERT_TRUE(models::GSetting::UpdateStorePath(store_->dir() + "/store").ok());
  const sqldriver::Rows system = {{"1", "master", "2003-04-08 09:13:36", "160", "/d/master.mdf"},
                                  {"2", "tempdb", "2024-05-01 00:00:00", "160", "/d/tempdb.mdf"},
                                  {"3", "model", "2003-04-08 09:13:36", "160", "/d/model.mdf"},
                                  {"4", "msdb", "2022-10-08 06:31:57", "160", "/d/msdb.mdf"}};
  const sqldriver::Rows user = {{"5", "sales", "2024-01-02 03:04:05", "160", "/d/sales.mdf"},
                                {"6", "hr", "2024-01-02 03:04:05", "160", "/d/hr.mdf"}};
  server_->on_query = [&](const utils::Context&, const testsupport::RecordedQuery& q) -> utils::Result<sqldriver::Rows> {
    if (q.sql == kBackupHistorySql) return OneHistoryRow();
    // A catalogue query containing the text "<> 'tempdb'" gets the user databases alone. Otherwise
    // the system rows come too, tempdb among them, so for that selection it is the run itself that
    // has to leave tempdb out.
    sqldriver::Rows rows = q.sql.find("<> 'tempdb'") == std::string::npos ? system : sqldriver::Rows{};
    rows.insert(rows.end(), user.begin(), user.end());
    return rows;
  };
  server_->on_exec = WriteTheBackupFile;
  std::vector<std::string> handed;
  ScopedSeams scoped(RecordingHandOver(&handed));

  struct Case {
    int selection;
    std::vector<std::string> backed_up;
  };
  const Case cases[] = {{models::BakAllDatabases, {"master", "model", "msdb", "sales", "hr"}},
                        {models::BakUserDatabases, {"sales", "hr"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selection);
    handed.clear();
    const size_t executed_before = server_->Executed().size();
    const size_t queried_before = server_->Queries().size();
    const models::Task task = AddTask("sel" + std::to_string(c.selection), {}, c.selection);
    const utils::Status st = ExecDb(utils::Context::Background(), task, std::chrono::system_clock::now());
    ASSERT_TRUE(st.ok()) << st.message();

    const auto executed = server_->Executed();
    std::vector<std::string> backed_up;
    for (size_t i = executed_before; i < executed.size(); ++i) {
      const std::string& sql = executed[i];
      // 17 is the length of "BACKUP DATABASE [". In "BACKUP DATABASE [hr] TO DISK" the closing
      // bracket is at 19, and 19 - 17 leaves the two letters of hr.
      backed_up.push_back(sql.substr(17, sql.find("] TO DISK") - 17));
    }
    EXPECT_EQ(backed_up, c.backed_up);
    EXPECT_EQ(handed, c.backed_up);
    // The catalogue comes first, then one history look per database.
    const auto queries = server_->Queries();
    // Five databases make six queries and two make three: each history lookup succeeds at the
    // first look, so there are no repeats.
    ASSERT_EQ(queries.size() - queried_before, c.backed_up.size() + 1);
    EXPECT_EQ(queries[queried_before].sql, routers::database::MssqlCatalogueSql(c.selection));
    for (size_t i = 0; i < c.backed_up.size(); ++i) {
      EXPECT_EQ(queries[queried_before + 1 + i].params.at(0), c.backed_up[i]);
    }
  }

  // A chosen tempdb is skipped too; alone it leaves nothing to back up.
  const models::Task only_tempdb = AddTask("tmp", {"TempDB"}, models::BakListedDatabases);
  EXPECT_EQ(ExecDb(utils::Context::Background(), only_tempdb, std::chrono::system_clock::now()).message(),
            "task tmp selects no database to back up");
}

// One database the server refuses: those before it are backed up and handed over, the run ends
// with the refused one named, and none after it is started.
TEST_F(MssqlBackupRun, RefusedDatabaseIsNamedAndEndsTheRun) {
  ASSERT_TRUE(models::GSetting::UpdateStorePath(store_->dir() + "/store").ok());
  // The history has a row for every lookup, so an accepted database is done at its first look and
  // the clock need not move.
  server_->on_query = [](const utils::Context&, const testsupport::RecordedQuery&) { return OneHistoryRow(); };
  server_->on_exec = [](const utils::Context& ctx, const std::string& sql) {
    // The brackets tie the match to the quoted database name in the statement, so the file path
    // cannot trigger it.
    if (sql.find("[offline]") != std::string::npos) {
      return utils::Status::Error("[42000] Database 'offline' cannot be opened because it is offline.");
    }
    return WriteTheBackupFile(ctx, sql);
  };
  std::vector<std::string> handed;
  ScopedSeams scoped(RecordingHandOver(&handed));

  const models::Task task = AddTask("mixed", {"sales", "offline", "hr"}, models::BakListedDatabases);
  EXPECT_EQ(ExecDb(utils::Context::Background(), task, std::chrono::system_clock::now()).message(),
            "备份<offline>失败！executing on SQL Server sql1,1433 (database master) failed: [42000] Database "
            "'offline' cannot be opened because it is offline.");
  // The upload of "sales" was made before "offline" was tried, so it stands although the run
  // fails.
  EXPECT_EQ(handed, std::vector<std::string>{"sales"});
  // The statements for "sales" and "offline" were sent; "hr" got none.
  EXPECT_EQ(server_->Executed().size(), 2u);
}

// With "备份后校验" on, the server reads each backup back before it is handed over; a backup it
// cannot read fails the run with the server's reason, is not handed over, and the next database
// is still backed up.
TEST_F(MssqlBackupRun, CheckAfterBackupReadsEveryFileBackAndHoldsBackAFailedOne) {
  ASSERT_TRUE(models::GSetting::UpdateStorePath(store_->dir() + "/store").ok());
  ASSERT_TRUE(models::GSetting::UpdateIsVerify("1").ok());
  EXPECT_EQ(MssqlVerifySql("/b/o'brien.bak"), "RESTORE VERIFYONLY FROM DISK = N'/b/o''brien.bak'");
  server_->on_query = [](const utils::Context&, const testsupport::RecordedQuery&) { return OneHistoryRow(); };
  server_->on_exec = [](const utils::Context& ctx, const std::string& sql) {
    // The verify statement names only the file, so the database is recognised by its directory in
    // the path. The one for "hr" falls through to the line below and succeeds.
    if (sql.starts_with("RESTORE VERIFYONLY") && sql.find("/sales/") != std::string::npos) {
      return utils::Status::Error("[42000] The media family on device is incorrectly formed.");
    }
    return sql.starts_with("BACKUP") ? WriteTheBackupFile(ctx, sql) : utils::Status::Ok();
  };
  std::vector<std::string> handed;
  Seams seams = RecordingHandOver(&handed);
  // The FTP server holds what the stand-in wrote: "backup".
  seams.destination = testsupport::FakeDestinations([&handed](const models::ControlCenter&, destinations::Destination&) {
    testsupport::FakeCalls calls;
    calls.upload = [&handed](const std::string&, const std::string&, const std::string& name) {
      handed.push_back(name.substr(0, name.find("_full_")));
      return utils::Status::Ok();
    };
    calls.stat = [](const std::string&, const std::string&) -> utils::Result<destinations::StoredFile> {
      // 6 is the length of "backup", the content written by WriteTheBackupFile, so the size read
      // back agrees with the local file.
      return destinations::StoredFile{6, ""};
    };
    return calls;
  });
  ScopedSeams scoped(seams);
  const models::Task task = AddTask("checked", {"sales", "hr"}, models::BakListedDatabases);
  // One moment serves both the expected paths and the run. The names contain its timestamp, so a
  // second call to now() could give different ones.
  const auto when = std::chrono::system_clock::now();
  const std::string sales = getBakPath("sales", when, task).Path + "/" +
                            getFileName("sales", RunTimestamp(when), models::DbTypeMssql).Backup;
  const std::string hr = getBakPath("hr", when, task).Path + "/" +
                         getFileName("hr", RunTimestamp(when), models::DbTypeMssql).Backup;

  EXPECT_EQ(ExecDb(utils::Context::Background(), task, when).message(),
            "备份<sales>失败！校验失败：RESTORE VERIFYONLY of " + sales +
                ": executing on SQL Server sql1,1433 (database master) failed: [42000] The media family on device is "
                "incorrectly formed.");
  // Each file is verified directly after its own backup, and the failure for "sales" does not keep
  // "hr" from being backed up. That differs from a failed BACKUP statement or a timeout, which end
  // the run.
  EXPECT_EQ(server_->Executed(), (std::vector<std::string>{MssqlBackupSql("sales", sales), MssqlVerifySql(sales),
                                                           MssqlBackupSql("hr", hr), MssqlVerifySql(hr)}));
  EXPECT_EQ(handed, std::vector<std::string>{"hr"});
}

TEST_F(MssqlBackupRun, ScriptRunsAsOneBatchInMasterAndReportsTheServersError) {
  models::Task task;
  task.Name = "script";
  task.DhostId = host_.Id;
  // The line with GO is part of the text on purpose: the whole script must reach the server as a
  // single, unsplit string.
  task.SqlText = "UPDATE t SET a = 1\nGO\nUPDATE nosuch SET a = 2";
  ASSERT_TRUE(ExecDoSql(utils::Context::Background(), task).ok());
  EXPECT_EQ(server_->Executed(), std::vector<std::string>{task.SqlText});
  EXPECT_EQ(server_->Opened().back(),
            "Provider=SQLOLEDB;Data Source=sql1,1433;Initial Catalog=master;user id=sa;password=pw");

  server_->on_exec = [](const utils::Context&, const std::string&) {
    return utils::Status::Error("[42S02] Invalid object name 'nosuch'.");
  };
  EXPECT_EQ(ExecDoSql(utils::Context::Background(), task).message(),
            "executing on SQL Server sql1,1433 (database master) failed: [42S02] Invalid object name 'nosuch'.");

  // Kinds other than SQL Server and MySQL run nothing; a deleted instance is the lookup error.
  models::DHost other = host_;
  // The copy is to be stored as a new instance, so it must not carry the id of the first.
  other.Id = 0;
  other.Name = "other";
  other.Databasetype = models::DbTypeOracle;
  auto my = store_->AddInstance(other);
  ASSERT_TRUE(my.ok());
  task.DhostId = my->Id;
  EXPECT_TRUE(ExecDoSql(utils::Context::Background(), task).ok());
  // The two are the successful script and the failed one; the Oracle instance added nothing,
  // although the call reported success.
  EXPECT_EQ(server_->Executed().size(), 2u);
  // The task still points at the deleted id, so the next call fails at the lookup.
  ASSERT_TRUE(models::DHost().Delete(my->Id).ok());
  EXPECT_EQ(ExecDoSql(utils::Context::Background(), task).message(),
            utils::Sprintf("instance %d does not exist", my->Id));
}

TEST_F(MssqlBackupRun, TheInstancesTimeOutsBoundConnectingAndTheScript) {
  models::Task task;
  task.Name = "script";
  task.DhostId = host_.Id;
  task.SqlText = "UPDATE t SET a = 1";
  std::vector<bool> bounded;
  server_->on_exec = [&](const utils::Context& ctx, const std::string&) {
    // Records whether the script's context carries a deadline, which is how the execution limit
    // becomes visible here.
    bounded.push_back(ctx.Deadline().has_value());
    return utils::Status::Ok();
  };
  // Left at 0: the driver's own login bound and a script that is not cut short.
  ASSERT_TRUE(ExecDoSql(utils::Context::Background(), task).ok());
  EXPECT_EQ(server_->Opened().back(),
            "Provider=SQLOLEDB;Data Source=sql1,1433;Initial Catalog=master;user id=sa;password=pw");
  models::DHost timed = host_;
  timed.ConnectTimeout = 7;
  timed.ExecTimeout = 30;
  // The change has to be stored, because ExecDoSql gets just the task and finds the instance
  // through its DhostId.
  ASSERT_TRUE(timed.UpdateRecord(timed.Id).ok());
  ASSERT_TRUE(ExecDoSql(utils::Context::Background(), task).ok());
  EXPECT_EQ(server_->Opened().back(),
            "Provider=SQLOLEDB;Data Source=sql1,1433;Initial Catalog=master;user id=sa;password=pw;Connect Timeout=7");
  // The number is read back out of the connection string, so writer and parser agree on the 7
  // seconds.
  EXPECT_EQ(sqldriver::AdoConnectTimeout(server_->Opened().back()), 7);
  // The first run had ExecTimeout 0 and no deadline; the second had 30 and got one. The connect
  // limit takes the other route, through the connection string.
  EXPECT_EQ(bounded, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace dbutil
