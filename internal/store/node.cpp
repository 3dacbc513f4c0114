/*
 * Stores remote nodes and the task_host rows that link tasks to them. Node's methods work on the
 * node table, SetTaskNodes rewrites one task's links, and TaskNodes joins both tables to give
 * tasks their nodes. Link order is carried by the task_host id: SetTaskNodes inserts in the order
 * given and TaskNodes sorts by that id. Changes that touch several rows run in one write
 * transaction, so a failure leaves no half-made set of links.
 */
#include "internal/store/node.h"

#include <algorithm>

#include "internal/base/logger/logger.h"
#include "internal/store/schema.h"

namespace models {
namespace {

// Bound parameters per statement stay far below SQLite's limit, however many tasks a list holds.
constexpr size_t kIdsPerQuery = 500;

// A text column as text, whatever SQLite handed back for it.
std::string TextOf(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  // An integer 10 becomes "10"; a null, or a value of another type, falls through to the empty
  // text below.
  if (const auto* n = std::get_if<int64_t>(&v)) return std::to_string(*n);
  return "";
}

}  // namespace

utils::Result<int64_t> Node::Create() { return Insert(NodeTable(), this); }

utils::Result<int64_t> Node::UpdateRecord(int64_t id) {
  return UpdateColumns(NodeTable(), *this, id, {"name", "alias", "port", "remark"});
}

utils::Result<int64_t> Node::Delete(int64_t id) {
  int64_t rows = 0;
  auto st = WriteTransaction([&](Lease& tx) -> utils::Status {
    if (auto links = tx->Exec("DELETE FROM task_host WHERE host_id = ?", {{id}}); !links.ok()) return links.status();
    auto node = tx->Exec("DELETE FROM node WHERE id = ?", {{id}});
    if (!node.ok()) return node.status();
    // Only the node's own row is counted, not the links removed before it, so 0 tells the caller
    // that no such node existed.
    rows = node->rows;
    return utils::Status::Ok();
  });
  if (!st.ok()) return st;
  return rows;
}

utils::Status Node::Find(int64_t id) { return FindById(NodeTable(), id, this).status(); }

utils::Result<bool> Node::AddressExists(const std::string& name, int64_t port, int64_t id) {
  auto n = Count(NodeTable().def(), Where().And("name = ? AND port = ? AND id != ?", {{name}, {port}, {id}}));
  if (!n.ok()) return n.status();
  return *n > 0;
}

utils::Result<std::vector<Node>> Node::List(const CommonMap& params) {
  return ListPage(NodeTable(), &Base, params, IdNameFilters(params));
}

utils::Status SetTaskNodes(int64_t task_id, const std::vector<int64_t>& node_ids) {
  return WriteTransaction([&](Lease& tx) -> utils::Status {
    if (auto r = tx->Exec("DELETE FROM task_host WHERE task_id = ?", {{task_id}}); !r.ok()) return r.status();
    std::vector<int64_t> linked;
    for (int64_t node : node_ids) {
      // The first occurrence sets the position: {a, b, a} is stored as a, b.
      if (std::find(linked.begin(), linked.end(), node) != linked.end()) continue;
      TaskHost link;
      link.TaskId = task_id;
      link.HostId = node;
      if (auto r = Insert(tx, TaskHostTable(), &link); !r.ok()) return r.status();
      linked.push_back(node);
    }
    return utils::Status::Ok();
  });
}

utils::Result<std::map<int64_t, std::vector<TaskHostDetail>>> TaskNodes(const std::vector<int64_t>& task_ids) {
  std::map<int64_t, std::vector<TaskHostDetail>> out;
  auto lease = ReadLease();
  if (!lease.ok()) return lease.status();
  // Each pass takes the next slice of at most kIdsPerQuery ids: 1203 ids make queries of 500, 500
  // and 203.
  for (size_t from = 0; from < task_ids.size(); from += kIdsPerQuery) {
    const size_t to = std::min(task_ids.size(), from + kIdsPerQuery);
    Args ids;
    std::string marks;
    for (size_t i = from; i < to; ++i) {
      marks += marks.empty() ? "?" : ", ?";
      ids.push_back({task_ids[i]});
    }
    auto rows = (*lease)->Query(
        "SELECT l.id, l.task_id, l.host_id, n.id, n.name, n.port, n.alias FROM task_host l "
        "LEFT JOIN node n ON n.id = l.host_id WHERE l.task_id IN (" + marks + ") ORDER BY l.id",
        ids);
    if (!rows.ok()) return rows.status();
    for (const RowValues& row : *rows) {
      TaskHostDetail d;
      d.Id = SaturatedInt(row[0]);
      d.TaskId = SaturatedInt(row[1]);
      d.HostId = SaturatedInt(row[2]);
      // The LEFT JOIN keeps a link whose node is gone and fills the node columns with nulls. An
      // inner join would drop the row before it could be logged.
      if (std::holds_alternative<std::monostate>(row[3])) {
        logger::Warnf("任务%d关联的远程主机%d不存在, 已跳过", d.TaskId, d.HostId);
        continue;
      }
      d.Name = TextOf(row[4]);
      d.Port = SaturatedInt(row[5]);
      d.Alias = TextOf(row[6]);
      out[d.TaskId].push_back(std::move(d));
    }
  }
  // A task without a usable link has no entry in the map, so callers must not expect every id they
  // passed as a key.
  return out;
}

}  // namespace models
