#include "internal/engine/restore/sqlserver_restore.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <vector>

#include "internal/base/utils/format.h"
#include "internal/engine/dbutil/mssql_backup.h"
#include "internal/engine/restore/unpack.h"
#include "internal/connections/sqldriver/mssql.h"

namespace restore {
namespace {

using dbutil::QuoteIdentifier;
using dbutil::QuoteLiteral;

// The server reports every this many percent of the restore.
constexpr int kStatsPercent = 5;
// Removing what a failed or stopped restore made may take this long; the job's own end has passed.
constexpr auto kDropLimit = std::chrono::minutes(5);
// The columns of RESTORE FILELISTONLY that say which file is which.
constexpr size_t kLogicalNameColumn = 0;
constexpr size_t kTypeColumn = 2;
constexpr const char* kDefaultFoldersSql =
    "SELECT CAST(SERVERPROPERTY('InstanceDefaultDataPath') AS nvarchar(4000)), "
    "CAST(SERVERPROPERTY('InstanceDefaultLogPath') AS nvarchar(4000))";

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// One file of the backup as the server lists it: its logical name and type (D data, L log,
// F full-text catalogue, S FILESTREAM or memory-optimised container, a folder).
struct BackupFileEntry {
  std::string logical_name;
  std::string type;
};

// The target's name as it may appear in a file name on the server: it comes from outside, so
// nothing in it may climb out of the folder or be read by the server's file system as a device.
std::string FileNamePart(const std::string& database) {
  std::string out;
  for (char c : database) {
    const bool unsafe = static_cast<unsigned char>(c) < 0x20 || std::strchr("/\\:*?\"<>|", c) != nullptr;
    out += unsafe ? '_' : c;
  }
  return out;
}

// `folder` joined with a file name in the folder's own spelling (a Windows server's backslashes).
std::string InFolder(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/' || folder.back() == '\\') return folder + name;
  const bool windows = folder.find('\\') != std::string::npos && folder.find('/') == std::string::npos;
  return folder + (windows ? "\\" : "/") + name;
}

// "<folder>/<target>_<n>.mdf" for the first data file, ".ndf" for further ones, ".ldf" for logs,
// no extension for the folders of full-text catalogues and FILESTREAM containers.
std::string MovedPath(const BackupFileEntry& entry, size_t number, bool first_data, const std::string& target,
                      const std::string& data_folder, const std::string& log_folder) {
  const std::string base = FileNamePart(target) + "_" + std::to_string(number);
  if (entry.type == "L") return InFolder(log_folder, base + ".ldf");
  if (entry.type == "D") return InFolder(data_folder, base + (first_data ? ".mdf" : ".ndf"));
  return InFolder(data_folder, base);
}

// The figure of a STATS message ("45 percent processed."), or -1 for other messages.
int StatsPercent(const std::string& message) {
  const size_t at = message.find(" percent");
  if (at == std::string::npos) return -1;
  size_t begin = at;
  while (begin > 0 && std::isdigit(static_cast<unsigned char>(message[begin - 1]))) --begin;
  if (begin == at || at - begin > 3) return -1;
  return std::min(100, std::stoi(message.substr(begin, at - begin)));
}

std::string Text(const sqldriver::Row& row, size_t column) {
  return column < row.size() && row[column] ? *row[column] : std::string();
}

utils::Result<std::vector<BackupFileEntry>> ListBackupFiles(const utils::Context& ctx, sqldriver::Connection& conn,
                                                           const std::string& bak, const SqlServerTarget& target) {
  auto rows = conn.Query(ctx, "RESTORE FILELISTONLY FROM DISK = " + QuoteLiteral(bak), {});
  if (!rows.ok()) {
    if (ctx.Done()) return utils::Status::Cancelled("还原已按要求停止，服务器上没有任何改动");
    const std::string where =
        IsThisMachine(target.host.Host)
            ? std::string("SQL Server reads the backup file itself, so its service account must be able to read this path")
            : utils::Sprintf("SQL Server on %s reads the backup file itself: this path must lead to the file on that "
                             "machine too, through a share mounted there under the same path, and the server's service "
                             "account must be able to read it",
                             target.host.Host);
    return utils::Status::Refused(utils::Sprintf("the server cannot read %s: %s (%s)", bak, rows.message(), where));
  }
  std::vector<BackupFileEntry> files;
  for (const auto& row : *rows) files.push_back({Text(row, kLogicalNameColumn), Text(row, kTypeColumn)});
  if (files.empty()) return utils::Status::Invalid(utils::Sprintf("the server lists no database file in %s", bak));
  return files;
}

utils::Result<std::pair<std::string, std::string>> DefaultFolders(const utils::Context& ctx, sqldriver::Connection& conn,
                                                                  const std::string& instance) {
  auto rows = conn.Query(ctx, kDefaultFoldersSql, {});
  if (!rows.ok()) {
    return rows.status().WithMessage(
        utils::Sprintf("the default data and log folders of %s cannot be read: %s", instance, rows.message()));
  }
  const std::string data = rows->empty() ? "" : Text(rows->front(), 0);
  const std::string log = rows->empty() ? "" : Text(rows->front(), 1);
  if (data.empty() || log.empty()) {
    return utils::Status::Invalid(utils::Sprintf("SQL Server %s names no default data or log folder", instance));
  }
  return std::make_pair(data, log);
}

// RESTORE DATABASE [t] FROM DISK = N'f' WITH [MOVE N'l' TO N'p', ...] [REPLACE,] STATS = 5
std::string RestoreSql(const std::string& database, const std::string& bak,
                       const std::vector<std::pair<std::string, std::string>>& moves, bool replace) {
  std::string sql = "RESTORE DATABASE " + QuoteIdentifier(database) + " FROM DISK = " + QuoteLiteral(bak) + " WITH ";
  for (const auto& [logical, path] : moves) sql += "MOVE " + QuoteLiteral(logical) + " TO " + QuoteLiteral(path) + ", ";
  if (replace) sql += "REPLACE, ";
  return sql + "STATS = " + std::to_string(kStatsPercent);
}

utils::Result<bool> DatabaseExists(const utils::Context& ctx, sqldriver::Connection& conn, const models::DHost& host,
                                   const std::string& database) {
  auto rows = conn.Query(ctx, "SELECT DB_ID(?)", {database});
  if (!rows.ok()) {
    return rows.status().WithMessage(
        utils::Sprintf("the databases of SQL Server %s cannot be read: %s", host.Name, rows.message()));
  }
  return !rows->empty() && !rows->front().empty() && rows->front().front().has_value();
}

int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

}  // namespace

bool IsThisMachine(const std::string& host) {
  // "host\INSTANCE" names an instance on host.
  const std::string name = Lower(host.substr(0, host.find('\\')));
  if (name.empty() || name == "." || name == "(local)" || name == "localhost" || name == "::1" || name == "[::1]") {
    return true;
  }
  in_addr v4{};
  if (::inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  char own[256] = {0};
  if (::gethostname(own, sizeof own - 1) != 0) return false;
  const std::string mine = Lower(own);
  return name == mine || name == mine.substr(0, mine.find('.'));
}

utils::Result<bool> SqlServerDatabaseExists(const utils::Context& ctx, const models::DHost& host,
                                            const std::string& database) {
  sqldriver::Mssql m = sqldriver::GetMssqlDb("master", 1, host);
  MORVIK_RETURN_IF_ERROR(m.Open());
  return DatabaseExists(ctx, *m.Db, host, database);
}

utils::Status RestoreSqlServerBackup(const utils::Context& ctx, const SqlServerBackupFile& file,
                                     const SqlServerTarget& target, const std::function<void(const Progress&)>& progress,
                                     const std::function<void(const std::string&)>& say) {
  const auto report = [&](const char* phase, int64_t total, int percent) {
    if (progress && total > 0) progress({phase, total * percent / 100, total});
  };
  std::string bak = file.path;
  if (file.archive) {
    const int64_t archive_size = FileSize(file.path);
    auto unpacked = UnpackOnlyFile(ctx, file.path, file.password, file.work_folder + "/unpacked",
                                   [&](int percent) { report("解压", archive_size, percent); });
    if (!unpacked.ok()) return unpacked.status();
    bak = *unpacked;
    say("已解压出 " + bak);
  }
  const int64_t bak_size = FileSize(bak);
  if (!IsThisMachine(target.host.Host)) {
    say(utils::Sprintf("实例 %s 在另一台主机 %s 上：由 SQL Server 自己按同一路径读取 %s", target.host.Name,
                       target.host.Host, bak));
  }

  // Read only: whether the server can read the file, and what it holds.
  sqldriver::Mssql m = sqldriver::GetMssqlDb("master", 1, target.host);
  MORVIK_RETURN_IF_ERROR(m.Open());
  auto listed = ListBackupFiles(ctx, *m.Db, bak, target);
  if (!listed.ok()) return listed.status();
  std::vector<std::pair<std::string, std::string>> moves;
  if (target.move_files) {
    auto folders = DefaultFolders(ctx, *m.Db, target.host.Name);
    if (!folders.ok()) return folders.status();
    bool first_data = true;
    for (size_t i = 0; i < listed->size(); ++i) {
      const BackupFileEntry& entry = (*listed)[i];
      moves.emplace_back(entry.logical_name, MovedPath(entry, i + 1, first_data && entry.type == "D", target.database,
                                                       folders->first, folders->second));
      if (entry.type == "D") first_data = false;
      say(utils::Sprintf("文件 %s 还原到 %s", entry.logical_name, moves.back().second));
    }
  }
  if (ctx.Done()) return utils::Status::Cancelled("还原已按要求停止，服务器上没有任何改动");
  // The download may have taken long: a database made under the name since then is not ours to
  // overwrite, nor to drop should the restore fail.
  if (!target.exists) {
    auto appeared = DatabaseExists(ctx, *m.Db, target.host, target.database);
    if (!appeared.ok()) return appeared.status();
    if (*appeared) {
      return utils::Status::Refused(utils::Sprintf("目标数据库已存在：%s 在实例 %s 上（还原期间新建）；要覆盖它请选择“覆盖已有数据库”（kelvarctl restore --replace）",
                                                    target.database, target.host.Name));
    }
  }

  // Only now does the server change.
  const utils::Status restored =
      m.Db->ExecReporting(ctx, RestoreSql(target.database, bak, moves, target.exists), [&](const std::string& message) {
        if (const int percent = StatsPercent(message); percent >= 0) report("还原", bak_size, percent);
      });
  m.Close();
  if (restored.ok()) {
    say(utils::Sprintf("已还原到实例 %s 的数据库 %s", target.host.Name, target.database));
    return restored;
  }
  if (!target.exists) {
    // A stopped or failed restore leaves its database behind "restoring" on the server.
    const utils::Context drop_ctx = utils::Context::WithTimeout(utils::Context::Background(), kDropLimit);
    const utils::Status dropped = sqldriver::EXECadodbsqlNew(
        drop_ctx,
        "IF DB_ID(" + QuoteLiteral(target.database) + ") IS NOT NULL DROP DATABASE " + QuoteIdentifier(target.database),
        sqldriver::GetMssqlDb("master", 1, target.host));
    say(dropped.ok() ? "已删除本次还原新建的数据库 " + target.database
                     : "本次还原新建的数据库 " + target.database + " 无法删除：" + dropped.message());
  } else {
    say("被覆盖的数据库 " + target.database + " 保留服务器留下的状态");
  }
  if (ctx.Done()) {
    return utils::Status::Cancelled(
        utils::Sprintf("还原到 %s 的数据库 %s 已按要求停止", target.host.Name, target.database));
  }
  return restored.WithMessage(
      utils::Sprintf("restoring %s on %s failed: %s", target.database, target.host.Name, restored.message()));
}

}  // namespace restore
