/*
 * Turns the result of one database's backup into a catalogue entry. The copies are gathered first,
 * the local one if it still exists and then those sent to destinations; the hash follows, then the
 * entry, then the row counts. One status runs through these steps, so the first failure skips the
 * rest and ends in the log and the notes.
 */
#include "internal/engine/dbutil/catalogued.h"

#include <sys/stat.h>

#include <chrono>

#include "internal/base/logger/logger.h"
#include "internal/base/utils/format.h"
#include "internal/base/utils/utils.h"
#include "internal/engine/catalogue/hash.h"
#include "internal/store/catalogue.h"
#include "internal/store/restore_tests.h"

namespace dbutil {

void RecordInCatalogue(const models::Task& task, const models::DHost& host, const std::string& database,
                       TimePoint backup_time, Made* made) {
  if (made->handed_over.empty()) return;
  models::Backup b;
  b.TaskId = task.Id;
  b.DhostId = host.Id;
  b.Database = database;
  b.Databasetype = host.Databasetype;
  b.BackupTime = utils::TimeText(std::chrono::system_clock::to_time_t(backup_time));
  // "/a/b.dump" gives "b.dump"; without a slash, npos + 1 wraps to 0 and the whole name is kept.
  b.File = made->handed_over.substr(made->handed_over.rfind('/') + 1);
  b.Archive = made->archive ? 1 : 0;
  b.Encrypted = made->encrypted ? 1 : 0;
  utils::Status st;
  struct stat info {};
  if (::stat(made->handed_over.c_str(), &info) == 0) {
    b.Size = info.st_size;
    b.Copies.push_back({0, 0, models::kLocalPlace, made->handed_over, b.Size});
  }
  for (const SentCopy& c : made->copies) b.Copies.push_back({0, 0, c.place, c.path, c.size});
  if (b.Copies.empty()) return;  // the local file is gone and no destination took it
  // The hash is read from the local file, so a backup that survives only at a destination is
  // recorded without one.
  if (b.Size > 0 || b.Copies.front().Place == models::kLocalPlace) {
    auto hash = catalogue::FileSha256(made->handed_over);
    if (hash.ok()) b.Sha256 = *hash;
    st = hash.status();
  }
  if (st.ok()) st = models::RecordBackup(&b);
  // The rows refer to the entry by b.Id, so they can only follow RecordBackup.
  if (st.ok() && made->rows_counted) {
    std::vector<models::BackupTableRows> rows;
    for (const DumpTable& t : made->tables) rows.push_back({0, 0, t.name, t.rows});
    st = models::RecordTableRows(b.Id, &rows);
  }
  if (st.ok()) return;
  logger::Errorf("task %s: the backup %s of %s was not recorded in the catalogue: %s", task.Name, b.File, database,
                 st.message());
  Note(made, utils::Sprintf("未记入备份目录：%s：%s", b.File, st.message()));
}

}  // namespace dbutil
