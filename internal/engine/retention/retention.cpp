/*
 * Finds the backups of a task in the local store and its linked destinations, lets the retention
 * policy split them into kept and doomed ones, and deletes the doomed. Planning and deleting are
 * separate steps: a plan is built by listing folders and changes nothing, and Apply then carries
 * it out without listing the backups again. The walk follows
 * root/year/month/day/kind/instance/task/database, and the policy is applied per place and per
 * database. A place that cannot be listed keeps its error in its own part of the plan, so the
 * other places are still handled; an unreadable policy or setting fails the whole plan.
 */
#include "internal/engine/retention/retention.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "internal/base/logger/logger.h"
#include "internal/base/utils/format.h"
#include "internal/connections/database/database.h"
#include "internal/engine/dbutil/lines.h"
#include "internal/engine/dbutil/naming.h"
#include "internal/connections/destinations/stored.h"
#include "internal/engine/retention/policy.h"
#include "internal/store/catalogue.h"
#include "internal/store/destinations.h"
#include "internal/store/settings.h"

namespace retention {
namespace {

// No entry is the ending of another, so a name matches at most one of them and their order does
// not matter.
constexpr const char* kExtensions[] = {".bak", ".sql", ".dump", ".zip", ".7z"};

std::string Join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : sep) + p;
  return out;
}

