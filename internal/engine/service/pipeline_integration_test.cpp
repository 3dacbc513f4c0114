// Whole runs through the job pipeline on a real store with real peers: a remote command on a
// real rpc.Task node, and an HTTP task whose notification reaches a webhook receiver through the
// real notification dispatcher.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/base/utils/format.h"
#include "internal/connections/notify/dispatcher.h"
#include "internal/engine/service/pipeline.h"
#include "internal/store/node.h"
#include "internal/store/settings.h"
#include "tests/grpc_node.h"
#include "tests/http_server.h"
#include "tests/store_fixture.h"

namespace service {
namespace {

constexpr size_t kSlots = 10;
constexpr int kNotifyAlways = 2;
constexpr int kNotifyWebHook = 3;
constexpr std::chrono::seconds kWait{10};

class PipelineIntegrationTest : public testsupport::StoreTest {
 protected:
  // Runs one firing of the task to its end on this thread.
  void RunOnce(const models::Task& task) {
    Pipeline pipeline(PipelineEnv{SystemClock(), ModelsStore(), notify::Push, CreateHandler}, kSlots,
                      [](models::Task) {}, [](std::function<void()> f) { f(); });
    auto job = pipeline.createJob(task);
    ASSERT_TRUE(job);
    job();
  }
  int Store(models::Task& task) {
    auto id = task.Create();
    EXPECT_TRUE(id.ok()) << id.message();
    task.Id = id.value_or(0);
    return task.Id;
  }
};

TEST_F(PipelineIntegrationTest, RemoteCommandOutputIsWrittenToTheTaskLog) {
  auto node = testsupport::GrpcNode::Start();
  ASSERT_TRUE(node.ok()) << node.message();
  const int port = (*node)->port();
  struct Case {
    std::string command;
    std::string status;
    std::string result;
  };
  const Case cases[] = {
      {"echo 已导出 3 张表", "2", utils::Sprintf("主机: [node-a-127.0.0.1:%d]\n\n已导出 3 张表\n\n", port)},
      {"fail 已导出 1 张表|磁盘已满", "0", utils::Sprintf("主机: [node-a-127.0.0.1:%d]\n磁盘已满\n已导出 1 张表\n\n", port)},
  };
  for (const auto& c : cases) {
    models::Task task;
    task.Name = "remote";
    task.Protocol = models::TaskRPC;
    task.Command = c.command;
    task.Timeout = 30;
    task.NotifyStatus = 0;
    task.Status = models::Enabled;
    Store(task);
    models::TaskHostDetail host;
    host.Name = "127.0.0.1";
    host.Port = port;
    host.Alias = "node-a";
    task.Hosts = {host};
    RunOnce(task);
    const auto rows = Raw("SELECT status, result FROM task_log WHERE task_id = " + std::to_string(task.Id));
    ASSERT_EQ(rows.size(), 1u) << c.command;
    EXPECT_EQ(rows[0], (std::vector<std::string>{c.status, c.result})) << c.command;
  }
  const auto calls = (*node)->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].timeout, 30);
  EXPECT_GT(calls[0].id, 0);
}

