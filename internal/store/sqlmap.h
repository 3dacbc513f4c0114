// The thin mapping from records to tables: one declaration per record names each column (after
// the field name), its declared type, constraints and field, and drives CREATE TABLE, INSERT,
// UPDATE and SELECT for that record. Conditions are SQL text with `?` placeholders whose values
// are always bound, never spliced.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/base/utils/utils.h"
#include "internal/store/base.h"
#include "internal/store/db.h"

namespace models {

// Table and column names: an underscore before every capital but the first character, then
// lower case. "DHost" -> "d_host", "DhostId" -> "dhost_id", "Databasetype" -> "databasetype".
std::string SnakeName(std::string_view name);

// Declared types as created in the file: INTEGER, TEXT, DATETIME, BLOB.
enum class ColKind { kInteger, kText, kDateTime, kBlob };

enum ColFlag : unsigned {
  kNotNull = 1u << 0,
  kAutoKey = 1u << 1,    // INTEGER PRIMARY KEY AUTOINCREMENT, assigned by the store
  kIndex = 1u << 2,      // IDX_<table>_<column>
  kUnique = 1u << 3,     // UQE_<table>_<column>
  kSecret = 1u << 4,     // sealed at rest, plain in the record
  kCreatedAt = 1u << 5,  // set to now on insert unless given
  kUpdatedAt = 1u << 6,  // set to now on insert unless given, and on every update
  kDeletedAt = 1u << 7,  // never written; a row holding a time is invisible to reads and counts
};

// How a read treats a secret that does not decrypt (a lost or replaced key, a damaged value).
enum class SecretRead {
  kRequire,  // the read fails and names the record: what a run needs before it connects anywhere
  kFlag,     // the secret reads as empty and the record says so: lists and editors still see it
};

struct ColumnDef {
  std::string name;
  ColKind kind;
  unsigned flags;
  std::string dflt;  // the default clause as written ("1", "''"), empty for none
};

class TableDef {
 public:
  TableDef(std::string_view record_name, std::vector<ColumnDef> columns);

  const std::string& name() const { return name_; }
  const std::vector<ColumnDef>& columns() const { return columns_; }
  // -1 when the table has no such column.
  int IndexOf(std::string_view column) const;
  // CREATE TABLE, then one CREATE [UNIQUE] INDEX per indexed column.
  std::vector<std::string> CreateStatements() const;
  // ALTER TABLE ADD COLUMN for a column an older table lacks, then its index when it has a plain
  // one. A NOT NULL column without a default gets its kind's zero ('' or 0), since existing rows
  // need a value; empty for the key, which no table can be given afterwards.
  std::vector<std::string> AddColumnStatements(const ColumnDef& column) const;
  // "SELECT <every column> FROM <table> [alias]".
  std::string SelectSql(std::string_view alias) const;
  // The condition that keeps soft-deleted rows out, or empty when the table has no such column.
  std::string LiveCondition(std::string_view alias) const;

 private:
  std::string name_;
  std::vector<ColumnDef> columns_;
};

// Conditions joined by AND, with their bound values.
class Where {
 public:
  Where& And(std::string condition, Args args = {});
  // List filters: added only when the key is present and holds an integer >= min_set.
  Where& IntParam(const CommonMap& params, const std::string& key, std::string condition, int64_t min_set);
  // Added only when the key is present and holds non-empty text.
  Where& TextParam(const CommonMap& params, const std::string& key, std::string condition);

  // " WHERE (a) AND (b)", or empty.
  std::string Sql() const;
  const Args& args() const { return args_; }

