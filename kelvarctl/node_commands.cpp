// kelvarctl node: the remote task nodes, and the engine told about the tasks that run on them.
#include <limits>
#include <ostream>

#include "internal/operations/mcservice/nodes.h"
#include "internal/operations/mcservice/tasks.h"
#include "kelvarctl/command.h"

namespace kelvarctl {
namespace {

// The model's Name is shown as "host", the same word as the --host option that sets it; the alias
// is a separate field.
Json NodeJson(const models::Node& n) {
  Json j;
  j["id"] = n.Id;
  j["host"] = n.Name;
  j["port"] = n.Port;
  j["alias"] = n.Alias;
  j["remark"] = n.Remark;
  return j;
}


// The tasks that run on the node, by id.
std::vector<int64_t> TasksOnNode(int64_t node) { return mcservice::TasksOnNode(mcservice::AllTasks(), node); }

// The engine keeps each task with its nodes: a task whose node changed or went is read again.
void TellEngineAbout(Ctx& ctx, const std::vector<int64_t>& tasks) {
  // Called after the store has changed, because the engine is told to read the task again and must
  // find the new state there.
  for (int64_t task : tasks) ctx.TellEngine(mcservice::TaskChange::kStored, task);
}

int NodeList(Ctx& ctx, const Parsed&) {
  Json list = Json::array();
  for (const auto& n : mcservice::AllNodes()) {
    Json j = NodeJson(n);
    // TasksOnNode loads the tasks anew for each node, so this listing reads them once per node.
    j["tasks"] = TasksOnNode(n.Id);
    list.push_back(std::move(j));
  }
  Listing(ctx, list, {"id", "host", "port", "alias", "tasks", "remark"});
  return kExitOk;
}

// Shared by add and edit: an option left out keeps the field n came with, and a given port must be
// 1 to 65535. The engine is told after a successful save, about the tasks that SaveNode returned;
// a failed save leaves it untold.
int NodeStore(Ctx& ctx, const Parsed& p, models::Node n) {
  if (p.Has("host")) n.Name = p.Get("host");
  if (p.Has("alias")) n.Alias = p.Get("alias");
  if (p.Has("remark")) n.Remark = p.Get("remark");
  KELVARCTL_TRY(port, p.Int("port", n.Port, 1, 65535));
  n.Port = *port;
  const mcservice::NodeChange saved = mcservice::SaveNode(n);
  if (!saved.ok) return ctx.Fail(saved.message);
  TellEngineAbout(ctx, saved.tasks);
  return Saved(ctx, "node", saved.id);
}

int NodeAdd(Ctx& ctx, const Parsed& p) {
  // Both options are checked here because NodeStore takes a missing option to mean unchanged,
  // which suits an edit but would leave a new node with the model's default host and port.
  if (!p.Has("host") || !p.Has("port")) return ctx.Usage("a node needs --host and --port");
  return NodeStore(ctx, p, {});
}

int NodeEdit(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "node ID"));
  auto n = mcservice::LoadNode(*id);
  if (!n.ok()) return ctx.Fail(n.message());
  return NodeStore(ctx, p, *n);
}

int NodeDelete(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "node ID"));
  // DeleteNode returns the affected tasks along with its outcome, so they need not be looked up by
  // a node that is already gone.
  const mcservice::NodeChange gone = mcservice::DeleteNode(*id);
  if (!gone.ok) return ctx.Fail(gone.message);
  TellEngineAbout(ctx, gone.tasks);
  return Done(ctx, "node", *id, "deleted");
}


const std::vector<OptionSpec> kNodeOptions = {
    {"host", "HOST", "the node's host name or address"},
    {"port", "PORT", "the port its task service listens on"},
    {"alias", "NAME", "the name the run's output shows"},
    {"remark", "TEXT", "free remark"},
};

}  // namespace

// Each row pairs a command's words and help with its options and handler. The table is built on
// the first call and lives until the program ends; add and edit take the same options.
const std::vector<Command>& NodeCommands() {
  static const std::vector<Command> kCommands = {
      {"node", "list", "", "list the remote task nodes and the tasks that run on them", {}, NodeList},
      {"node", "add", "", "add a remote task node", kNodeOptions, NodeAdd},
      {"node", "edit", "ID", "change the options given and tell the engine about its tasks", kNodeOptions, NodeEdit},
      {"node", "delete", "ID", "delete a node; its tasks run on their other nodes", {}, NodeDelete},
  };
  return kCommands;
}

}  // namespace kelvarctl
