// Backup folders and file names made from an instance's, a task's and a database's names (all
// typed by users or read from a server). Whatever the names hold, the folder stays below the
// store path, one level per name, and a file name is one plain level.
// Input: store path, NUL, instance, NUL, task, NUL, database, NUL, kind byte.
#include <time.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fields.h"
#include "internal/base/utils/utils.h"
#include "internal/engine/dbutil/naming.h"

namespace {

bool PlainLevel(const std::string& s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos && s.find('\0') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto f = fuzz::Fields(data, size, 5);
  const std::string &store = f[0], &instance = f[1], &task = f[2], &db = f[3];
  const int kind = f[4].empty() ? 1 : static_cast<unsigned char>(f[4][0]) % 4;
  const dbutil::TimePoint when{std::chrono::seconds(1700000000)};

  for (const std::string* name : {&instance, &task, &db}) {
    const std::string level = dbutil::SafeLevel(*name);
    fuzz::Check(name->empty() ? level.empty() : PlainLevel(level), "a name made no single level", level);
  }

  // Below the root, exactly: root, year, month, day, the kind's level (if any), then one level
  // per non-empty name, in that order.
  const time_t secs = std::chrono::system_clock::to_time_t(when);
  struct tm tm {};
  localtime_r(&secs, &tm);
  std::vector<std::string> want = {dbutil::kBackupRoot, std::to_string(tm.tm_year + 1900),
                                   (tm.tm_mon < 9 ? "0" : "") + std::to_string(tm.tm_mon + 1),
                                   (tm.tm_mday < 10 ? "0" : "") + std::to_string(tm.tm_mday)};
  if (kind == 1) want.push_back("MSSQL");
  if (kind == 2) want.push_back("MYSQL");
  for (const std::string* name : {&instance, &task, &db})
    if (!name->empty()) want.push_back(dbutil::SafeLevel(*name));
  std::string joined;
  for (const auto& l : want) joined += (joined.empty() ? "" : "/") + l;

  const std::string remote = dbutil::RemoteFolderOf(kind, instance, task, db, when);
  fuzz::Check(remote == joined, "remote folder is not the levels of its names", remote);

  const std::string local = dbutil::LocalFolderOf(store, kind, instance, task, db, when);
  if (store.empty()) {
    fuzz::Check(local.empty(), "a folder without a store path", local);
  } else {
    const std::string base = dbutil::CleanPath(store);
    const std::string expect = base == "." ? joined : base == "/" ? "/" + joined : base + "/" + joined;
    fuzz::Check(local == expect, "local folder escapes the store path", local);
  }

  // Cleaning is idempotent and leaves no empty, "." or (in a rooted path) ".." level.
  const std::string clean = dbutil::CleanPath(store);
  fuzz::Check(dbutil::CleanPath(clean) == clean, "cleaning a clean path changed it", clean);
  if (clean != "." && clean != "/") {
    const bool rooted = clean[0] == '/';
    for (const auto& level : utils::Split(rooted ? clean.substr(1) : clean, '/')) {
      fuzz::Check(!level.empty() && level != ".", "an empty or '.' level after cleaning", clean);
      fuzz::Check(!(rooted && level == ".."), "a rooted path climbs above the root", clean);
    }
  }

  const auto names = dbutil::getFileName(db, "20231114221320.000", kind);
  for (const std::string* n : {&names.Backup, &names.Zip, &names.SevenZip})
    fuzz::Check(n->empty() || PlainLevel(*n), "a file name that is not one level", *n);
  return 0;
}