 private:
  std::vector<std::string> conditions_;
  Args args_;
};

// Untyped operations on one connection; the typed forms below lease a connection themselves.
// Values and rows are in the table's column order; the autoincrement key is not inserted.
utils::Result<int64_t> InsertRow(Lease& lease, const TableDef& table, const RowValues& values);
utils::Result<int64_t> UpdateRow(Lease& lease, const TableDef& table, int64_t id,
                                 std::vector<std::pair<std::string, Value>> sets);
// With SecretRead::kFlag, unreadable (when given) receives one entry per row: true for a row
// whose secret did not decrypt and reads as empty.
utils::Result<std::vector<RowValues>> SelectRows(Lease& lease, const TableDef& table, const Where& where,
                                                 std::string_view tail, const Args& tail_args, std::string_view alias,
                                                 SecretRead secrets = SecretRead::kRequire,
                                                 std::vector<bool>* unreadable = nullptr);

// Update exactly the columns the map names (each must be a column of the table).
utils::Result<int64_t> UpdateMap(const TableDef& table, int64_t id, const CommonMap& data);
utils::Result<int64_t> DeleteById(const TableDef& table, int64_t id);
utils::Result<int64_t> Count(const TableDef& table, const Where& where);
// "name = ?" (id 0) or "name = ? AND id != ?": true when some row matches.
utils::Result<bool> NameTaken(const TableDef& table, const std::string& name, int64_t id);
// The columns the table really has in the file, in table order; empty when there is no such table.
utils::Result<std::vector<std::string>> ColumnNames(Conn& conn, const std::string& table);

// One statement under the write lock (schema changes, settings updates).
utils::Result<int64_t> ExecWrite(std::string_view sql, const Args& args);

// The body's statements as one write transaction: committed when it returns no error, rolled
// back otherwise (and when the commit fails).
utils::Status WriteTransaction(const std::function<utils::Status(Lease&)>& body);

// A column value as a whole number, saturated at the 64-bit range rather than wrapped: REAL
// values are cut toward zero (NaN reads as 0); NULL and text that is not a number read as 0.
int64_t SaturatedInt(const Value& v);

// The same, saturated at the range of the field's type.
template <class M>
M ClampedInt(const Value& v) {
  return static_cast<M>(std::clamp<int64_t>(SaturatedInt(v), std::numeric_limits<M>::min(), std::numeric_limits<M>::max()));
}

template <class T>
using FieldPtr = std::variant<int T::*, int64_t T::*, std::string T::*>;

// One column of a record's declaration.
template <class T>
struct Field {
  const char* name;  // the record's field name; the column name follows from it
  FieldPtr<T> ptr;
  ColKind kind;
  unsigned flags = 0;
  const char* dflt = "";
};

template <class T>
class Table {
 public:
  // unreadable: the record's flag for a secret that did not decrypt (records with secrets only).
  Table(std::string_view record_name, std::vector<Field<T>> fields, bool T::*unreadable = nullptr)
      : def_(record_name, Columns(fields)), fields_(std::move(fields)), unreadable_(unreadable) {}

  const TableDef& def() const { return def_; }

  RowValues Values(const T& rec) const {
    RowValues out;
    out.reserve(fields_.size());
    for (const auto& f : fields_) out.push_back(Get(rec, f.ptr));
    return out;
  }
  models::Value ColumnValue(const T& rec, std::string_view column) const {
    const int i = def_.IndexOf(column);
    return i < 0 ? models::Value() : Get(rec, fields_[static_cast<size_t>(i)].ptr);
  }
  void Load(const RowValues& row, T* rec) const {
    for (size_t i = 0; i < fields_.size() && i < row.size(); ++i) Set(rec, fields_[i].ptr, row[i]);
  }
  // Sets the automatic time fields that the record leaves empty before an insert (a run's row
  // carries the time of its firing).
  void StampInsert(T* rec, const std::string& now) const {
    for (const auto& f : fields_) {
      if (!(f.flags & (kCreatedAt | kUpdatedAt))) continue;
      const models::Value given = Get(*rec, f.ptr);
      const std::string* text = std::get_if<std::string>(&given);
      if (text == nullptr || text->empty()) Set(rec, f.ptr, models::Value(now));
    }
  }
  void SetKey(T* rec, int64_t id) const {
    for (const auto& f : fields_)
      if (f.flags & kAutoKey) Set(rec, f.ptr, models::Value(id));
  }
  void MarkUnreadable(T* rec) const {
    if (unreadable_ != nullptr) rec->*unreadable_ = true;
  }

