#include "internal/engine/catalogue/scan.h"

#include <algorithm>

#include "internal/base/logger/logger.h"
#include "internal/base/utils/format.h"
#include "internal/engine/catalogue/hash.h"
#include "internal/connections/database/database.h"
#include "internal/engine/dbutil/naming.h"
#include "internal/engine/retention/retention.h"
#include "internal/store/catalogue.h"
#include "internal/store/dhost.h"
#include "internal/store/settings.h"

namespace catalogue {
namespace {

// The file a run hands over for one backup: its archive when there is one (a plain dump kept
// beside it is the same backup), else the dump itself.
const std::string* HandedOver(const std::vector<std::string>& files) {
  for (const char* ext : {".7z", ".zip", ".sql", ".bak", ".dump"}) {
    auto it = std::find_if(files.begin(), files.end(), [&](const std::string& f) { return f.ends_with(ext); });
    if (it != files.end()) return &*it;
  }
  return nullptr;
}

// "YYYYMMDDhhmmss.mmm" as the catalogue keeps a backup's time.
std::string TimeOfStamp(const std::string& stamp) {
  if (stamp.size() < 14) return stamp;
  return stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + " " + stamp.substr(8, 2) + ":" +
         stamp.substr(10, 2) + ":" + stamp.substr(12, 2);
}

bool IsArchive(const std::string& file) { return file.ends_with(".7z") || file.ends_with(".zip"); }

}  // namespace

ScanReport ScanTask(const models::Task& task, const std::function<void(const std::string&)>& said) {
  ScanReport report;
  if (task.Protocol != models::TaskDataBase) return report;
  const auto fail = [&](std::string line) {
    logger::Errorf("catalogue scan of task %s: %s", task.Name, line);
    report.failures.push_back(std::move(line));
  };
  auto host = routers::database::LoadInstance(task.DhostId);
  if (!host.ok()) {
    fail("the task's instance cannot be loaded: " + host.message());
    return report;
  }
  auto compact = models::GSetting::GetCompact();
  const bool archive_password = compact.ok() && !compact->Pasd.empty();
  auto places = retention::PlacesOf(task);
  if (!places.ok()) {
    fail(places.message());
    return report;
  }
  for (const retention::TaskPlace& at : places->places) {
    retention::Place& place = *at.place;
    if (said) said(utils::Sprintf("task %s: scanning %s", task.Name, place.Label()));
    if (!at.error.empty()) {
      fail(place.Label() + ": " + at.error);
      continue;
    }
    std::vector<std::string> unplaced;
    auto found = retention::FindBackups(place, places->tail, &unplaced);
    if (!found.ok()) {
      fail(place.Label() + ": " + found.message());
      continue;
    }
    for (const std::string& path : unplaced) report.unplaced.push_back(place.Label() + ": " + path);
    for (const retention::Backup& b : *found) {
      const std::string* file = HandedOver(b.Files);
      if (file == nullptr) continue;
      // A PostgreSQL run's roles are no database's backup: nothing to restore them into.
      if (host->Databasetype == models::DbTypePostgres && b.Db == dbutil::kPgGlobalsName) continue;
      ++report.found;
      const bool local = at.catalogued == models::kLocalPlace;
      models::BackupCopy copy{0, 0, at.catalogued, at.catalogued_root + b.Folder + "/" + *file, 0};
      auto held = place.Stat(b.Folder, *file);
      if (!held.ok()) {
        fail(utils::Sprintf("%s: %s/%s: the size cannot be read: %s", place.Label(), b.Folder, *file, held.message()));
        continue;
      }
      copy.Size = held->size;
      auto known = models::FindBackupsByFile(task.Id, b.Db, *file);
      if (!known.ok()) {
        fail(known.message());
        continue;
      }
      utils::Status st;
      if (!known->empty()) {
        copy.BackupId = known->front().Id;
        st = models::AddBackupCopy(&copy);
      } else {
        models::Backup backup;
        backup.TaskId = task.Id;
        backup.DhostId = host->Id;
        backup.Database = b.Db;
        backup.Databasetype = host->Databasetype;
        backup.BackupTime = TimeOfStamp(b.Stamp);
        backup.File = *file;
        backup.Size = copy.Size;
        backup.Archive = IsArchive(*file) ? 1 : 0;
        // A name does not tell whether its archive has a password; the settings of today do.
        backup.Encrypted = backup.Archive != 0 && archive_password ? 1 : 0;
        // The hash is read where reading is cheap; a backup found only at a destination has none
        // until a local copy of it is scanned, and a restore then checks its size alone.
        if (local) {
          auto hash = FileSha256(copy.Path);
          if (!hash.ok()) {
            fail(hash.message());
            continue;
          }
          backup.Sha256 = *hash;
        }
        backup.Copies.push_back(copy);
        st = models::RecordBackup(&backup);
        if (st.ok()) ++report.recorded;
      }
      if (!st.ok()) {
        fail(utils::Sprintf("%s: %s/%s was not recorded: %s", place.Label(), b.Folder, *file, st.message()));
        continue;
      }
      ++report.copies;
    }
  }
  return report;
}

}  // namespace catalogue
