/*
 * Keeps the catalogue of finished backups: one backup row each, plus a backup_copy row for every
 * place and path where its file lies. Writes go through WriteTransaction, with InsertCopy shared
 * by new backups and later copies. Reads select the backups first and then let LoadCopies attach
 * their copies. Places are strings such as "ftp:3", built by DestinationPlace and taken apart by
 * ParsePlace.
 */
#include "internal/store/catalogue.h"

#include <algorithm>
#include <map>

#include "internal/base/utils/format.h"
#include "internal/store/schema.h"

namespace models {
namespace {

// Bound parameters per statement stay far below SQLite's limit, however many backups a list holds.
constexpr size_t kIdsPerQuery = 500;

// The copies of the backups, in the order they were recorded.
utils::Status LoadCopies(std::vector<Backup>* backups) {
  // Points into the vector, which must not grow or be reordered while the map is in use.
  std::map<int64_t, Backup*> by_id;
  for (Backup& b : *backups) by_id[b.Id] = &b;
  // 1200 backups take three queries, for 500, 500 and 200 ids. An empty list runs none, so the IN
  // list always has an entry.
  for (size_t from = 0; from < backups->size(); from += kIdsPerQuery) {
    const size_t to = std::min(backups->size(), from + kIdsPerQuery);
    Args ids;
    std::string marks;
    for (size_t i = from; i < to; ++i) {
      marks += marks.empty() ? "?" : ", ?";
      ids.push_back({(*backups)[i].Id});
    }
    auto copies = Select(BackupCopyTable(), Where().And("backup_id IN (" + marks + ")", ids), " ORDER BY id");
    if (!copies.ok()) return copies.status();
    // The query returns only ids from this batch, so at() finds each one. A backup's copies all
    // come from one query, which keeps them in id order.
    for (BackupCopy& c : *copies) by_id.at(c.BackupId)->Copies.push_back(std::move(c));
  }
  return utils::Status::Ok();
}

// The copy at the same place and path goes first: a file copied again has one row.
utils::Status InsertCopy(Lease& tx, BackupCopy* copy) {
  // Deleting first also gives the repeated copy a new row, so it moves to the end of the recorded
  // order.
  auto gone = tx->Exec("DELETE FROM backup_copy WHERE backup_id = ? AND place = ? AND path = ?",
                       {{copy->BackupId}, {copy->Place}, {copy->Path}});
  if (!gone.ok()) return gone.status();
  return Insert(tx, BackupCopyTable(), copy).status();
}

}  // namespace

std::string DestinationPlace(DestinationType kind, int64_t destination_id) {
  switch (kind) {
    case DestFtp: return "ftp:" + std::to_string(destination_id);
    case DestNetShare: return "share:" + std::to_string(destination_id);
    case DestQiNiu: return "qiniu:" + std::to_string(destination_id);
  }
  return "unknown:" + std::to_string(destination_id);
}

// Reads "share:12" back as DestNetShare and 12. On false both outputs are left untouched, and the
// "unknown:" form is refused.
bool ParsePlace(const std::string& place, DestinationType* kind, int64_t* destination_id) {
  const size_t colon = place.find(':');
  if (colon == std::string::npos) return false;
  const std::string head = place.substr(0, colon);
  const std::string digits = place.substr(colon + 1);
  // Eighteen digits always fit in 64 bits, so stoll below cannot throw. Signs and spaces are
  // refused here as well.
  if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  if (head == "ftp") {
    *kind = DestFtp;
  } else if (head == "share") {
    *kind = DestNetShare;
  } else if (head == "qiniu") {
    *kind = DestQiNiu;
  } else {
    return false;
  }
  *destination_id = std::stoll(digits);
  return true;
}

utils::Status RecordBackup(Backup* backup) {
  return WriteTransaction([&](Lease& tx) -> utils::Status {
    auto id = Insert(tx, BackupTable(), backup);
    if (!id.ok()) return id.status();
    for (BackupCopy& c : backup->Copies) {
      // The id exists only after the insert above, and InsertCopy needs it for both its DELETE and
      // its INSERT.
      c.BackupId = *id;
      if (auto st = InsertCopy(tx, &c); !st.ok()) return st;
    }
    return utils::Status::Ok();
  });
}

utils::Status AddBackupCopy(BackupCopy* copy) {
  return WriteTransaction([&](Lease& tx) { return InsertCopy(tx, copy); });
}

// Removes the copies at this place whichever backup they belong to, and returns the number of rows
// deleted. A path without a row adds nothing. The backup rows themselves stay.
utils::Result<int64_t> ForgetCopies(const std::string& place, const std::vector<std::string>& paths) {
  int64_t forgotten = 0;
  auto st = WriteTransaction([&](Lease& tx) -> utils::Status {
    for (const std::string& path : paths) {
      auto r = tx->Exec("DELETE FROM backup_copy WHERE place = ? AND path = ?", {{place}, {path}});
      if (!r.ok()) return r.status();
      forgotten += r->rows;
    }
    return utils::Status::Ok();
  });
  if (!st.ok()) return st;
  return forgotten;
}

// A backup whose last copy was forgotten is left out here, though FindBackup still returns it. A
// task_id of zero or less, or an empty database name, does not filter.
utils::Result<std::vector<Backup>> ListBackups(const BackupFilter& filter) {
  Where where;
  where.And("EXISTS (SELECT 1 FROM backup_copy WHERE backup_copy.backup_id = backup.id)");
  if (filter.task_id > 0) where.And("task_id = ?", {{filter.task_id}});
  if (!filter.database.empty()) where.And("\"database\" = ?", {{filter.database}});
  // The id breaks ties between backups of the same time, so the order is stable.
  auto backups = Select(BackupTable(), where, " ORDER BY backup_time DESC, id DESC");
  if (!backups.ok()) return backups.status();
  if (auto st = LoadCopies(&*backups); !st.ok()) return st;
  return backups;
}

utils::Result<Backup> FindBackup(int64_t id) {
  Backup backup;
  auto found = FindById(BackupTable(), id, &backup);
  if (!found.ok()) return found.status();
  // A missing row gets its own NotFound status, apart from the query errors passed on above.
  if (!*found) return utils::Status::NotFound(utils::Sprintf("backup %d is not in the catalogue", id));
  // LoadCopies works on a list, so the single record is wrapped in one.
  std::vector<Backup> one{std::move(backup)};
  if (auto st = LoadCopies(&one); !st.ok()) return st;
  return std::move(one.front());
}

// Several backups may share a file name, hence a list, lowest id first. Unlike ListBackups it
// includes those with no copies left.
utils::Result<std::vector<Backup>> FindBackupsByFile(int64_t task_id, const std::string& database,
                                                     const std::string& file) {
  auto backups = Select(BackupTable(), Where().And("task_id = ? AND \"database\" = ? AND file = ?",
                                                   {{task_id}, {database}, {file}}),
                        " ORDER BY id");
  if (!backups.ok()) return backups.status();
  if (auto st = LoadCopies(&*backups); !st.ok()) return st;
  return backups;
}

}  // namespace models