 private:
  static std::vector<ColumnDef> Columns(const std::vector<Field<T>>& fields) {
    std::vector<ColumnDef> out;
    for (const auto& f : fields) out.push_back({SnakeName(f.name), f.kind, f.flags, f.dflt});
    return out;
  }
  static models::Value Get(const T& rec, const FieldPtr<T>& ptr) {
    return std::visit(
        [&](auto p) -> models::Value {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(rec.*p)>, std::string>) {
            return rec.*p;
          } else {
            return static_cast<int64_t>(rec.*p);
          }
        },
        ptr);
  }
  static void Set(T* rec, const FieldPtr<T>& ptr, const models::Value& v) {
    std::visit(
        [&](auto p) {
          auto& field = rec->*p;
          using M = std::remove_cvref_t<decltype(field)>;
          if constexpr (std::is_same_v<M, std::string>) {
            if (const auto* s = std::get_if<std::string>(&v)) field = *s;
            else if (const auto* n = std::get_if<int64_t>(&v)) field = std::to_string(*n);
            else field.clear();
          } else {
            field = ClampedInt<M>(v);
          }
        },
        ptr);
  }

  TableDef def_;
  std::vector<Field<T>> fields_;
  bool T::*unreadable_;
};

// Inserts every column of the record, empty texts and zeros included; stamps the time fields
// and sets the new id into the record.
template <class T>
utils::Result<int64_t> Insert(Lease& lease, const Table<T>& table, T* rec) {
  table.StampInsert(rec, utils::NowText());
  auto id = InsertRow(lease, table.def(), table.Values(*rec));
  if (!id.ok()) return id.status();
  table.SetKey(rec, *id);
  return *id;
}

template <class T>
utils::Result<int64_t> Insert(const Table<T>& table, T* rec) {
  auto lease = WriteLease();
  if (!lease.ok()) return lease.status();
  return Insert(*lease, table, rec);
}

// Updates the named columns from the record's fields, empty texts and zeros included.
template <class T>
utils::Result<int64_t> UpdateColumns(const Table<T>& table, const T& rec, int64_t id,
                                     const std::vector<std::string_view>& columns) {
  std::vector<std::pair<std::string, Value>> sets;
  for (auto c : columns) sets.emplace_back(std::string(c), table.ColumnValue(rec, c));
  auto lease = WriteLease();
  if (!lease.ok()) return lease.status();
  return UpdateRow(*lease, table.def(), id, std::move(sets));
}

template <class T>
utils::Result<std::vector<T>> Select(const Table<T>& table, const Where& where, std::string_view tail = "",
                                     const Args& tail_args = {}, std::string_view alias = "",
                                     SecretRead secrets = SecretRead::kRequire) {
  auto lease = ReadLease();
  if (!lease.ok()) return lease.status();
  std::vector<bool> unreadable;
  auto rows = SelectRows(*lease, table.def(), where, tail, tail_args, alias, secrets, &unreadable);
  if (!rows.ok()) return rows.status();
  std::vector<T> out(rows->size());
  for (size_t i = 0; i < rows->size(); ++i) {
    table.Load((*rows)[i], &out[i]);
    if (i < unreadable.size() && unreadable[i]) table.MarkUnreadable(&out[i]);
  }
  return out;
}

// Loads the row with that id; false (and the record untouched) when there is none.
template <class T>
utils::Result<bool> FindById(const Table<T>& table, int64_t id, T* rec, SecretRead secrets = SecretRead::kRequire) {
  auto rows = Select(table, Where().And("id = ?", {{id}}), " LIMIT 1", {}, "", secrets);
  if (!rows.ok()) return rows.status();
  if (rows->empty()) return false;
  *rec = std::move(rows->front());
  return true;
}

// A fresh record loaded from the row with that id; a zero record when there is none. A secret
// that does not decrypt is an error: this is the read of the record that a run is about to use.
template <class T>
utils::Result<T> DetailById(const Table<T>& table, int64_t id) {
  T rec;
  auto found = FindById(table, id, &rec);
  if (!found.ok()) return found.status();
  return rec;
}

// The list filters of records addressed by id and name: Id ("id = ?") and Name ("name = ?").
Where IdNameFilters(const CommonMap& params);

// The standard list: paging from the map into base, newest first. A record whose secret does not
// decrypt is listed with the secret empty and flagged, never dropped, and never fails the list.
template <class T>
utils::Result<std::vector<T>> ListPage(const Table<T>& table, BaseModel* base, const CommonMap& params,
                                       const Where& where) {
  base->parsePageAndPageSize(params);
  return Select(table, where, " ORDER BY id DESC LIMIT ? OFFSET ?", {{base->PageSize}, {base->pageLimitOffset()}}, "",
                SecretRead::kFlag);
}

}  // namespace models