bool Digits(const std::string& s, size_t n) {
  return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The stamp of "<db>_full_<stamp><ext>" when the name is one of the database's backup files.
std::optional<Stamp> StampOf(const std::string& name, const std::string& db) {
  const std::string head = db + "_full_";
  if (!name.starts_with(head)) return std::nullopt;
  for (const char* ext : kExtensions) {
    if (!name.ends_with(ext)) continue;
    // `len` is unsigned and would wrap for a name shorter than head and extension together; the
    // next line returns before it is used.
    const size_t len = name.size() - head.size() - std::string(ext).size();
    if (name.size() < head.size() + std::string(ext).size()) return std::nullopt;
    // Only the last extension is cut off and the rest must be exactly a stamp. For the database
    // "shop", "shop_full_20261215020000.000.bak" passes, while the same name with ".bak.zip"
    // leaves "20261215020000.000.bak" and is refused.
    return ParseStamp(std::string_view(name).substr(head.size(), len));
  }
  return std::nullopt;
}

// The names of a folder that pass `keep`; a missing folder has none.
utils::Result<std::vector<std::string>> Names(Place& place, const std::string& folder,
                                              const std::function<bool(const std::string&)>& keep) {
  bool missing = false;
  auto names = place.List(folder, &missing);
  if (!names.ok()) return names.status();
  std::erase_if(*names, [&](const std::string& n) { return !keep(n); });
  // Sorting makes the walk independent of the order in which a destination lists its entries.
  std::sort(names->begin(), names->end());
  return names;
}

bool InRange(const std::string& s, int lo, int hi) {
  // Exactly two digits are required, so "02" is a month and "2" is not; it also means std::stoi
  // below cannot throw.
  if (!Digits(s, 2)) return false;
  const int n = std::stoi(s);
  return n >= lo && n <= hi;
}

// The levels below the date for the task's instance: <kind>/<instance>/<task>.
utils::Result<std::string> TailOf(const models::Task& task) {
  auto host = routers::database::LoadInstance(task.DhostId);
  if (!host.ok()) return host.status();
  const std::string folder = dbutil::RemoteFolderOf(host->Databasetype, host->Name, task.Name, "", {});
  // Root and the three date levels come first.
  size_t at = 0;
  // Finds the fourth slash, the first search starting at 0 and the later ones just behind the
  // previous hit. In "root/2026/12/15/kind/host/task" that is the slash after "15", which leaves
  // "kind/host/task". This counts on the root being a single path level.
  for (int i = 0; i < 4 && at != std::string::npos; ++i) at = folder.find('/', at + (i ? 1 : 0));
  if (at == std::string::npos) return utils::Status::Error("task " + task.Name + " has no backup folder");
  return folder.substr(at + 1);
}

std::string Where(const Place& place, const Backup& b) { return place.Label() + ": " + b.Folder; }

// Removes the folder and the ones above it while they are empty, up to the dated root.
void RemoveEmpty(Place& place, std::string folder, Applied* out) {
  const std::string root = dbutil::kBackupRoot;
  // The slash in the prefix keeps a sibling whose name merely begins like the root out of reach,
  // and the root itself ends the loop.
  while (folder.size() > root.size() && folder.starts_with(root + "/")) {
    bool missing = false;
    auto names = place.List(folder, &missing);
    // A folder that cannot be listed, is gone or still holds something ends the climb without a
    // message, since the folders above it are then left alone too.
    if (!names.ok() || missing || !names->empty()) return;
    if (auto st = place.RemoveFolder(folder); !st.ok()) {
      const std::string line = utils::Sprintf("retention: %s: the empty folder %s stays: %s", place.Label(), folder,
                                              st.message());
      logger::Warnf("%s", line);
      out->Lines.push_back(line);
      ++out->Failures;
      return;
    }
    logger::Infof("retention: %s: removed the empty folder %s", place.Label(), folder);
    folder = folder.substr(0, folder.rfind('/'));
  }
}

// A destination whose backups cannot be walked: named in the plan with its error.
class Failed final : public Place {
 public:
  explicit Failed(std::string label) : label_(std::move(label)) {}
  const std::string& Label() const override { return label_; }
  utils::Status Test() override { return Refuse(); }
  utils::Status Upload(const std::string&, const std::string&, const std::string&) override { return Refuse(); }
  utils::Result<destinations::StoredFile> Stat(const std::string&, const std::string&) override { return Refuse(); }
  utils::Status Download(const std::string&, const std::string&, const std::string&,
                         const destinations::Progress&) override {
    return Refuse();
  }
  utils::Result<std::vector<std::string>> List(const std::string&, bool*) override { return Refuse(); }
  utils::Status Delete(const std::string&, const std::string&) override { return Refuse(); }
  utils::Status RemoveFolder(const std::string&) override { return Refuse(); }

 private:
  // One answer for all operations. The object mainly lends its label to the plan and the log, so
  // that a plan's place is never a null pointer even when the destination could not be loaded.
  utils::Status Refuse() const { return utils::Status::Error(label_ + ": not walked"); }
  std::string label_;
};

// The catalogue forgets the copies that are gone; one it cannot update still lists them, which a
// restore then finds missing, so it is said but does not fail the retention.
void ForgetDeleted(const Plan& plan, const PlacePlan& p, const std::vector<std::string>& paths, Applied* out) {
  // Without a catalogue name for the place or without a deleted file there is nothing to forget,
  // and the catalogue is not touched.
  if (p.Catalogued.empty() || paths.empty()) return;
  auto forgotten = models::ForgetCopies(p.Catalogued, paths);
  if (forgotten.ok()) return;
  const std::string line = utils::Sprintf("retention: %s: the catalogue still lists the deleted copies: %s",
                                          p.Where->Label(), forgotten.message());
  logger::Errorf("task %s: %s", plan.TaskName, line);
  out->Lines.push_back(line);
}

// The destinations linked to the task, newest link first; one that no longer exists is left out,
// one that cannot be loaded is a place with its error.
utils::Result<std::vector<TaskPlace>> Destinations(int64_t task_id) {
  models::ControlCenter query;
  auto links = query.List({{"Xid", int64_t{task_id}}});
  if (!links.ok()) return links.status();
  std::vector<TaskPlace> out;
  for (const auto& link : *links) {
    const std::string catalogued =
        models::DestinationPlace(static_cast<models::DestinationType>(link.Type), link.DestinationId);
    // There are three outcomes: an error, a null pointer for a destination that no longer exists,
    // and a usable destination whose ownership moves into the list.
    auto d = destinations::FromLink(link);
    if (!d.ok()) {
      out.push_back({std::make_shared<Failed>(destinations::LinkLabel(link)), catalogued, "", d.message()});
    } else if (*d != nullptr) {
      out.push_back({std::shared_ptr<Place>(std::move(*d)), catalogued, "", ""});
    }
  }
  return out;
}

}  // namespace

// Collects where the task's backups may lie, the local store first and the linked destinations
// after it. The folder tail is the same for all of them, so it is worked out once, and a task
// whose instance cannot be loaded fails here before any place is opened.
utils::Result<TaskPlaces> PlacesOf(const models::Task& task) {
  TaskPlaces out;
  auto tail = TailOf(task);
  if (!tail.ok()) return tail.status();
  out.tail = *tail;
  auto store = models::GSetting::StorePath();
  if (!store.ok()) return utils::Status::Error("the store path setting cannot be read: " + store.message());
  // An empty store path means there is no local place; the linked destinations are still used.
  if (!store->empty()) {
    const std::string root = dbutil::CleanPath(*store);
    // The root with its slash becomes the prefix of the catalogued paths. With the root "/data", a
    // deleted file is reported to the catalogue as "/data/", then the backup's folder, a slash and
    // the file name. Linked destinations have an empty prefix.
    out.places.push_back({destinations::LocalFolder({root}), models::kLocalPlace, root + "/", ""});
  }
  auto links = Destinations(task.Id);
  if (!links.ok()) return utils::Status::Error("the destinations of task " + task.Name + " cannot be loaded: " + links.message());
  for (auto& link : *links) out.places.push_back(std::move(link));
  return out;
}

