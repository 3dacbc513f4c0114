/*
 * Checks the editor's HTTP and remote kinds from a stored task to the form that is saved. Some
 * tests call the kind helpers directly, while others go through CheckTaskEdit and MakeTaskForm, so
 * they also cover how the wider editor uses those helpers. Most cases start from a small builder
 * that returns a valid object, then change what the case is about.
 */
#include "internal/operations/mcservice/taskkinds.h"

#include <gtest/gtest.h>

#include "internal/operations/mcservice/taskedit.h"

namespace mcservice {
namespace {

// Sets just the two fields that EditorKindOf reads; the rest keep the defaults of models::Task.
models::Task Stored(int task_type, int protocol) {
  models::Task t;
  t.TaskType = task_type;
  t.Protocol = protocol;
  return t;
}

// Every kind the engine runs opens on its own item; kelvarctl stores HTTP and remote tasks
// without an execution type.
TEST(TaskKinds, StoredTaskOpensOnItsKind) {
  struct Case {
    int task_type, protocol, kind;
  };
  // The row without an execution type but with TaskDataBase expects TaskExeBackup, which holds the
  // two constants to the same value. Protocol 9 matches no known kind and must fall through to 0.
  const std::vector<Case> cases = {
      {models::TaskExeBackup, models::TaskDataBase, models::TaskExeBackup},
      {models::TaskExeSql, models::TaskDoSql, models::TaskExeSql},
      {models::TaskExeNone, models::TaskDataBase, models::TaskExeBackup},
      {models::TaskExeNone, models::TaskHTTP, kEditHttp},
      {models::TaskExeNone, models::TaskRPC, kEditRemote},
      {models::TaskExeNone, 9, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(EditorKindOf(Stored(c.task_type, c.protocol)), c.kind) << c.protocol;
}

models::Node N(int64_t id, const std::string& host, int64_t port, const std::string& alias) {
  models::Node n;
  n.Id = id;
  n.Name = host;
  n.Port = port;
  n.Alias = alias;
  return n;
}

// Fills the fields of both kinds whatever the kind is, so a test can tell whether the unused ones
// are ignored. No instance is set, which is why the same edit passes as HTTP but fails as a
// backup.
TaskEdit Request(int kind) {
  TaskEdit e;
  e.name = "ping";
  e.exe_type = kind;
  // The schedule has to hold a value here, because one case below changes its kind through the
  // pointer.
  e.schedule = ScheduleChoice{};
  // The blanks on both sides are deliberate: the check must accept them and the saved form must
  // lose them.
  e.request.url = " https://example.com/hook?a=1 ";
  e.request.http_method = models::TaskHttpMethodPost;
  e.request.command = "vacuumdb -a";
  // Descending ids, so sorting the nodes anywhere on the way would show.
  e.request.nodes = {2, 1};
  return e;
}

// No instance is asked of these kinds; their own fields are, after the execution type.
TEST(TaskKinds, ChecksInOrder) {
  struct Case {
    const char* what;
    int kind;
    // A plain function pointer is enough because none of the lambdas captures anything.
    void (*change)(TaskEdit&);
    const char* message;  // nullptr: passes
  };
  // Most rows spoil one field. Two rows change a second one to pin the order: an empty name is
  // reported ahead of an empty address, and an empty address is reported even when the schedule
  // has been switched to weekly.
  const std::vector<Case> cases = {
      {"http without instance", kEditHttp, [](TaskEdit&) {}, nullptr},
      {"remote without instance", kEditRemote, [](TaskEdit&) {}, nullptr},
      {"blank address", kEditHttp, [](TaskEdit& e) { e.request.url = "  "; }, "请填写请求地址！"},
      {"address without scheme", kEditHttp, [](TaskEdit& e) { e.request.url = "example.com"; }, "请求地址必须以 http:// 或 https:// 开头！"},
      {"ftp address", kEditHttp, [](TaskEdit& e) { e.request.url = "ftp://example.com"; }, "请求地址必须以 http:// 或 https:// 开头！"},
      {"name before address", kEditHttp, [](TaskEdit& e) { e.name = ""; e.request.url = ""; }, "任务名称不能为空！"},
      {"address before schedule", kEditHttp, [](TaskEdit& e) { e.request.url = ""; e.schedule->kind = kWeekly; }, "请填写请求地址！"},
      {"blank command", kEditRemote, [](TaskEdit& e) { e.request.command = " "; }, "请填写远程命令！"},
      {"no nodes", kEditRemote, [](TaskEdit& e) { e.request.nodes.clear(); }, "请选择执行节点！"},
      {"backup still needs an instance", models::TaskExeBackup, [](TaskEdit&) {}, "请选择实例！"},
  };
  for (const auto& c : cases) {
    TaskEdit e = Request(c.kind);
    c.change(e);
    const auto got = CheckTaskEdit(e);
    if (c.message == nullptr) {
      EXPECT_FALSE(got) << c.what << ": " << got.value_or("");
    } else {
      // The placeholder makes an edit that wrongly passes fail with a readable difference instead
      // of an empty text.
      EXPECT_EQ(got.value_or("<passes>"), c.message) << c.what;
    }
  }
}

// The saved form keeps the kind: protocol set, no execution type, the request's fields.
TEST(TaskKinds, SavedFormKeepsTheKind) {
  const TaskForm http = MakeTaskForm(Request(kEditHttp));
  EXPECT_EQ(http.Protocol, models::TaskHTTP);
  EXPECT_EQ(http.TaskType, models::TaskExeNone);
  EXPECT_EQ(http.Command, "https://example.com/hook?a=1");
  EXPECT_EQ(http.HttpMethod, models::TaskHttpMethodPost);
  // The node list must be unset, not merely empty, for a task that has no nodes.
  EXPECT_FALSE(http.NodeIds);

  const TaskForm remote = MakeTaskForm(Request(kEditRemote));
  EXPECT_EQ(remote.Protocol, models::TaskRPC);
  EXPECT_EQ(remote.TaskType, models::TaskExeNone);
  EXPECT_EQ(remote.Command, "vacuumdb -a");
  EXPECT_EQ(remote.NodeIds, (std::vector<int64_t>{2, 1}));

  // This request still carries an address, a command and nodes from the builder; none of them may
  // leak into a backup's form.
  const TaskForm backup = MakeTaskForm(Request(models::TaskExeBackup));
  EXPECT_EQ(backup.Protocol, models::TaskDataBase);
  EXPECT_EQ(backup.Command, "");
  EXPECT_FALSE(backup.NodeIds);
}

TEST(TaskKinds, StoredRequestReadBack) {
  models::Task http = Stored(models::TaskExeNone, models::TaskHTTP);
  http.Command = "http://10.0.0.1/run";
  http.HttpMethod = 7;  // anything but GET is a POST
  EXPECT_EQ(RequestOf(http).url, "http://10.0.0.1/run");
  EXPECT_EQ(RequestOf(http).http_method, models::TaskHttpMethodPost);
  // Fields of the other kind stay empty even though both kinds are stored in the same Command
  // column.
  EXPECT_EQ(RequestOf(http).command, "");

  models::Task remote = Stored(models::TaskExeNone, models::TaskRPC);
  remote.Command = "reindexdb -a";
  remote.Hosts.resize(2);
  // Ids 5 and 3 are out of numeric order, so the read-back must follow the order of Hosts.
  remote.Hosts[0].HostId = 5;
  remote.Hosts[1].HostId = 3;
  EXPECT_EQ(RequestOf(remote).command, "reindexdb -a");
  EXPECT_EQ(RequestOf(remote).nodes, (std::vector<int64_t>{5, 3}));
  EXPECT_EQ(RequestOf(remote).url, "");
}

// Linked nodes keep the order they run in; ticked ones follow in list order; unticked ones go.
TEST(TaskKinds, NodeChoices) {
  // The list runs 3, 2, 1 while the linked ids are 1, 3, so the ticks below are right only if they
  // are matched by id and not by position.
  const std::vector<models::Node> nodes = {N(3, "10.0.0.3", 5921, ""), N(2, "db2", 22, "财务库"), N(1, "10.0.0.1", 5921, "")};
  const auto rows = NodeChoiceRows(nodes, {1, 3});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].text, "10.0.0.3:5921");
  EXPECT_EQ(rows[1].text, "财务库 (db2:22)");
  EXPECT_EQ((std::vector<bool>{rows[0].ticked, rows[1].ticked, rows[2].ticked}), (std::vector<bool>{true, false, true}));

  EXPECT_EQ(ChosenNodes({1, 3}, {3, 2, 1}), (std::vector<int64_t>{1, 3, 2}));
  // Node 1 was linked but is no longer ticked, so it goes.
  EXPECT_EQ(ChosenNodes({1, 3}, {3}), (std::vector<int64_t>{3}));
  EXPECT_EQ(ChosenNodes({}, {2, 2}), (std::vector<int64_t>{2}));
}

}  // namespace
}  // namespace mcservice
