#include "internal/store/migration.h"

#include <algorithm>

#include "internal/base/logger/logger.h"
#include "internal/base/utils/format.h"
#include "internal/store/schema.h"
#include "internal/store/settings.h"

namespace models {
namespace {

constexpr int kNoUpgradeVersion = 120;


struct Seed {
  const char* code;
  const char* key;
  const char* value;
};

// The existence test and the creation run in one write transaction, so two programs starting
// at once never both create (and one fail on) the same table.
utils::Result<bool> CreateIfMissing(const TableDef& table) {
  auto lease = WriteLease();
  if (!lease.ok()) return lease.status();
  Conn& c = lease->conn();
  if (auto b = c.Exec("BEGIN IMMEDIATE"); !b.ok()) return utils::Status::Error("create table " + table.name() + ": " + b.message());
  auto finish = [&](utils::Status st) -> utils::Status {
    if (!st.ok()) {
      (void)c.Exec("ROLLBACK");
      return utils::Status::Error("create table " + table.name() + ": " + st.message());
    }
    auto commit = c.Exec("COMMIT");
    if (!commit.ok()) {
      (void)c.Exec("ROLLBACK");
      return utils::Status::Error("create table " + table.name() + ": " + commit.message());
    }
    return utils::Status::Ok();
  };
  auto found = c.Query("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {{table.name()}});
  if (!found.ok()) return finish(found.status());
  if (std::get<int64_t>(found->at(0).at(0)) > 0) {
    MORVIK_RETURN_IF_ERROR(finish(utils::Status::Ok()));
    return false;
  }
  for (const auto& sql : table.CreateStatements()) {
    if (auto r = c.Exec(sql); !r.ok()) return finish(r.status());
  }
  MORVIK_RETURN_IF_ERROR(finish(utils::Status::Ok()));
  return true;
}

utils::Status CreateTables(const std::vector<const TableDef*>& tables) {
  for (const TableDef* t : tables) {
    auto created = CreateIfMissing(*t);
    if (!created.ok()) return created.status();
  }
  return utils::Status::Ok();
}

// Adds each seed row that has no row of its code and key yet. The test and the insert are one
// statement, so concurrent starts add a seed once. Every seed is tried; the first failure is
// returned.
utils::Status AddSeeds(const std::string& table, const std::vector<Seed>& seeds) {
  utils::Status first;
  for (const auto& s : seeds) {
    auto r = ExecWrite("INSERT INTO \"" + table + "\" (code, key, value) SELECT ?, ?, ? WHERE NOT EXISTS (SELECT 1 FROM \"" +
                           table + "\" WHERE code = ? AND key = ?)",
                       {{s.code}, {s.key}, {s.value}, {s.code}, {s.key}});
    if (!r.ok() && first.ok())
      first = utils::Status::Error(utils::Sprintf("seed %s %s/%s: %s", table, s.code, s.key, r.message()));
  }
  return first;
}

utils::Result<bool> IsEmpty(const std::string& table) {
  auto lease = ReadLease();
  if (!lease.ok()) return lease.status();
  auto rows = (*lease)->Query("SELECT count(*) FROM \"" + table + "\"");
  if (!rows.ok()) return utils::Status::Error("count the rows of " + table + ": " + rows.message());
  return std::get<int64_t>(rows->at(0).at(0)) == 0;
}

utils::Result<bool> HasColumn(Conn& tx, const std::string& table, const std::string& column) {
  auto names = ColumnNames(tx, table);
  if (!names.ok()) return names.status();
  return std::find(names->begin(), names->end(), column) != names->end();
}

// Upgrade steps may run again (a crash before the version file was written, a version file older
// than the store): a column that is there already is left as it is.
utils::Status AddColumn(Conn& tx, const char* table, const char* column, const char* statement) {
  auto has = HasColumn(tx, table, column);
  if (!has.ok()) return utils::Status::Error(utils::Sprintf("add column %s to %s: %s", column, table, has.message()));
  if (*has) return utils::Status::Ok();
  auto r = tx.Exec(utils::Sprintf(statement, table));
  if (!r.ok()) return utils::Status::Error(utils::Sprintf("add column %s to %s: %s", column, table, r.message()));
  return utils::Status::Ok();
}

// The same for the rows a step stores: one that a code and key already name is kept.
utils::Status AddSettingRow(Lease& tx, const Seed& seed) {
  auto found = tx->Query("SELECT count(*) FROM setting WHERE code = ? AND key = ?", {{seed.code}, {seed.key}});
  if (!found.ok()) return utils::Status::Error(utils::Sprintf("insert into setting %s/%s: %s", seed.code, seed.key, found.message()));
  if (std::get<int64_t>(found->at(0).at(0)) > 0) return utils::Status::Ok();
  Setting row;
  row.Code = seed.code;
  row.Key = seed.key;
  row.Value = seed.value;
  return Insert(tx, SettingTable(), &row).status();
}

utils::Status upgradeFor150(Lease& tx) {
  logger::Infof("开始升级到v1.5");
  MORVIK_RETURN_IF_ERROR(AddColumn(tx.conn(), "task", "notify_keyword",
                                   "ALTER TABLE %s ADD COLUMN notify_keyword VARCHAR(128) NOT NULL DEFAULT '' "));
  const std::vector<Seed> rows = {
      {"mail", "template", kPlainTemplate},
      {"slack", "template", kPlainTemplate},
      {"webhook", "url", ""},
      {"webhook", "template", kJsonTemplate},
  };
  for (const auto& r : rows) MORVIK_RETURN_IF_ERROR(AddSettingRow(tx, r));
  logger::Infof("已升级到v1.5\n");
  return utils::Status::Ok();
}

utils::Status upgradeFor160(Lease& tx) {
  logger::Infof("开始升级到v1.4");
  MORVIK_RETURN_IF_ERROR(AddColumn(tx.conn(), "d_host", "sqlpath",
                                   "ALTER TABLE %s ADD COLUMN sqlpath VARCHAR(256) NOT NULL DEFAULT '' "));
  logger::Infof("已升级到v1.4\n");
  return utils::Status::Ok();
}

struct Step {
  int version;
  utils::Status (*run)(Lease&);
};

struct Completed {
  std::vector<std::string> tables;   // created whole
  std::vector<std::string> columns;  // "table.column" added to an existing table
};

// Creates the table when it is missing (a store from before it existed, an installation that
// failed) or adds every declared column that it lacks.
utils::Status CompleteTable(Conn& tx, const TableDef& table, Completed* done) {
  auto present = ColumnNames(tx, table.name());
  if (!present.ok()) return present.status();
  if (present->empty()) {
    for (const auto& sql : table.CreateStatements()) {
      if (auto r = tx.Exec(sql); !r.ok())
        return utils::Status::Error(utils::Sprintf("create table %s: %s", table.name(), r.message()));
    }
    done->tables.push_back(table.name());
    return utils::Status::Ok();
  }
  for (const ColumnDef& c : table.columns()) {
    if (std::find(present->begin(), present->end(), c.name) != present->end()) continue;
    const auto statements = table.AddColumnStatements(c);
    if (statements.empty())
      return utils::Status::Error(utils::Sprintf("table %s has no column %s, and it cannot be added", table.name(), c.name));
    for (const auto& sql : statements) {
      if (auto r = tx.Exec(sql); !r.ok())
        return utils::Status::Error(utils::Sprintf("add column %s to %s: %s", c.name, table.name(), r.message()));
    }
    done->columns.push_back(table.name() + "." + c.name);
  }
  return utils::Status::Ok();
}

}  // namespace

utils::Status Migration::Install() {
  MORVIK_RETURN_IF_ERROR(CreateTables(SharedTables()));
  const std::string table = GSettingTable().def().name();
  // Checking each backup is new: a store that already holds settings was installed before it and
  // keeps working as it did until the operator turns the check on. The check's row is the first
  // seed, so a second program starting at once sees it whenever it sees any row.
  auto fresh = IsEmpty(table);
  if (!fresh.ok()) return fresh.status();
  return AddSeeds(table,
                  {
                      {kIsVerifyCode, kIsVerifyCode, *fresh ? "1" : "0"},
                      // Seeds fill missing rows only: a stored folder or compression, even an
                      // empty folder, is the operator's and stays as it is.
                      {"compact", "compact", kDefaultCompactJson},
                      {"basepath", "basepath", kDefaultStorePath},
                      {"IsCompressCode", "IsCompressCode", "0"},
                      {kParallelDumpsCode, kParallelDumpsCode, kParallelDumpsDefaultText},
                      {kKeepPlainCode, kKeepPlainCode, "0"},
                  });
}

utils::Status CliMigration::Install() {
  MORVIK_RETURN_IF_ERROR(CreateTables(ConsoleTables()));
  return AddSeeds(CliSettingTable().def().name(), {{"usr", "una", ""}, {"IP", "IPServ", "-1"}});
}

utils::Status Migration::Repair() {
  auto lease = WriteLease();
  if (!lease.ok()) return lease.status();
  Conn& c = lease->conn();
  if (auto b = c.Exec("BEGIN IMMEDIATE"); !b.ok()) return utils::Status::Error("repair the schema: " + b.message());
  Completed done;
  for (const TableDef* t : SharedTables()) {
    if (auto st = CompleteTable(c, *t, &done); !st.ok()) {
      (void)c.Exec("ROLLBACK");
      return utils::Status::Error("repair the schema: " + st.message());
    }
  }
  if (auto commit = c.Exec("COMMIT"); !commit.ok()) {
    (void)c.Exec("ROLLBACK");
    return utils::Status::Error("repair the schema: " + commit.message());
  }
  for (const auto& name : done.tables) logger::Warnf("数据表%s不存在, 已创建", name);
  for (const auto& name : done.columns) logger::Warnf("数据表缺少字段%s, 已补齐", name);
  return utils::Status::Ok();
}

void Migration::Upgrade(int old_version_id) {
  if (old_version_id == kNoUpgradeVersion) return;
  static const Step kSteps[] = {{150, upgradeFor150}, {160, upgradeFor160}};
  size_t first = 0;
  while (first < std::size(kSteps) && kSteps[first].version <= old_version_id) ++first;
  if (first == std::size(kSteps)) return;

  auto lease = WriteLease();
  if (!lease.ok()) logger::Fatalf("开启事务失败-%s", lease.message());
  if (auto b = (*lease)->Exec("BEGIN IMMEDIATE"); !b.ok()) logger::Fatalf("开启事务失败-%s", b.message());
  // A pooled connection may hold a schema from before another connection changed it, and
  // ALTER TABLE checks its columns against that copy; a read of the catalogue refreshes it.
  if (auto r = (*lease)->Query("SELECT count(*) FROM sqlite_master"); !r.ok()) logger::Fatalf("开启事务失败-%s", r.message());
  for (size_t i = first; i < std::size(kSteps); ++i) {
    utils::Status st = kSteps[i].run(*lease);
    if (st.ok()) continue;
    if (auto rb = (*lease)->Exec("ROLLBACK"); !rb.ok()) logger::Fatalf("事务回滚失败-%s", rb.message());
    logger::Fatal(st.message());
  }
  if (auto c = (*lease)->Exec("COMMIT"); !c.ok()) logger::Fatalf("提交事务失败-%s", c.message());
}

}  // namespace models
