/*
 * Takes one catalogued backup from lookup to finished restore, with a branch for SQL Server, one
 * for PostgreSQL, and MySQL as the remaining case. The branches keep the same order: read the
 * target and refuse if it is occupied and replacing was not asked for, fetch and check a copy,
 * then change the server. Small lambdas shared by the branches gather log lines and the final
 * status in one Outcome. After a failed PostgreSQL or MySQL load, a database this call added is
 * dropped again, while one that stood there before is not.
 */
#include "internal/engine/restore/restore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <optional>

#include "internal/base/logger/logger.h"
#include "internal/base/utils/format.h"
#include "internal/connections/database/database.h"
#include "internal/engine/dbutil/seams.h"
#include "internal/engine/restore/fetch.h"
#include "internal/engine/restore/mysql_restore.h"
#include "internal/engine/restore/pg_restore.h"
#include "internal/engine/restore/sqlserver_restore.h"
#include "internal/engine/restore/unpack.h"
#include "internal/connections/sqldriver/mysql.h"
#include "internal/store/catalogue.h"
#include "internal/store/dhost.h"
#include "internal/store/settings.h"

namespace restore {
namespace {

namespace fs = std::filesystem;

// A private folder of its own for the downloads of one restore, removed with what it holds.
class WorkFolder {
 public:
  static utils::Result<WorkFolder> Make(const std::string& root) {
    static std::atomic<int> counter{0};
    WorkFolder w;
    // The process id keeps processes apart and the counter keeps restores within one process
    // apart: process 4711 uses .restore-4711-0, then .restore-4711-1.
    w.path_ = root + "/.restore-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    std::error_code ec;
    // The error is not looked at here: if the root cannot be made, the mkdir below fails and its
    // errno goes into the message.
    fs::create_directories(root, ec);
    if (::mkdir(w.path_.c_str(), 0700) != 0 && errno != EEXIST) {
      return utils::Status::Io(utils::Sprintf("the working folder %s cannot be made: %s", w.path_, std::strerror(errno)));
    }
    return w;
  }
  WorkFolder() = default;
  // Empties the source's path, so that its destructor does nothing. Otherwise the temporary that
  // Make returns would delete the folder its new owner is still using.
  WorkFolder(WorkFolder&& o) noexcept : path_(std::exchange(o.path_, "")) {}
  WorkFolder& operator=(WorkFolder&&) = delete;
  ~WorkFolder() {
    if (path_.empty()) return;
    // With an error_code remove_all reports failures instead of throwing them, as an exception
    // leaving a destructor would end the process.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The archive's password: the one given, else the storage settings'.
std::string ArchivePassword(const Request& request) {
  // The flag decides and not the text, so a caller can also give an empty password on purpose.
  if (request.password_given) return request.password;
  auto compact = models::GSetting::GetCompact();
  return compact.ok() ? compact->Pasd : std::string();
}

}  // namespace

Outcome RestoreBackup(const utils::Context& ctx, const Request& request,
                      const std::function<void(const Progress&)>& progress) {
  Outcome out;
  const auto say = [&](const std::string& line) {
    out.output += (out.output.empty() ? "" : "\n") + line;
    logger::Infof("restore of backup %d: %s", request.backup_id, line);
  };
  // Returns a copy of `out` as it stands, so the lines said before the failure reach the caller
  // along with the status.
  const auto fail = [&](utils::Status st) {
    out.status = std::move(st);
    logger::Errorf("restore of backup %d failed: %s", request.backup_id, out.status.message());
    return out;
  };
  auto backup = models::FindBackup(request.backup_id);
  if (!backup.ok()) return fail(backup.status());
  const std::string kind = routers::database::DatabaseKindName(static_cast<int>(backup->Databasetype));
  // Turning other kinds away here is what lets the code after the SQL Server and PostgreSQL
  // branches assume MySQL or MariaDB.
  if (backup->Databasetype != models::DbTypeMysql && backup->Databasetype != models::DbTypeMssql &&
      backup->Databasetype != models::DbTypePostgres) {
    return fail(utils::Status::Invalid(utils::Sprintf(
        "backup %d is a %s backup; this engine restores MySQL, MariaDB, PostgreSQL and SQL Server backups only",
        backup->Id, kind)));
  }
  auto host = routers::database::LoadInstance(request.instance_id > 0 ? request.instance_id : backup->DhostId);
  if (!host.ok()) return fail(host.status());
  // Needed because the request may name any instance, and the branches below choose their client
  // by the backup's kind alone.
  if (host->Databasetype != backup->Databasetype) {
    return fail(utils::Status::Invalid(utils::Sprintf(
        "backup %d is a %s backup; instance %s is a %s server", backup->Id, kind, host->Name,
        routers::database::DatabaseKindName(static_cast<int>(host->Databasetype)))));
  }
  const std::string database = request.database.empty() ? backup->Database : request.database;
  // The working folder and the checked copy in it, named in the output.
  std::optional<WorkFolder> work;
  const auto fetch = [&]() -> utils::Result<Fetched> {
    auto made = WorkFolder::Make(request.work_root);
    if (!made.ok()) return made.status();
    // Kept outside the lambda because the fetched path may lie in this folder. It is removed when
    // RestoreBackup returns, by whichever way.
    work.emplace(std::move(made).value());
    // A local copy is only read for its check: the step shows at once, not after it.
    if (progress) progress({"校验", 0, backup->Size});
    auto fetched = FetchCheckedCopy(
        *backup, request.from, work->path(),
        [&](int64_t done, int64_t total) {
          if (progress) progress({"下载", done, total});
        },
        [&](const std::string& line) { say("未使用的副本：" + line); });
    if (!fetched.ok()) return fetched.status();
    // Names SHA-256 only if the catalogue has a checksum for this backup; otherwise just the size
    // was compared.
    say(utils::Sprintf("使用副本 %s：%s（大小%s已核对）", fetched->place, fetched->path,
                       backup->Sha256.empty() ? "" : "和 SHA-256 "));
    // A stop during the download is caught here, while the target has only been read, which is
    // what makes the message true.
    if (ctx.Done()) return utils::Status::Cancelled("还原已按要求停止，服务器上没有任何改动");
    return fetched;
  };

  if (backup->Databasetype == models::DbTypeMssql) {
    // The target first, read only: a refusal costs no download.
    auto exists = SqlServerDatabaseExists(ctx, *host, database);
    if (!exists.ok()) return fail(exists.status());
    // Existence alone is enough to refuse here, whereas the other two kinds accept an existing
    // database that holds no tables.
    if (*exists && !request.replace) {
      return fail(utils::Status::Refused(
          utils::Sprintf("目标数据库已存在：%s 在实例 %s 上；要覆盖它请选择“覆盖已有数据库”（kelvarctl restore --replace）", database, host->Name)));
    }
    auto fetched = fetch();
    if (!fetched.ok()) return fail(fetched.status());
    // The backup's own database on its own instance goes back to the files it came from.
    const bool move_files = database != backup->Database || host->Id != backup->DhostId;
    SqlServerBackupFile file{fetched->path, backup->Archive != 0, ArchivePassword(request), work->path()};
    const utils::Status restored =
        RestoreSqlServerBackup(ctx, file, {*host, database, *exists, move_files}, progress, say);
    // Wiped as soon as the restore call returns and before its result is looked at, so it happens
    // on success and failure alike.
    explicit_bzero(file.password.data(), file.password.size());
    return restored.ok() ? out : fail(restored);
  }

  if (backup->Databasetype == models::DbTypePostgres) {
    auto target = ReadPgTarget(*host, database);
    if (!target.ok()) return fail(target.status().WithMessage(
                          utils::Sprintf("the database %s on %s cannot be read: %s", database, host->Name, target.message())));
    // An existing but empty database passes without replace, since nothing in it would be
    // overwritten.
    if (target->tables > 0 && !request.replace) {
      return fail(utils::Status::Refused(utils::Sprintf(
          "目标数据库已存在：%s 在实例 %s 上已有 %d 张表；要覆盖它请选择“覆盖已有数据库”（kelvarctl restore --replace）",
          database, host->Name, target->tables)));
    }
    auto fetched = fetch();
    if (!fetched.ok()) return fail(fetched.status());
    // pg_restore reads the dump itself, by path, with several jobs at once: an archive is unpacked first.
    std::string dump = fetched->path;
    if (backup->Archive != 0) {
      std::string password = ArchivePassword(request);
      auto unpacked = UnpackOnlyFile(ctx, dump, password, work->path() + "/unpacked");
      // Placed ahead of the result check so that a failed unpacking does not skip it.
      explicit_bzero(password.data(), password.size());
      if (!unpacked.ok()) return fail(unpacked.status());
      dump = *unpacked;
    }
    // Only now does the server change.
    const bool created = !target->exists;
    if (created) {
      if (auto st = CreatePgDatabase(*host, database); !st.ok()) return fail(st);
    }
    const dbutil::Seams seams = dbutil::CurrentSeams();
    // The first two fields are clean and foreign. Restoring shop as a new shop_restored gives
    // false and true; restoring it over its own filled database gives true and false. An existing
    // empty database needs no --clean.
    PgRestoreOptions options{target->tables > 0, database != backup->Database || host->Id != backup->DhostId,
                             seams.pg_client_root, seams.secrets_parent};
    // The total is -1, meaning unknown, because pg_restore runs to its end without reporting
    // bytes.
    if (progress) progress({"还原", 0, -1});
    const utils::Status restored = RestorePostgresDump(ctx, dump, *host, database, options);
    if (restored.ok()) {
      say(utils::Sprintf("已还原到实例 %s 的数据库 %s", host->Name, database));
      return out;
    }
    if (created) {
      // The drop takes no ctx, so it is also tried after a stop. If it fails, that becomes a log
      // line, and the status returned remains that of the restore.
      const utils::Status dropped = DropPgDatabase(*host, database);
      say(dropped.ok() ? "已删除本次还原新建的数据库 " + database
                       : "本次还原新建的数据库 " + database + " 无法删除：" + dropped.message());
    } else if (options.clean) {
      say("被覆盖的数据库 " + database + " 保留服务器留下的状态");
    }
    return fail(restored);
  }

  // The target first, read only: a refusal costs no download.
  auto conn = sqldriver::GetDbEng("mysql", host->Host, host->User, host->Password, host->Port, "", host->ConnectTimeout);
  if (!conn.ok()) return fail(conn.status());
  auto target = ReadMysqlTarget(**conn, database);
  if (!target.ok()) return fail(target.status().WithMessage(
                        utils::Sprintf("the database %s on %s cannot be read: %s", database, host->Name, target.message())));
  // The same rule as for PostgreSQL: tables block the restore, an empty database does not.
  if (target->tables > 0 && !request.replace) {
    return fail(utils::Status::Refused(utils::Sprintf(
        "目标数据库已存在：%s 在实例 %s 上已有 %d 张表；要覆盖它请选择“覆盖已有数据库”（kelvarctl restore --replace）", database, host->Name, target->tables)));
  }

  auto fetched = fetch();
  if (!fetched.ok()) return fail(fetched.status());
  std::string password = ArchivePassword(request);

  // Only now does the server change.
  const bool replaced = target->exists && target->tables > 0;
  // The whole database goes, unlike with pg_restore's --clean, so tables that are not in the dump
  // disappear too.
  if (replaced) {
    if (auto st = (*conn)->Query("DROP DATABASE " + QuoteMysqlName(database)); !st.ok()) return fail(st.status());
    say("已删除原有数据库 " + database);
  }
  // Stays false for a replaced database even though it is created again below. Missing: created,
  // and dropped if the load fails. Empty: loaded as it is. Two tables with replace: dropped and
  // made again, then left in place if the load fails.
  const bool created = !target->exists;
  if (!target->exists || replaced) {
    if (auto st = (*conn)->Query("CREATE DATABASE " + QuoteMysqlName(database)); !st.ok()) return fail(st.status());
  }
  MysqlTarget to{*host, database, request.client_tool};
  // The archive is passed on as it is, with its password, and not unpacked into the working folder
  // first as for PostgreSQL.
  const utils::Status restored = RestoreMysqlDump(ctx, {fetched->path, backup->Archive != 0, password}, to,
                                                  [&](int64_t done, int64_t total) {
                                                    if (progress) progress({"还原", done, total});
                                                  });
  explicit_bzero(password.data(), password.size());
  if (restored.ok()) {
    say(utils::Sprintf("已还原到实例 %s 的数据库 %s", host->Name, database));
    return out;
  }
  if (created) {
    // Uses the connection opened before the download, which the load does not share: it gets the
    // host details in `to` instead.
    auto dropped = (*conn)->Query("DROP DATABASE " + QuoteMysqlName(database));
    say(dropped.ok() ? "已删除本次还原新建的数据库 " + database
                     : "本次还原新建的数据库 " + database + " 无法删除：" + dropped.message());
  } else if (replaced) {
    say("被覆盖的数据库 " + database + " 保留服务器留下的状态");
  }
  // The load's own status is returned, whatever became of the cleanup above.
  return fail(restored);
}

}  // namespace restore
