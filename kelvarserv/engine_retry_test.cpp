// The engine as a process against a real MariaDB: a refused login ends the run at once with its
// reason, while a server that cannot be reached is retried; the wait shows the failed attempt in
// the run's row, "task run" makes the retry now and "task cancel" ends the run as "已取消".
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "internal/store/store.h"
#include "internal/store/task.h"
#include "internal/store/task_log.h"
#include "kelvarctl/ctl.h"
#include "tests/engine_process.h"
#include "tests/mariadb_server.h"

namespace {

namespace fs = std::filesystem;
using testsupport::EngineProcess;
using namespace std::chrono_literals;

struct CtlResult {
  int status;
  std::string out, err;
};

CtlResult Ctl(const EngineProcess& e, const std::vector<std::string>& args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  const int status = kelvarctl::Run(args, e.Dir(), in, out, err);
  return {status, out.str(), err.str()};
}

// The task's newest run as the store holds it.
models::TaskLog NewestRun(int64_t task_id) {
  models::TaskLog q;
  auto r = q.List({{"TaskId", task_id}});
  return r.ok() && !r->empty() ? r->front() : models::TaskLog{};
}

// Polls the store until the newest run of the task satisfies done (a minute at most).
bool WaitForRun(int64_t task_id, const std::function<bool(const models::TaskLog&)>& done) {
  for (int i = 0; i < 600; ++i) {
    if (done(NewestRun(task_id))) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

class EngineRetry : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = testsupport::MariaDbServer::Start();
    ASSERT_TRUE(db.ok()) << db.message();
    db_ = std::move(db).value();
    ASSERT_TRUE(db_->Exec("CREATE DATABASE shop; CREATE TABLE shop.items (id INT PRIMARY KEY);").ok());
    const int port = testsupport::FreePort();
    engine_ = std::make_unique<EngineProcess>("[default]\ninitial_admin_password=Adm-retry-1\n[server]\nip=127.0.0.1\nport=" +
                                              std::to_string(port) + "\nisopenport=true\n");
    // The engine runs the system's dump tool under the name it looks for.
    std::string tool;
    for (const char* candidate : {"/usr/bin/mariadb-dump", "/usr/bin/mysqldump"}) {
      if (fs::exists(candidate)) {
        tool = candidate;
        break;
      }
    }
    ASSERT_FALSE(tool.empty()) << "no dump tool installed";
    fs::create_directories(engine_->Path("dump/mysql"));
    fs::create_symlink(tool, engine_->Path("dump/mysql/morvikbak_mysqldump_8.0"));
    ASSERT_TRUE(models::OpenStore(engine_->Path(models::kStoreFileName)).ok());
    engine_->Start();
    CtlResult version{-1, "", ""};
    for (int i = 0; i < 600 && version.status != 0; ++i) {
      std::this_thread::sleep_for(100ms);
      version = Ctl(*engine_, {"engine", "version"});
    }
    ASSERT_EQ(version.status, 0) << version.err << engine_->Stderr();
    ASSERT_EQ(Ctl(*engine_, {"storage", "set", "--path", engine_->Path("backups")}).status, 0);
  }

  // An instance of the test's server (or of a port nobody serves) and a backup task of "shop" on
  // it with two retries 1000 s apart; returns the task's id.
  int64_t AddTask(const std::string& name, int port, const std::string& password) {
    const CtlResult host =
        Ctl(*engine_,
            {"instance", "add", "--name", name, "--type", "mysql", "--host", "127.0.0.1", "--port", std::to_string(port),
             "--user", db_->user(), "--password-stdin"},
            password + "\n");
    EXPECT_EQ(host.status, 0) << host.err;
    const std::string host_id = host.out.substr(std::string("instance ").size(), host.out.find(" saved") - 9);
    const CtlResult task = Ctl(*engine_, {"task", "add", "--name", name, "--instance", host_id, "--databases", "shop",
                                          "--daily", "02:30", "--retries", "2", "--retry-interval", "1000"});
    EXPECT_EQ(task.status, 0) << task.err;
    return std::stoll(task.out.substr(std::string("task ").size()));
  }

  std::unique_ptr<testsupport::MariaDbServer> db_;
  std::unique_ptr<EngineProcess> engine_;
};

TEST_F(EngineRetry, ARefusedLoginFailsAtOnceWithItsReason) {
  const int64_t id = AddTask("wrong-password", db_->port(), "not-the-password");
  const std::string sid = std::to_string(id);
  const CtlResult run = Ctl(*engine_, {"task", "run", sid});
  ASSERT_EQ(run.status, 0) << run.err << engine_->Stderr() << engine_->Log();
  EXPECT_EQ(run.out, "task " + sid + " started (see kelvarctl log list)\n");
  ASSERT_TRUE(WaitForRun(id, [](const models::TaskLog& l) { return l.Status == models::TaskLogFailure; }))
      << engine_->Log();
  const models::TaskLog failed = NewestRun(id);
  // One attempt, no retry line: the row says why at once.
  EXPECT_EQ(failed.RetryTimes, 0);
  EXPECT_EQ(failed.Result, "备份<shop>失败！账号密码错误！");
  EXPECT_NE(engine_->Log().find("任务失败#wrong-password#"), std::string::npos) << engine_->Log();
  EXPECT_EQ(engine_->Log().find("任务完成#wrong-password#"), std::string::npos) << engine_->Log();
}

TEST_F(EngineRetry, AServerNotReachedIsRetriedRunNowRetriesAtOnceAndCancelEndsTheRun) {
  const int64_t id = AddTask("closed-port", testsupport::FreePort(), db_->password());
  const std::string sid = std::to_string(id);
  const auto waiting = [](int failed_attempts) {
    return [failed_attempts](const models::TaskLog& l) {
      return l.Status == models::TaskLogRunning &&
             l.Result.find("第" + std::to_string(failed_attempts) + "次执行失败：") != std::string::npos;
    };
  };
  ASSERT_EQ(Ctl(*engine_, {"task", "run", sid}).status, 0);
  ASSERT_TRUE(WaitForRun(id, waiting(1))) << engine_->Log();
  const models::TaskLog first = NewestRun(id);
  EXPECT_TRUE(first.Result.starts_with("第1次执行失败：备份<shop>失败！IP,端口连接失败！")) << first.Result;
  EXPECT_TRUE(first.Result.ends_with(" 重试\n")) << first.Result;
  // The log list shows the running row's reason.
  const CtlResult list = Ctl(*engine_, {"log", "list"});
  EXPECT_NE(list.out.find("第1次执行失败：备份<shop>失败！IP,端口连接失败！"), std::string::npos) << list.out;

  // Run now during the wait: the second attempt of the same run starts at once.
  const CtlResult woken = Ctl(*engine_, {"task", "run", sid});
  EXPECT_EQ(woken.status, 0) << woken.err;
  EXPECT_EQ(woken.out, "task " + sid + " was waiting to retry and retries now (see kelvarctl log list)\n");
  ASSERT_TRUE(WaitForRun(id, waiting(2))) << engine_->Log();
  EXPECT_EQ(NewestRun(id).Id, first.Id);

  // Cancel during the next wait: no third attempt, the row says so.
  const CtlResult cancelled = Ctl(*engine_, {"task", "cancel", sid});
  EXPECT_EQ(cancelled.status, 0) << cancelled.err;
  EXPECT_EQ(cancelled.out, "task " + sid + " cancelled (its run is recorded as 已取消)\n");
  ASSERT_TRUE(WaitForRun(id, [](const models::TaskLog& l) { return l.Status == models::TaskLogFailure; }))
      << engine_->Log();
  const models::TaskLog ended = NewestRun(id);
  EXPECT_EQ(ended.Id, first.Id);
  EXPECT_EQ(ended.RetryTimes, 1);
  EXPECT_TRUE(ended.Result.starts_with("第1次执行失败：")) << ended.Result;
  EXPECT_NE(ended.Result.find("\n第2次执行失败："), std::string::npos) << ended.Result;
  EXPECT_TRUE(ended.Result.ends_with("\n已取消")) << ended.Result;

  // Nothing runs any more: a second cancel says so, with a failing exit.
  const CtlResult none = Ctl(*engine_, {"task", "cancel", sid});
  EXPECT_NE(none.status, 0);
  EXPECT_NE(none.err.find("task " + sid + " has no run under way"), std::string::npos) << none.err;
}

}  // namespace
