// The backup selection of a task, stored inside Task::BakData as CBOR: a map keyed by field names,
// fields at their zero value left out.
#pragma once

#include <string>
#include <vector>

#include "internal/base/utils/status.h"

namespace models {

enum DatabaseSelection : int { BakAllDatabases = 1, BakUserDatabases = 2, BakListedDatabases = 3 };

struct TDBables {
  std::string Database;
  std::vector<std::string> Tables;
};

struct BackupSelection {
  std::vector<std::string> DBnames;
  int DBType = 0;
  std::vector<TDBables> Tables;
};

// Encodes the selection (what the console stores).
std::string EncodeBakData(const BackupSelection& data);
// Decodes into the record; an empty or malformed byte string is an error, and the record then
// holds whatever was decoded.
utils::Status DecodeBakData(BackupSelection* data, const std::string& encoded);

}  // namespace models