// Walks the dated folders level by level and returns one Backup per database and stamp. An error
// in any listing ends the walk with that error, so no decision is based on a part of the backups.
// Names that do not fit a level are skipped.
utils::Result<std::vector<Backup>> FindBackups(Place& place, const std::string& tail,
                                               std::vector<std::string>* unplaced) {
  const std::string root = dbutil::kBackupRoot;
  std::vector<Backup> out;
  auto years = Names(place, root, [](const std::string& n) { return Digits(n, 4); });
  if (!years.ok()) return years.status();
  for (const auto& y : *years) {
    auto months = Names(place, root + "/" + y, [](const std::string& n) { return InRange(n, 1, 12); });
    if (!months.ok()) return months.status();
    for (const auto& m : *months) {
      auto days = Names(place, root + "/" + y + "/" + m, [](const std::string& n) { return InRange(n, 1, 31); });
      if (!days.ok()) return days.status();
      for (const auto& d : *days) {
        const std::string task_folder = root + "/" + y + "/" + m + "/" + d + "/" + tail;
        // A listing may name the folder itself and its parent; following those would leave the
        // database level.
        auto dbs = Names(place, task_folder, [](const std::string& n) { return !n.empty() && n != "." && n != ".."; });
        if (!dbs.ok()) return dbs.status();
        for (const auto& db : *dbs) {
          const std::string folder = task_folder + "/" + db;
          // Files with the same stamp form one backup, for example a ".bak" and a ".zip" of one
          // run, so they are kept or deleted together and count once in the policy.
          std::map<std::string, Backup> by_stamp;
          auto files = Names(place, folder, [](const std::string&) { return true; });
          if (!files.ok()) return files.status();
          for (const auto& f : *files) {
            // The folder's name serves as the database name, so a file named after another
            // database gets no stamp here.
            const auto stamp = StampOf(f, db);
            // A file dated otherwise than its folder was not put there by a run.
            if (!stamp || utils::Sprintf("%04d%02d%02d", stamp->Year, stamp->Month, stamp->Day) != y + m + d) {
              // Such a file joins no Backup and so can never be doomed; it is just reported when
              // the caller asks for the list.
              if (unplaced != nullptr) unplaced->push_back(folder + "/" + f);
              continue;
            }
            Backup& b = by_stamp[stamp->Text];
            b.Folder = folder;
            b.Db = db;
            b.Stamp = stamp->Text;
            b.Files.push_back(f);
          }
          for (auto& [stamp, b] : by_stamp) out.push_back(std::move(b));
        }
      }
    }
  }
  return out;
}

// Decides for one place. If the walk fails, the result carries the error and no doomed backups, so
// Apply has nothing to delete there.
PlacePlan PlanPlace(std::shared_ptr<Place> place, const std::string& tail, const models::RetentionPolicy& policy,
                    TimePoint now) {
  PlacePlan plan;
  plan.Where = place;
  auto found = FindBackups(*place, tail);
  if (!found.ok()) {
    plan.Error = found.message();
    return plan;
  }
  // Grouping by database joins the backups of all dates, because the policy counts per database
  // and not per day folder. The cutoff is computed once and so is the same for every database.
  std::map<std::string, std::vector<Backup>> by_db;
  for (auto& b : *found) by_db[b.Db].push_back(std::move(b));
  const std::string cutoff = KeepDaysCutoff(policy, now);
  for (auto& [db, backups] : by_db) {
    std::sort(backups.begin(), backups.end(), [](const Backup& a, const Backup& b) { return a.Stamp > b.Stamp; });
    std::vector<Stamp> stamps;
    // The stamp text was taken from a parsed Stamp in StampOf, so parsing it again always succeeds
    // and the dereference holds.
    for (const auto& b : backups) stamps.push_back(*ParseStamp(b.Stamp));
    const std::vector<bool> keep = Survivors(policy, stamps, cutoff);
    // `stamps` and `keep` run parallel to the sorted `backups`, so the sort must not be repeated
    // or moved below them.
    for (size_t i = 0; i < backups.size(); ++i) (keep[i] ? plan.Kept : plan.Doomed).push_back(backups[i]);
  }
  return plan;
}

