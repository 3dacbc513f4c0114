// Streams a MySQL dump, plain or the one entry of a 7z or zip archive, into one database of a
// server through the client tool: nothing is unpacked to disk or held whole in memory, and the
// dump's own CREATE DATABASE and USE lines are dropped, so it lands in the named database only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "internal/base/utils/context.h"
#include "internal/base/utils/status.h"
#include "internal/store/dhost.h"

namespace sqldriver {
class MysqlConn;
}

namespace restore {

// A database or table name as MySQL reads it: in backquotes, a backquote in it doubled.
std::string QuoteMysqlName(const std::string& name);

// Whether the database exists on the server, and how many tables it holds.
struct MysqlTargetState {
  bool exists = false;
  size_t tables = 0;
};
utils::Result<MysqlTargetState> ReadMysqlTarget(sqldriver::MysqlConn& conn, const std::string& database);

// The MySQL client the engine restores with, a link in its dump folder beside the dump tool.
inline constexpr const char* kClientToolName = "morvikbak_mysql";

struct DumpFile {
  std::string path;
  bool archive = false;      // a 7z or zip archive holding the dump as its one entry
  std::string password;      // the archive's; sent to 7-Zip on its input, never on its command line
};

struct MysqlTarget {
  models::DHost host;        // where to, with its login
  std::string database;      // must exist; the caller creates it
  std::string client_tool;   // the client program (a path or a name on PATH)
};

// Bytes of the dump streamed so far, and the whole (-1 when unknown: an archive's entry).
using StreamProgress = std::function<void(int64_t done, int64_t total)>;

// kCancelled when ctx ended (both programs are stopped); the client's or 7-Zip's own words
// otherwise. A wrong archive password fails before a single statement reaches the server.
utils::Status RestoreMysqlDump(const utils::Context& ctx, const DumpFile& dump, const MysqlTarget& target,
                               const StreamProgress& progress = {});

}  // namespace restore
