/*
 * Checks how nodes are stored and looked up, how tasks are linked to them, and that reading tasks
 * brings their nodes along. The fixture class adds nodes and tasks through the models' own Create,
 * and the tests then link them with SetTaskNodes. Results are read back through the models or by
 * raw SQL, which shows the link rows themselves. Raw SQL also sets up states that the models don't
 * produce here, such as a link to a node that doesn't exist.
 */
#include "internal/store/node.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/store/task.h"
#include "tests/log_capture.h"
#include "tests/store_fixture.h"

namespace models {
namespace {

class NodeTest : public testsupport::StoreTest {
 protected:
  int64_t AddNode(const std::string& name, int64_t port, const std::string& alias) {
    Node n;
    n.Name = name;
    n.Port = port;
    n.Alias = alias;
    auto id = n.Create();
    // ASSERT needs a function that returns void, so a failed insert is recorded with EXPECT and
    // the helper goes on to return 0.
    EXPECT_TRUE(id.ok()) << id.message();
    return id.value_or(0);
  }
  int64_t AddTask(const std::string& name, int level = TaskLevelParent) {
    Task t;
    t.Name = name;
    t.Spec = "0 0 1 * * *";
    t.Protocol = TaskRPC;
    t.Command = "backup.sh";
    t.Status = Enabled;
    t.Level = level;
    auto id = t.Create();
    EXPECT_TRUE(id.ok()) << id.message();
    return id.value_or(0);
  }
  // "alias-name:port" of each node, in order.
  static std::vector<std::string> Names(const std::vector<TaskHostDetail>& hosts) {
    std::vector<std::string> out;
    for (const auto& h : hosts) out.push_back(h.Alias + "-" + h.Name + ":" + std::to_string(h.Port));
    return out;
  }
};

TEST_F(NodeTest, StoredReadUpdatedListedAndCheckedByAddress) {
  const int64_t a = AddNode("10.0.0.5", 5921, "财务库");
  const int64_t b = AddNode("node-b.example", 5922, "");
  Node n;
  ASSERT_TRUE(n.Find(a).ok());
  EXPECT_EQ(n.Id, a);
  EXPECT_EQ(n.Name, "10.0.0.5");
  EXPECT_EQ(n.Alias, "财务库");
  EXPECT_EQ(n.Port, 5921);

  n.Name = "10.0.0.6";
  n.Port = 6000;
  n.Alias = "财务";
  n.Remark = "moved";
  auto rows = n.UpdateRecord(a);
  ASSERT_TRUE(rows.ok()) << rows.message();
  EXPECT_EQ(*rows, 1);
  // Reading the columns by SQL checks the stored row itself, independent of how Find fills a Node.
  EXPECT_EQ(Raw("SELECT name, alias, port, remark FROM node WHERE id = " + std::to_string(a)),
            (std::vector<std::vector<std::string>>{{"10.0.0.6", "财务", "6000", "moved"}}));

  auto all = Node().List({});
  ASSERT_TRUE(all.ok()) << all.message();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ(all->at(0).Id, b);  // newest first

  struct Case {
    std::string name;
    int64_t port, id;
    bool taken;
  };
  // The id is the node being edited, whose own row doesn't count. With id a, its own address is
  // free, while node b's address is taken; id 0 leaves out no row, so a's address then counts as
  // taken.
  const Case cases[] = {
      {"10.0.0.6", 6000, 0, true},    // another node's address
      {"10.0.0.6", 6000, a, false},   // its own
      {"10.0.0.6", 5922, 0, false},   // same name, other port
      {"node-b.example", 5922, a, true},
  };
  for (const auto& c : cases) {
    auto taken = Node().AddressExists(c.name, c.port, c.id);
    ASSERT_TRUE(taken.ok()) << taken.message();
    EXPECT_EQ(*taken, c.taken) << c.name << ":" << c.port << " id " << c.id;
  }
}

// Every read the engine or the console makes of tasks gives a task its nodes in link order.
TEST_F(NodeTest, EveryTaskReadFillsTheLinkedNodesInLinkOrder) {
  const int64_t a = AddNode("10.0.0.5", 5921, "a");
  const int64_t b = AddNode("10.0.0.7", 5922, "b");
  const int64_t linked = AddTask("remote");
  const int64_t child = AddTask("child", TaskLevelChild);
  AddTask("bare");
  // Node b is linked before a although a has the lower id, so a read that sorted by node id
  // instead of link order would fail.
  ASSERT_TRUE(SetTaskNodes(linked, {b, a}).ok());
  ASSERT_TRUE(SetTaskNodes(child, {a}).ok());

  // Each read is wrapped to return a list of tasks, so one loop can check them all. Detail returns
  // a single task and is called once per id to build its list.
  const std::vector<std::pair<const char*, std::function<utils::Result<std::vector<Task>>()>>> reads = {
      {"ActiveList", [] { return Task::ActiveList(1, 100); }},
      {"ActiveListAfter", [] { return Task::ActiveListAfter(0, 100); }},
      {"ListAll", [] { return Task::ListAll(); }},
      {"GetDependencyTaskList", [&] { return Task::GetDependencyTaskList(std::to_string(child)); }},
      {"Detail", [&]() -> utils::Result<std::vector<Task>> {
         std::vector<Task> out;
         // The third id belongs to "bare", created right after the child, so it is two above the
         // linked task's id. It has no links and must come back with no nodes.
         for (int64_t id : {linked, child, linked + 2}) {
           auto t = Task::Detail(id);
           if (!t.ok()) return t.status();
           out.push_back(*t);
         }
         return out;
       }},
  };
  for (const auto& [name, read] : reads) {
    SCOPED_TRACE(name);
    auto tasks = read();
    ASSERT_TRUE(tasks.ok()) << tasks.message();
    // An empty result would skip the loop below and pass without checking anything.
    ASSERT_FALSE(tasks->empty());
    for (const Task& t : *tasks) {
      std::vector<std::string> want;
      if (t.Id == linked) want = {"b-10.0.0.7:5922", "a-10.0.0.5:5921"};
      if (t.Id == child) want = {"a-10.0.0.5:5921"};
      EXPECT_EQ(Names(t.Hosts), want) << t.Name;
      for (const auto& h : t.Hosts) EXPECT_EQ(h.TaskId, t.Id);
    }
  }
  auto missing = Task::Detail(999);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->Id, 0);
}

TEST_F(NodeTest, SettingATasksNodesReplacesItsLinksOnly) {
  const int64_t a = AddNode("10.0.0.5", 5921, "a");
  const int64_t b = AddNode("10.0.0.7", 5922, "b");
  const int64_t t1 = AddTask("one");
  const int64_t t2 = AddTask("two");
  // Node a is given twice but must be linked once, at its first position, so the stored order is
  // a, b.
  ASSERT_TRUE(SetTaskNodes(t1, {a, b, a}).ok());
  ASSERT_TRUE(SetTaskNodes(t2, {b}).ok());
  const auto links = [&](int64_t task) {
    return Raw("SELECT host_id FROM task_host WHERE task_id = " + std::to_string(task) + " ORDER BY id");
  };
  EXPECT_EQ(links(t1), (std::vector<std::vector<std::string>>{{std::to_string(a)}, {std::to_string(b)}}));
  ASSERT_TRUE(SetTaskNodes(t1, {b}).ok());
  EXPECT_EQ(links(t1), (std::vector<std::vector<std::string>>{{std::to_string(b)}}));
  ASSERT_TRUE(SetTaskNodes(t1, {}).ok());
  EXPECT_TRUE(links(t1).empty());
  // Task two's link must survive each replacement made for task one, including the empty list that
  // clears it.
  EXPECT_EQ(links(t2), (std::vector<std::vector<std::string>>{{std::to_string(b)}}));
}

TEST_F(NodeTest, DeletingANodeRemovesItsLinksAndKeepsTheOthers) {
  const int64_t a = AddNode("10.0.0.5", 5921, "a");
  const int64_t b = AddNode("10.0.0.7", 5922, "b");
  const int64_t t1 = AddTask("one");
  const int64_t t2 = AddTask("two");
  ASSERT_TRUE(SetTaskNodes(t1, {a, b}).ok());
  ASSERT_TRUE(SetTaskNodes(t2, {a}).ok());
  auto rows = Node().Delete(a);
  ASSERT_TRUE(rows.ok()) << rows.message();
  EXPECT_EQ(*rows, 1);
  // Task one keeps its link to b, while task two, linked only to a, is left with no link row at
  // all.
  EXPECT_EQ(Raw("SELECT task_id, host_id FROM task_host ORDER BY id"),
            (std::vector<std::vector<std::string>>{{std::to_string(t1), std::to_string(b)}}));
  EXPECT_EQ(RawOne("SELECT count(*) FROM node"), "1");
  // Deleting the same node again is no error; the row count of 0 is the only sign that nothing was
  // there.
  auto gone = Node().Delete(a);
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(*gone, 0);
}

TEST_F(NodeTest, LinkToAMissingNodeIsSkippedWithALogLine) {
  const int64_t a = AddNode("10.0.0.5", 5921, "a");
  const int64_t t = AddTask("remote");
  ASSERT_TRUE(SetTaskNodes(t, {a}).ok());
  // The dangling link is written by SQL because Node::Delete takes a node's links away with it. No
  // node has id 404 here.
  Raw("INSERT INTO task_host (task_id, host_id) VALUES (" + std::to_string(t) + ", 404)");
  testsupport::LogCapture log;
  auto task = Task::Detail(static_cast<int>(t));
  ASSERT_TRUE(task.ok()) << task.message();
  EXPECT_EQ(Names(task->Hosts), (std::vector<std::string>{"a-10.0.0.5:5921"}));
  EXPECT_TRUE(log.Has("WRN", "任务" + std::to_string(t) + "关联的远程主机404不存在, 已跳过"));
}

// Lists longer than one query's worth of ids still reach every task's nodes.
TEST_F(NodeTest, LongListsReachTheNodesOfEveryTask) {
  // The ids fill two queries of 500 and a third of 203. Whether the list runs up or down, tasks 1,
  // 600 and 1203 fall into three different queries, so a batch that was dropped would lose one of
  // them.
  constexpr int kTasks = 1203;
  // The task table starts empty, so the generated rows are expected to get ids 1 to 1203, which
  // the links below rely on.
  Raw("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kTasks) +
      ") INSERT INTO task (name, spec, protocol, command, task_type, status, res_one, res_two, res_three, res_four, "
      "created) SELECT 't' || i, '0 0 1 * * *', 4, 'x', 0, 1, '', '', '', '', '2026-01-01 00:00:00' FROM n");
  const int64_t a = AddNode("10.0.0.5", 5921, "a");
  for (int64_t id : {int64_t{1}, int64_t{600}, int64_t{kTasks}}) ASSERT_TRUE(SetTaskNodes(id, {a}).ok());
  auto all = Task::ListAll();
  ASSERT_TRUE(all.ok()) << all.message();
  ASSERT_EQ(all->size(), static_cast<size_t>(kTasks));
  // The id check in the loop only rejects nodes on the wrong tasks. The count catches the opposite
  // case, a linked task that came back without its node.
  int with_nodes = 0;
  for (const Task& t : *all) {
    if (t.Hosts.empty()) continue;
    ++with_nodes;
    EXPECT_TRUE(t.Id == 1 || t.Id == 600 || t.Id == kTasks) << t.Id;
  }
  EXPECT_EQ(with_nodes, 3);
}

}  // namespace
}  // namespace models