utils::Result<Plan> MakePlan(const models::Task& task, TimePoint now) {
  Plan plan;
  plan.TaskId = task.Id;
  plan.TaskName = task.Name;
  // A task of another kind gets an empty plan, not an error, and Apply does nothing with it.
  if (task.Protocol != models::TaskDataBase) return plan;
  auto policy = models::Retention::ForTask(task.Id);
  if (!policy.ok()) return utils::Status::Error("the retention policy of task " + task.Name + " cannot be read: " + policy.message());
  plan.Policy = *policy;
  // Returns before the places are loaded, so a policy that deletes nothing opens no destination.
  if (plan.Policy.DeletesNothing()) return plan;
  auto places = PlacesOf(task);
  if (!places.ok()) return places.status();
  for (auto& at : places->places) {
    PlacePlan p;
    if (at.error.empty()) {
      p = PlanPlace(at.place, places->tail, plan.Policy, now);
    } else {
      p.Where = at.place;
      p.Error = at.error;
    }
    // Set after the branches, because the result of PlanPlace replaces the whole of `p` and would
    // wipe values set earlier.
    p.Catalogued = at.catalogued;
    p.CataloguedRoot = at.catalogued_root;
    plan.Places.push_back(std::move(p));
  }
  return plan;
}

// A positive id plans that one task; zero or less plans every database task. The first task whose
// plan fails ends the call with its error, and the plans already made are dropped.
utils::Result<std::vector<Plan>> TaskPlans(int64_t task_id, TimePoint now) {
  std::vector<models::Task> tasks;
  if (task_id > 0) {
    auto t = models::Task::Detail(task_id);
    if (!t.ok()) return t.status();
    // An Id of 0 in a successful answer marks a task that was not found.
    if (t->Id == 0) return utils::Status::NotFound(utils::Sprintf("任务 %d 不存在", task_id));
    tasks.push_back(*t);
  } else {
    auto all = models::Task::ListAll();
    if (!all.ok()) return all.status();
    for (auto& t : *all)
      if (t.Protocol == models::TaskDataBase) tasks.push_back(std::move(t));
  }
  std::vector<Plan> plans;
  for (const auto& t : tasks) {
    auto plan = MakePlan(t, now);
    if (!plan.ok()) return plan.status();
    plans.push_back(std::move(*plan));
  }
  return plans;
}

// Carries out a plan place by place and gathers the messages and the number of failures. A failure
// does not stop the run: the next backup or place is still handled.
Applied Apply(const Plan& plan) {
  Applied out;
  for (const auto& p : plan.Places) {
    Place& place = *p.Where;
    if (!p.Error.empty()) {
      const std::string line = utils::Sprintf("retention: %s: nothing deleted: %s", place.Label(), p.Error);
      logger::Errorf("task %s: %s", plan.TaskName, line);
      out.Lines.push_back(line);
      ++out.Failures;
      continue;
    }
    std::vector<std::string> touched;
    for (const auto& b : p.Doomed) {
      std::vector<std::string> failed, deleted;
      // The results are matched to `b.Files` by position, so DeleteMany has to answer in the order
      // of the files given.
      const std::vector<utils::Status> results = place.DeleteMany(b.Folder, b.Files);
      for (size_t i = 0; i < results.size(); ++i) {
        if (!results[i].ok()) {
          failed.push_back(b.Files[i] + ": " + results[i].message());
        } else {
          deleted.push_back(p.CataloguedRoot + b.Folder + "/" + b.Files[i]);
        }
      }
      // The files that did go are forgotten even when others of the same backup failed. With two
      // files and one failure, one path leaves the catalogue.
      ForgetDeleted(plan, p, deleted, &out);
      std::string line;
      if (failed.empty()) {
        line = utils::Sprintf("retention: deleted the backup of %s from %s (%s)", b.Stamp, Where(place, b),
                              Join(b.Files, ", "));
        logger::Infof("task %s: %s", plan.TaskName, line);
      } else {
        line = utils::Sprintf("retention: could not delete the backup of %s from %s: %s", b.Stamp, Where(place, b),
                              Join(failed, "; "));
        logger::Errorf("task %s: %s", plan.TaskName, line);
        // Counted once per backup, however many of its files failed.
        ++out.Failures;
      }
      out.Lines.push_back(line);
      // Remembers each folder once, also after a failed deletion, since RemoveEmpty looks for
      // itself whether anything is left.
      if (std::find(touched.begin(), touched.end(), b.Folder) == touched.end()) touched.push_back(b.Folder);
    }
    // This waits until all doomed backups of the place are handled. Checked earlier, a folder with
    // several of them would still hold files and stay behind.
    for (const auto& folder : touched) RemoveEmpty(place, folder, &out);
  }
  return out;
}

// Plans and applies in one go and returns text in place of a status, so a retention problem
// reaches the caller as a message. The failure count is not passed on; failures show only in the
// lines and the log.
std::string AfterRun(const models::Task& task, TimePoint now) {
  auto plan = MakePlan(task, now);
  if (!plan.ok()) {
    const std::string line = "retention: nothing deleted: " + plan.message();
    logger::Errorf("task %s: %s", task.Name, line);
    return line;
  }
  return dbutil::JoinLines(Apply(*plan).Lines);
}

}  // namespace retention
