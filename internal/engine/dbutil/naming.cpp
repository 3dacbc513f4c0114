/*
 * Turns a run time, an instance, a task and a database into the names and dated folders of a
 * backup. Levels lays out the shared tree: RemoteFolderOf returns it as a relative path, and
 * LocalFolderOf puts it behind the store path, so both sides mirror each other. getBakPath and
 * getRemotePath load the task's instance and pass its kind and name on to these two. No folder is
 * created and nothing is kept between calls, so results that have to agree need the same time
 * point.
 */
#include "internal/engine/dbutil/naming.h"

#include <time.h>

#include <algorithm>
#include <vector>

#include "internal/base/logger/logger.h"
#include "internal/base/utils/format.h"
#include "internal/connections/database/database.h"
#include "internal/store/settings.h"

namespace dbutil {
namespace {

// localtime_r fills the caller's own struct, so concurrent calls do not share a static buffer as
// they would with localtime.
struct tm LocalTime(TimePoint t) {
  const time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tm {};
  localtime_r(&secs, &tm);
  return tm;
}

std::string KindFolder(int kind) {
  switch (kind) {
    case models::DbTypeMssql:
      return "MSSQL";
    case models::DbTypeMysql:
      return "MYSQL";
    case models::DbTypePostgres:
      return "PGSQL";
    default:
      return "";
  }
}

std::string Levels(int kind, const std::string& instance, const std::string& task, const std::string& dbname,
                   TimePoint run_time) {
  const struct tm tm = LocalTime(run_time);
  // The order of the entries is the order of the folders. tm_year counts from 1900 and tm_mon from
  // 0, so March 2025 arrives as 125 and 2 and becomes "2025" and "03".
  const std::vector<std::string> levels = {kBackupRoot,
                                           utils::Sprintf("%04d", tm.tm_year + 1900),
                                           utils::Sprintf("%02d", tm.tm_mon + 1),
                                           utils::Sprintf("%02d", tm.tm_mday),
                                           KindFolder(kind),
                                           SafeLevel(instance),
                                           SafeLevel(task),
                                           SafeLevel(dbname)};
  std::string out;
  for (const auto& l : levels) {
    // An empty level is skipped together with its separator, so an empty instance name leaves no
    // "//" behind.
    if (!l.empty()) out += (out.empty() ? "" : "/") + l;
  }
  return out;
}

}  // namespace

std::string RunTimestamp(TimePoint t) {
  const struct tm tm = LocalTime(t);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  // Zero padding keeps each field at its width: 45 ms prints as ".045", not ".45".
  return utils::Sprintf("%04d%02d%02d%02d%02d%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                        tm.tm_min, tm.tm_sec, static_cast<int>(ms < 0 ? ms + 1000 : ms));
}

FileNames getFileName(const std::string& dbname, const std::string& timestamp, int kind) {
  const char* ext = kind == models::DbTypeMssql      ? ".bak"
                    : kind == models::DbTypeMysql    ? ".sql"
                    : kind == models::DbTypePostgres ? ".dump"
                                                     : nullptr;
  if (!ext) return {};
  // The backup and both archives share this stem and differ in their extension alone.
  const std::string stem = SafeLevel(dbname) + "_full_" + timestamp;
  return FileNames{stem + ext, stem + ".zip", stem + ".7z"};
}

FileNames PgGlobalsFileNames(const std::string& timestamp) {
  const std::string stem = std::string(kPgGlobalsName) + "_full_" + timestamp;
  return FileNames{stem + ".sql", stem + ".zip", stem + ".7z"};
}

std::string SafeLevel(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  }
  // CleanPath would drop a level named "." and let ".." remove the level above it, so such names
  // are rewritten here. "a..b" has other characters and stays as it is.
  if (!out.empty() && std::all_of(out.begin(), out.end(), [](char c) { return c == '.'; })) {
    std::fill(out.begin(), out.end(), '_');
  }
  return out;
}

std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string> parts;
  // The last part ends at path.size(), which moves i one past the size and ends the loop. With a
  // trailing separator i equals the size once, which substr accepts, and the empty part is
  // skipped.
  for (size_t i = 0; i <= path.size();) {
    const size_t j = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    // A ".." takes back the last real part. With none left it is dropped below a root and kept in
    // a relative path: "a/../../b" pushes and pops "a", keeps the second ".." and gives "../b". A
    // kept ".." is not popped by the next one.
    if (part != "..") {
      parts.emplace_back(part);
    } else if (!parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else if (!rooted) {
      parts.emplace_back("..");
    }
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) out += (k ? "/" : "") + parts[k];
  return out.empty() ? "." : out;
}

std::string RemoteFolderOf(int kind, const std::string& instance, const std::string& task, const std::string& dbname,
                           TimePoint run_time) {
  return CleanPath(Levels(kind, instance, task, dbname, run_time));
}

std::string LocalFolderOf(const std::string& store_path, int kind, const std::string& instance,
                          const std::string& task, const std::string& dbname, TimePoint run_time) {
  // CleanPath turns an empty path into ".", which would place the backup tree in the working
  // directory.
  if (store_path.empty()) return "";
  // The outer cleaning also joins the separators when the store path is "/", where the text is
  // "//" before the first level.
  return CleanPath(CleanPath(store_path) + "/" + Levels(kind, instance, task, dbname, run_time));
}

Folder getBakPath(const std::string& dbname, TimePoint run_time, const models::Task& task) {
  auto host = routers::database::LoadInstance(task.DhostId);
  if (!host.ok()) {
    logger::Errorf("backup folder of task %s: %s", task.Name, host.message());
    return {};
  }
  auto store = models::GSetting::StorePath();
  if (!store.ok()) {
    logger::Errorf("backup folder of task %s: the store path setting cannot be read: %s", task.Name, store.message());
    return {};
  }
  const std::string path = LocalFolderOf(*store, host->Databasetype, host->Name, task.Name, dbname, run_time);
  // Returning a default Folder keeps Kind at 0 whenever Path is empty.
  if (path.empty()) return {};
  return Folder{path, host->Databasetype};
}

Folder getRemotePath(const std::string& dbname, TimePoint run_time, const models::Task& task) {
  // The store path setting is not read here, so a remote folder can be worked out even when that
  // setting is unreadable.
  auto host = routers::database::LoadInstance(task.DhostId);
  if (!host.ok()) return {};
  return Folder{RemoteFolderOf(host->Databasetype, host->Name, task.Name, dbname, run_time), host->Databasetype};
}

}  // namespace dbutil
