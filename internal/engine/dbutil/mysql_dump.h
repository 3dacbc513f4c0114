// MySQL backups through the dump tool that ships beside the engine. The password reaches the
// tool only through MYSQL_PWD in its environment; the dump streams straight into the backup file.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "internal/base/utils/context.h"
#include "internal/base/utils/status.h"
#include "internal/engine/dbutil/dump_tool.h"
#include "internal/engine/dbutil/growing_file.h"
#include "internal/store/dhost.h"

namespace dbutil {

inline constexpr const char* kDumpToolName = "morvikbak_mysqldump_8.0";

// -u <user> -h<host> -P<port> --databases <db> -r <file>
std::vector<std::string> MysqlDumpArgs(const models::DHost& host, const std::string& dbname, const std::string& file);

// Runs the tool to its end, or until ctx ends (then it is stopped and the outcome says so).
DumpOutcome RunMysqlDump(const utils::Context& ctx, const std::string& tool, const models::DHost& host,
                         const std::string& dbname, const std::string& file);

// The printed line for a failure whose output carries one of the known client errors (MySQL and
// MariaDB wording): "备份<db>失败！账号密码错误！" or "备份<db>失败！IP,端口连接失败！"; empty otherwise.
std::string KnownDumpFailure(const std::string& dbname, const std::string& output);
// The kind of a failure by the client error number the tool printed ("Got error: 1045: ..."): a
// refused login (1045) kAuth, a database the server does not have (1049) kNotFound, a server not
// reached (2002, 2003, 2013) kIo; kUnknown for anything else.
utils::ErrorKind DumpFailureKind(const std::string& output);

// The line the dump tool writes last when it finished the dump (unless told to leave comments out).
inline constexpr const char* kDumpCompletedLine = "-- Dump completed";
// Whether the last line of the file with text starts with kDumpCompletedLine; the error names the
// file when it cannot be read.
utils::Result<bool> DumpCompleted(const std::string& file);

// Dumps one database into `file` with the tool at app::GetPaths().DumpDir, printing the outcome
// line on standard output. The tool writes under a partial name (proc::PartialName) that becomes
// `file` only when the tool succeeded and wrote something, and with `verify` only when the dump
// ends with the completion line. A failure removes what the tool left and names the database;
// when the job ends first the tool is stopped and the error is kJobEndedText. With `follower`, the
// partial file is attached to it before the tool starts and finished with the outcome, whole only
// once the file carries its final name.
utils::Status DumpMysql(const utils::Context& ctx, const models::DHost& host, const std::string& dbname,
                        const std::string& file, bool verify, GrowingFile* follower = nullptr);

}  // namespace dbutil