// The task as the scheduler reads it from the store reaches every node linked to it.
TEST_F(PipelineIntegrationTest, RemoteTaskRunsOnEveryLinkedNode) {
  auto first = testsupport::GrpcNode::Start();
  ASSERT_TRUE(first.ok()) << first.message();
  auto second = testsupport::GrpcNode::Start();
  ASSERT_TRUE(second.ok()) << second.message();
  std::vector<int64_t> nodes;
  for (const auto& [alias, port] : {std::pair{"node-a", (*first)->port()}, std::pair{"node-b", (*second)->port()}}) {
    models::Node n;
    n.Name = "127.0.0.1";
    n.Port = port;
    n.Alias = alias;
    auto id = n.Create();
    ASSERT_TRUE(id.ok()) << id.message();
    nodes.push_back(*id);
  }
  models::Task task;
  task.Name = "remote";
  task.Protocol = models::TaskRPC;
  task.Command = "echo 已清理";
  task.Timeout = 30;
  task.NotifyStatus = 0;
  task.Status = models::Enabled;
  Store(task);
  ASSERT_TRUE(models::SetTaskNodes(task.Id, nodes).ok());

  auto loaded = ModelsStore().ActiveListAfter(0, 10);
  ASSERT_TRUE(loaded.ok()) << loaded.message();
  ASSERT_EQ(loaded->size(), 1u);
  RunOnce(loaded->front());

  const auto rows = Raw("SELECT status, result, hostname FROM task_log WHERE task_id = " + std::to_string(task.Id));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "2");
  for (const auto& [alias, port] : {std::pair{"node-a", (*first)->port()}, std::pair{"node-b", (*second)->port()}}) {
    EXPECT_NE(rows[0][1].find(utils::Sprintf("主机: [%s-127.0.0.1:%d]\n\n已清理\n\n", alias, port)), std::string::npos)
        << rows[0][1];
    EXPECT_NE(rows[0][2].find(utils::Sprintf("%s - 127.0.0.1<br>", alias)), std::string::npos) << rows[0][2];
  }
  EXPECT_EQ(rows[0][1].size(), 2 * utils::Sprintf("主机: [node-a-127.0.0.1:%d]\n\n已清理\n\n", (*first)->port()).size());
  EXPECT_EQ((*first)->Calls().size(), 1u);
  EXPECT_EQ((*second)->Calls().size(), 1u);
}

TEST_F(PipelineIntegrationTest, RemoteCommandWithoutNodesFails) {
  models::Task task;
  task.Name = "remote";
  task.Protocol = models::TaskRPC;
  task.Command = "echo never";
  task.NotifyStatus = 0;
  task.Status = models::Enabled;
  Store(task);
  RunOnce(task);
  const auto rows = Raw("SELECT status, result FROM task_log WHERE task_id = " + std::to_string(task.Id));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"0", "没有可执行的远程主机"}));
}

TEST_F(PipelineIntegrationTest, HttpRunsAreAnnouncedToTheWebhookAsJson) {
  testsupport::HttpServer server;
  ASSERT_TRUE(server.Start().ok());
  const std::string body = "said \"hi\" \\ then\nbroke <b>bold</b>";
  server.Handle("/job", testsupport::Reply(200, body));
  server.Handle("/hook", testsupport::Reply(200, "ok"));
  for (const auto& [key, value] :
       {std::pair<std::string, std::string>{"url", server.Url("/hook")},
        {"template",
         "\n{\n  \"task_id\": \"{{.TaskId}}\",\n  \"task_name\": \"{{.TaskName}}\",\n  \"status\": \"{{.Status}}\",\n"
         "  \"result\": \"{{.Result}}\"\n}\n"}}) {
    models::Setting row;
    row.Code = "webhook";
    row.Key = key;
    row.Value = value;
    ASSERT_TRUE(row.Create().ok());
  }
  notify::Options fast;
  fast.interval = std::chrono::milliseconds(20);
  fast.retry_pause = std::chrono::milliseconds(10);
  notify::Start(fast);

  models::Task task;
  task.Name = "ping <prod>";
  task.Protocol = models::TaskHTTP;
  task.HttpMethod = models::TaskHTTPMethodGet;
  task.Command = server.Url("/job");
  task.Timeout = 5;
  task.NotifyStatus = kNotifyAlways;
  task.NotifyType = kNotifyWebHook;
  task.Status = models::Enabled;
  Store(task);
  RunOnce(task);
  RunOnce(task);
  ASSERT_TRUE(notify::WaitIdle(kWait));

  std::vector<nlohmann::json> hooks;
  for (const auto& r : server.Requests())
    if (r.path == "/hook") hooks.push_back(nlohmann::json::parse(r.body, nullptr, false));
  ASSERT_EQ(hooks.size(), 2u);
  for (const auto& j : hooks) {
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j, nlohmann::json({{"task_id", std::to_string(task.Id)},
                                 {"task_name", "ping <prod>"},
                                 {"status", "成功"},
                                 {"result", body}}));
  }
}

}  // namespace
}  // namespace service
