// Retention of one task's backups: finds the backups the engine wrote for the task in the local
// backup folder and on every linked destination (by folder layout and file name only), decides
// with the task's policy which go, deletes them and removes the dated folders left empty.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/connections/destinations/destination.h"
#include "internal/store/retention.h"
#include "internal/store/task.h"

namespace retention {

using TimePoint = std::chrono::system_clock::time_point;
// The places a task's backups lie in: the local backup folder and each linked destination.
using Place = destinations::Destination;

// One backup: the files of one database with one run timestamp in one dated folder.
struct Backup {
  std::string Folder;  // relative to the place: MORVIK-BAKTandri/YYYY/MM/DD/<kind>/<instance>/<task>/<db>
  std::string Db;      // the database's folder name
  std::string Stamp;   // "YYYYMMDDhhmmss.mmm"
  std::vector<std::string> Files;  // names in Folder
};

// What the policy does in one place.
struct PlacePlan {
  std::shared_ptr<Place> Where;
  // The place's name in the catalogue, and what goes before a backup's folder there to make a
  // copy's recorded path (the store path for the local folder, nothing for a destination).
  std::string Catalogued;
  std::string CataloguedRoot;
  std::string Error;             // the place could not be walked; nothing is deleted there
  std::vector<Backup> Kept;      // newest first per database
  std::vector<Backup> Doomed;    // newest first per database
};

struct Plan {
  int64_t TaskId = 0;
  std::string TaskName;
  models::RetentionPolicy Policy;
  std::vector<PlacePlan> Places;  // the local folder first, then the destinations, newest link first
};

// A place of a task's backups with its name in the catalogue and what goes before a backup's
// folder there in a copy's recorded path; one that cannot be loaded carries its error.
struct TaskPlace {
  std::shared_ptr<Place> place;
  std::string catalogued;
  std::string catalogued_root;
  std::string error;
};
struct TaskPlaces {
  std::string tail;  // the levels below the date: <kind>/<instance>/<task>
  std::vector<TaskPlace> places;  // the local folder (when one is set) first, then the destinations, newest link first
};
utils::Result<TaskPlaces> PlacesOf(const models::Task& task);

// The backups of the task in one place: `tail` is the levels below the date,
// <kind>/<instance>/<task>. Anything else in those folders is not a backup and never listed; the
// files of a database's folder that are not its backups of that day go to `unplaced` (when
// given), as paths relative to the place.
utils::Result<std::vector<Backup>> FindBackups(Place& place, const std::string& tail,
                                               std::vector<std::string>* unplaced = nullptr);
// The policy over each database's backups of the place.
PlacePlan PlanPlace(std::shared_ptr<Place> place, const std::string& tail, const models::RetentionPolicy& policy,
                    TimePoint now);

// The plan for the task with its policy in force (none for a task that is not a backup task or
// whose policy deletes nothing: no place is then walked).
utils::Result<Plan> MakePlan(const models::Task& task, TimePoint now);
// The plans of one task (task_id > 0) or of every backup task.
utils::Result<std::vector<Plan>> TaskPlans(int64_t task_id, TimePoint now);

struct Applied {
  std::vector<std::string> Lines;
  int Failures = 0;  // places not walked, backups or folders not deleted
};
// Deletes what the plan dooms, place by place, then the folders that are left empty. One line per
// deleted backup and per failure, each also logged; a failure stops nothing else.
Applied Apply(const Plan& plan);

// After a successful backup run: the plan and its application. The lines for the run's output
// (empty when nothing was to be deleted).
std::string AfterRun(const models::Task& task, TimePoint now);

}  // namespace retention
