/*
 * Turns a maintenance kind into calls on the retention and catalogue code and writes what they
 * report to the given Output. Run picks the function: Plan lists what would go, Apply deletes it,
 * Scan walks the tasks' places. Plan and Scan gather their result into one JSON document written
 * at the end, while Apply writes text as it finishes each task.
 */
#include "internal/engine/maintenance/maintenance.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <vector>

#include "internal/base/utils/format.h"
#include "internal/engine/catalogue/scan.h"
#include "internal/engine/retention/retention.h"
#include "internal/store/task.h"

namespace maintenance {
namespace {

using Json = nlohmann::json;

// An indent of -1 keeps the document on one line, and the replace handler swaps bytes that are not
// UTF-8 for U+FFFD where the default would throw.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

utils::Status Plan(int64_t task_id, const Output& output) {
  auto plans = retention::TaskPlans(task_id, std::chrono::system_clock::now());
  if (!plans.ok()) return plans.status();
  Json all = Json::array();
  for (const auto& plan : *plans) {
    Json places = Json::array();
    for (const auto& place : plan.Places) {
      Json doomed = Json::array();
      for (const auto& b : place.Doomed) {
        doomed.push_back(Json{{"folder", b.Folder}, {"database", b.Db}, {"stamp", b.Stamp}, {"files", b.Files}});
      }
      places.push_back(Json{{"place", place.Where->Label()},
                            {"error", place.Error},
                            {"kept", place.Kept.size()},
                            {"delete", doomed}});
    }
    // The policy text is parsed so that it nests as JSON, not as a quoted string; malformed text
    // throws, which Jobs reports as a failed run.
    all.push_back(Json{{"task", plan.TaskId}, {"name", plan.TaskName}, {"policy", Json::parse(plan.Policy.ToJson())},
                       {"places", places}});
  }
  output.out(Dump(all));
  return utils::Status::Ok();
}

utils::Status Apply(int64_t task_id, const Output& output) {
  // Works out the plans anew for the present moment, so it may delete other backups than an
  // earlier Plan listed.
  auto plans = retention::TaskPlans(task_id, std::chrono::system_clock::now());
  if (!plans.ok()) return plans.status();
  int failures = 0;
  for (const auto& plan : *plans) {
    const retention::Applied done = retention::Apply(plan);
    // A failure does not stop the tasks after it: 2 in one and 1 in another give "3 failure(s)"
    // once all lines are out.
    failures += done.Failures;
    output.out(utils::Sprintf("task %d %s: %s", plan.TaskId, plan.TaskName,
                              done.Lines.empty() ? std::string("nothing to delete") : plan.Policy.Describe()));
    for (const auto& line : done.Lines) output.out("  " + line);
  }
  if (failures > 0) return utils::Status::Io(utils::Sprintf("retention: %d failure(s), see above", failures));
  return utils::Status::Ok();
}

utils::Status Scan(int64_t task_id, const Output& output) {
  std::vector<models::Task> tasks;
  auto all = models::Task::ListAll();
  if (!all.ok()) return all.status();
  for (auto& t : *all) {
    // Id 0 selects only backup tasks, while another id selects its task whatever the protocol.
    if (task_id == 0 ? t.Protocol == models::TaskDataBase : t.Id == task_id) tasks.push_back(std::move(t));
  }
  if (task_id != 0 && tasks.empty()) return utils::Status::NotFound(utils::Sprintf("task %d does not exist", task_id));
  Json found = Json::array();
  Json unplaced = Json::array();
  Json failures = Json::array();
  for (const models::Task& t : tasks) {
    const catalogue::ScanReport r = catalogue::ScanTask(t, output.err);
    found.push_back(Json{{"task_id", t.Id}, {"task", t.Name}, {"found", r.found}, {"recorded", r.recorded},
                         {"copies", r.copies}});
    for (const auto& u : r.unplaced) unplaced.push_back(u);
    for (const auto& f : r.failures) failures.push_back(f);
  }
  // Failures of single tasks are listed in the document and leave the status Ok, unlike in Apply.
  output.out(Dump(Json{{"tasks", found}, {"unplaced", unplaced}, {"failures", failures}}));
  return utils::Status::Ok();
}

}  // namespace

utils::Status Run(ctlchan::MaintenanceKind kind, int64_t task_id, const Output& output) {
  switch (kind) {
    case ctlchan::MaintenanceKind::kPlanRetention: return Plan(task_id, output);
    case ctlchan::MaintenanceKind::kApplyRetention: return Apply(task_id, output);
    case ctlchan::MaintenanceKind::kScanCatalogue: return Scan(task_id, output);
  }
  return utils::Status::Invalid("unknown maintenance kind");
}

}  // namespace maintenance
