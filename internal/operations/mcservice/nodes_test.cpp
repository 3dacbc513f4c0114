/*
 * Tests node saves, deletes and list rows against a store supplied by the fixture. Nodes and tasks
 * are created through the same operations the front ends use, so the route checks take part. One
 * test goes through the refusals, the other follows which tasks each change reports.
 */
#include "internal/operations/mcservice/nodes.h"

#include <gtest/gtest.h>

#include "internal/operations/mcservice/tasks.h"
#include "tests/store_fixture.h"

namespace mcservice {
namespace {

models::Node N(int64_t id, const std::string& host, int64_t port, const std::string& alias = "", const std::string& remark = "") {
  models::Node n;
  n.Id = id;
  n.Name = host;
  n.Port = port;
  n.Alias = alias;
  n.Remark = remark;
  return n;
}

class NodeOperationsTest : public testsupport::StoreTest {
 protected:
  // A failed save is recorded and gives id 0, so the test runs on and later expectations may fail
  // as a consequence.
  int64_t Node(const std::string& host, int64_t port, const std::string& alias = "") {
    const NodeChange saved = SaveNode(N(0, host, port, alias));
    EXPECT_TRUE(saved.ok) << saved.message;
    return saved.ok ? saved.id : 0;
  }
  // Stores a task of the remote protocol linked to the given nodes; these links are what
  // TasksOnNode searches.
  int64_t RemoteTask(const std::string& name, std::vector<int64_t> nodes) {
    TaskForm f;
    f.Name = name;
    f.Spec = "0 0 3 * * ?";
    f.Protocol = models::TaskRPC;
    f.Command = "vacuumdb -a";
    f.NodeIds = std::move(nodes);
    auto id = StoreTask(f);
    EXPECT_TRUE(id.ok()) << id.message();
    return id.ok() ? *id : 0;
  }
};

// The page's messages are the routes' for every refusal; nothing is stored on one.
TEST_F(NodeOperationsTest, RefusalsCarryTheRoutesMessages) {
  // This node must exist first: the duplicate case below collides with it.
  Node("10.0.0.5", 5921);
  struct Case {
    models::Node form;
    const char* message;
  };
  const std::vector<Case> cases = {
      {N(0, "  ", 5921), "节点地址不能为空"},
      {N(0, "10.0.0.6", 0), "节点端口取值1-65535"},
      {N(0, "10.0.0.6", 65536), "节点端口取值1-65535"},
      {N(0, " 10.0.0.5 ", 5921, "again"), "节点已存在"},
      {N(99, "10.0.0.9", 5921), "节点不存在"},
  };
  for (const auto& tc : cases) {
    const NodeChange got = SaveNode(tc.form);
    EXPECT_FALSE(got.ok) << tc.message;
    EXPECT_EQ(got.message, tc.message);
  }
  // Only the node stored at the start is left, so none of the refused forms added a row.
  EXPECT_EQ(RawOne("SELECT count(*) FROM node"), "1");
  EXPECT_EQ(DeleteNode(99).message, "节点不存在");
}

// A changed or deleted node names the tasks that run on it, so the engine reads them again.
TEST_F(NodeOperationsTest, ChangesNameTheTasksOnTheNode) {
  const int64_t a = Node("10.0.0.5", 5921, "财务库");
  const int64_t b = Node("10.0.0.7", 5921);
  // The task vacuum sits on both nodes, so it must show up in the changes of either one.
  const int64_t t1 = RemoteTask("vacuum", {b, a});
  const int64_t t2 = RemoteTask("reindex", {b});
  const int64_t t3 = RemoteTask("analyze", {a});

  const NodeChange added = SaveNode(N(0, "10.0.0.8", 22));
  EXPECT_TRUE(added.ok);
  EXPECT_EQ(added.message, "节点保存成功");
  EXPECT_TRUE(added.tasks.empty());

  const NodeChange moved = SaveNode(N(b, "10.0.0.70", 5922, "", "moved"));
  EXPECT_TRUE(moved.ok);
  EXPECT_EQ(moved.id, b);
  EXPECT_EQ(moved.tasks, (std::vector<int64_t>{t2, t1}));  // tasks newest first

  const auto rows = NodeRows();
  // The rows come newest node first too: row 0 is the node just added, without tasks, and row 1 is
  // the moved one.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].node.Name, "10.0.0.70");
  EXPECT_EQ(rows[1].tasks, std::to_string(t2) + ", " + std::to_string(t1));
  EXPECT_EQ(rows[0].tasks, "");

  const NodeChange gone = DeleteNode(a);
  EXPECT_TRUE(gone.ok);
  EXPECT_EQ(gone.message, "节点删除成功");
  // Vacuum is named although it still runs on the other node, because its list of hosts has
  // changed as well.
  EXPECT_EQ(gone.tasks, (std::vector<int64_t>{t3, t1}));
  // Deleting the node also removed its task links, which is why DeleteNode has to collect the
  // tasks beforehand.
  EXPECT_EQ(RawOne("SELECT count(*) FROM task_host WHERE host_id = " + std::to_string(a)), "0");
}

}  // namespace
}  // namespace mcservice
