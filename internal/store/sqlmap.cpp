/*
 * Turns table descriptions into SQLite statements and moves rows between the store and positional
 * value lists. Column flags decide what is skipped, stamped, hidden or sealed, and column order
 * ties the SELECT list to the row values. Values are bound as arguments, while names and condition
 * texts go into the SQL as given. InsertRow and UpdateRow seal secret columns through ToArg, and
 * SelectRows opens them again. These three work on the caller's lease, so they can be combined
 * inside WriteTransaction; helpers such as Count and UpdateMap take their own.
 */
#include "internal/store/sqlmap.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "internal/base/utils/format.h"

namespace models {
namespace {

// The zero time an earlier writer may have left in a soft-delete column.
constexpr const char* kZeroTime = "0001-01-01 00:00:00";

// The name is wrapped as it is, so it must not contain a double quote.
std::string Quote(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  out += name;
  out += '"';
  return out;
}

const char* DeclaredType(ColKind kind) {
  switch (kind) {
    case ColKind::kInteger: return "INTEGER";
    case ColKind::kText: return "TEXT";
    case ColKind::kDateTime: return "DATETIME";
    case ColKind::kBlob: return "BLOB";
  }
  return "TEXT";
}

// The alias stays unquoted, as SelectSql declares it: alias t and column id give t."id".
std::string Qualified(std::string_view alias, std::string_view column) {
  return alias.empty() ? Quote(column) : std::string(alias) + "." + Quote(column);
}

// Seals a secret column's text; every other value passes unchanged.
utils::Result<Arg> ToArg(const Lease& lease, const ColumnDef& col, Value v) {
  if (const auto* s = std::get_if<std::string>(&v)) {
    // Tested before the blob case, so a secret column is bound as sealed text whatever its kind.
    if (col.flags & kSecret) {
      auto sealed = lease.secrets().Seal(*s);
      if (!sealed.ok()) return utils::Status::Error(col.name + ": " + sealed.message());
      return Arg{std::move(*sealed), false};
    }
    if (col.kind == ColKind::kBlob) {
      // An empty blob is stored as NULL where the column allows it; a kNotNull column gets a
      // zero-length blob, as NULL would break the constraint.
      if (s->empty() && !(col.flags & kNotNull)) return Arg{Value(), false};
      return Arg{std::move(v), true};
    }
  }
  return Arg{std::move(v), false};
}

}  // namespace

int64_t SaturatedInt(const Value& v) {
  using L = std::numeric_limits<int64_t>;
  if (const auto* n = std::get_if<int64_t>(&v)) return *n;
  if (const auto* d = std::get_if<double>(&v)) {
    // NaN would pass both range tests below, and casting it to an integer is undefined.
    if (std::isnan(*d)) return 0;
    // 2^63 is exactly representable; every double below it and above -2^63 converts.
    if (*d >= 0x1p63) return L::max();
    if (*d <= -0x1p63) return L::min();
    return static_cast<int64_t>(*d);
  }
  if (const auto* s = std::get_if<std::string>(&v)) {
    const std::string_view t = utils::TrimSpace(*s);
    int64_t n = 0;
    // Parsing stops at the first character that does not belong to the number, so "12abc" gives 12
    // and "3.7" gives 3.
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    // On overflow from_chars leaves n untouched at 0, so the sign in the text picks the end of the
    // range.
    if (ec == std::errc::result_out_of_range) return t.starts_with('-') ? L::min() : L::max();
    return ec == std::errc() ? n : 0;
  }
  return 0;
}

// Each capital after the first character starts a new word: GSetting becomes g_setting, and UserID
// would become user_i_d. TableDef derives its table name this way, so renaming a record points it
// at another table.
std::string SnakeName(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (i > 0 && std::isupper(c)) out += '_';
    out += static_cast<char>(std::tolower(c));
  }
  return out;
}

TableDef::TableDef(std::string_view record_name, std::vector<ColumnDef> columns)
    : name_(SnakeName(record_name)), columns_(std::move(columns)) {}

// Gives -1 for an unknown name, which has to be tested before the result is used as an index.
int TableDef::IndexOf(std::string_view column) const {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i].name == column) return static_cast<int>(i);
  return -1;
}

namespace {

std::string ColumnSql(const ColumnDef& c, bool added) {
  std::string sql = Quote(c.name) + " " + DeclaredType(c.kind);
  // SQLite accepts AUTOINCREMENT only on an INTEGER PRIMARY KEY, so a kAutoKey column must be of
  // kind kInteger.
  if (c.flags & kAutoKey) sql += " PRIMARY KEY AUTOINCREMENT";
  std::string dflt = c.dflt;
  // SQLite refuses to add a NOT NULL column without a non-null default, because existing rows need
  // a value. An integer column gets 0, every other kind ''.
  if (added && dflt.empty() && (c.flags & kNotNull)) dflt = c.kind == ColKind::kInteger ? "0" : "''";
  // The default is a piece of SQL, so a text default has to bring its own quotes.
  if (!dflt.empty()) sql += " DEFAULT " + dflt;
  if (c.flags & kNotNull) sql += " NOT NULL";
  return sql;
}

// Index names are unique per SQLite database, not per table, hence the table name inside: column
// code of setting gives IDX_setting_code, or UQE_setting_code when unique.
std::string IndexSql(const std::string& table, const ColumnDef& c, bool unique) {
  return std::string(unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + Quote((unique ? "UQE_" : "IDX_") + table + "_" + c.name) +
         " ON " + Quote(table) + " (" + Quote(c.name) + ")";
}

}  // namespace

std::vector<std::string> TableDef::CreateStatements() const {
  std::string create = "CREATE TABLE " + Quote(name_) + " (";
  // Holds the first place for CREATE TABLE, whose text is complete only after the loop; run in
  // order, the list creates the table before its indexes.
  std::vector<std::string> out = {""};
  for (size_t i = 0; i < columns_.size(); ++i) {
    const ColumnDef& c = columns_[i];
    if (i > 0) create += ", ";
    create += ColumnSql(c, false);
    if (c.flags & kIndex) out.push_back(IndexSql(name_, c, false));
    if (c.flags & kUnique) out.push_back(IndexSql(name_, c, true));
  }
  out[0] = create + ")";
  return out;
}

std::vector<std::string> TableDef::AddColumnStatements(const ColumnDef& column) const {
  // SQLite cannot add a primary key column to an existing table, so the list stays empty.
  if (column.flags & kAutoKey) return {};
  std::vector<std::string> out = {"ALTER TABLE " + Quote(name_) + " ADD COLUMN " + ColumnSql(column, true)};
  if (column.flags & kIndex) out.push_back(IndexSql(name_, column, false));
  return out;
}

// Columns are named in definition order, so value i of a row belongs to column i even if the
// stored table orders them differently.
std::string TableDef::SelectSql(std::string_view alias) const {
  std::string sql = "SELECT ";
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += Qualified(alias, columns_[i].name);
  }
  sql += " FROM " + Quote(name_);
  if (!alias.empty()) sql += " " + std::string(alias);
  return sql;
}

// A row is live when its kDeletedAt column is null, empty or the zero time. Without such a column
// the result is empty, and callers must then leave it out, as And would still add it as a
// condition.
std::string TableDef::LiveCondition(std::string_view alias) const {
  for (const auto& c : columns_) {
    if (!(c.flags & kDeletedAt)) continue;
    const std::string col = Qualified(alias, c.name);
    return col + " IS NULL OR " + col + " = '' OR " + col + " = '" + kZeroTime + "'";
  }
  return {};
}

// Arguments are bound by position, so they must come in the order of the question marks in the
// conditions.
Where& Where::And(std::string condition, Args args) {
  conditions_.push_back(std::move(condition));
  for (auto& a : args) args_.push_back(std::move(a));
  return *this;
}

// A missing key, a value that is not an integer, or one below min_set means no filter at all: with
// min_set 1, an Id of 0 keeps every row instead of matching none. The condition must hold exactly
// one question mark.
Where& Where::IntParam(const CommonMap& params, const std::string& key, std::string condition, int64_t min_set) {
  const auto it = params.find(key);
  if (it == params.end()) return *this;
  const auto* n = std::get_if<int64_t>(&it->second);
  if (n == nullptr || *n < min_set) return *this;
  return And(std::move(condition), {{*n}});
}

Where& Where::TextParam(const CommonMap& params, const std::string& key, std::string condition) {
  const auto it = params.find(key);
  if (it == params.end()) return *this;
  const auto* s = std::get_if<std::string>(&it->second);
  if (s == nullptr || s->empty()) return *this;
  return And(std::move(condition), {{*s}});
}

Where IdNameFilters(const CommonMap& params) {
  Where w;
  w.IntParam(params, "Id", "id = ?", 1).TextParam(params, "Name", "name = ?");
  return w;
}

std::string Where::Sql() const {
  std::string sql;
  // The brackets keep the ORs of a condition such as LiveCondition's from swallowing the ANDs
  // around it.
  for (size_t i = 0; i < conditions_.size(); ++i) sql += (i == 0 ? " WHERE (" : " AND (") + conditions_[i] + ")";
  return sql;
}

utils::Result<int64_t> InsertRow(Lease& lease, const TableDef& table, const RowValues& values) {
  std::string names, marks;
  Args args;
  const auto& cols = table.columns();
  // Values pair with columns by position; a shorter list leaves the remaining columns to their
  // database defaults.
  for (size_t i = 0; i < cols.size() && i < values.size(); ++i) {
    // SQLite assigns the key, but its slot in values must still be there, because later positions
    // count from it.
    if (cols[i].flags & kAutoKey) continue;
    names += (names.empty() ? "" : ", ") + Quote(cols[i].name);
    marks += marks.empty() ? "?" : ", ?";
    // A new row starts live: NULL is written to the kDeletedAt column whatever the record holds.
    auto arg = ToArg(lease, cols[i], (cols[i].flags & kDeletedAt) ? Value() : values[i]);
    if (!arg.ok()) return utils::Status::Error("insert into " + table.name() + ": " + arg.message());
    args.push_back(std::move(*arg));
  }
  auto r = lease->Exec("INSERT INTO " + Quote(table.name()) + " (" + names + ") VALUES (" + marks + ")", args);
  if (!r.ok()) return utils::Status::Error("insert into " + table.name() + ": " + r.message());
  return r->last_id;
}

utils::Result<int64_t> UpdateRow(Lease& lease, const TableDef& table, int64_t id,
                                 std::vector<std::pair<std::string, Value>> sets) {
  // Must precede the time stamp below, which would make an empty list non-empty and touch the row.
  if (sets.empty()) return utils::Status::Error("update " + table.name() + ": no columns to update");
  for (const auto& c : table.columns()) {
    if (!(c.flags & kUpdatedAt)) continue;
    bool named = false;
    for (const auto& [name, v] : sets) named = named || name == c.name;
    // A time given by the caller wins over the current one.
    if (!named) sets.emplace_back(c.name, utils::NowText());
  }
  std::string assign;
  Args args;
  for (auto& [name, v] : sets) {
    const int i = table.IndexOf(name);
    // Names go into the SQL text, so only those of declared columns get through.
    if (i < 0) return utils::Status::Error("update " + table.name() + ": no column named \"" + name + "\"");
    auto arg = ToArg(lease, table.columns()[static_cast<size_t>(i)], std::move(v));
    if (!arg.ok()) return utils::Status::Error("update " + table.name() + ": " + arg.message());
    assign += (assign.empty() ? "" : ", ") + Quote(name) + " = ?";
    args.push_back(std::move(*arg));
  }
  args.push_back({id});
  auto r = lease->Exec("UPDATE " + Quote(table.name()) + " SET " + assign + " WHERE id = ?", args);
  if (!r.ok()) return utils::Status::Error("update " + table.name() + ": " + r.message());
  return r->rows;
}

utils::Result<std::vector<RowValues>> SelectRows(Lease& lease, const TableDef& table, const Where& where,
                                                 std::string_view tail, const Args& tail_args, std::string_view alias,
                                                 SecretRead secrets, std::vector<bool>* unreadable) {
  // A copy, so the live condition does not end up in the caller's filter.
  Where all = where;
  if (auto live = table.LiveCondition(alias); !live.empty()) all.And(std::move(live));
  Args args = all.args();
  // The tail follows the WHERE clause, so its arguments come last.
  args.insert(args.end(), tail_args.begin(), tail_args.end());
  auto rows = lease->Query(table.SelectSql(alias) + all.Sql() + std::string(tail), args);
  if (!rows.ok()) return utils::Status::Error("select from " + table.name() + ": " + rows.message());
  if (unreadable != nullptr) unreadable->assign(rows->size(), false);
  const auto& cols = table.columns();
  for (size_t r = 0; r < rows->size(); ++r) {
    RowValues& row = (*rows)[r];
    for (size_t i = 0; i < cols.size() && i < row.size(); ++i) {
      auto* s = std::get_if<std::string>(&row[i]);
      if (!(cols[i].flags & kSecret) || s == nullptr) continue;
      auto plain = lease.secrets().Open(*s);
      if (plain.ok()) {
        *s = std::move(*plain);
      } else if (secrets == SecretRead::kFlag) {
        // The rest of the row stays usable; the value is emptied so that sealed text is not handed
        // out as if it were plain.
        s->clear();
        if (unreadable != nullptr) (*unreadable)[r] = true;
      } else {
        const auto* id = std::get_if<int64_t>(&row[0]);
        // Under any other mode one value that does not open fails the whole select, including rows
        // already opened.
        return utils::Status::Error(utils::Sprintf("read %s.%s of row %d: %s", table.name(), cols[i].name,
                                                   id ? *id : int64_t{0}, plain.message()));
      }
    }
  }
  return rows;
}

// A key that is not a column makes UpdateRow fail before anything is written.
utils::Result<int64_t> UpdateMap(const TableDef& table, int64_t id, const CommonMap& data) {
  std::vector<std::pair<std::string, Value>> sets(data.begin(), data.end());
  auto lease = WriteLease();
  if (!lease.ok()) return lease.status();
  return UpdateRow(*lease, table, id, std::move(sets));
}

// Removes the row itself, even where the table has a kDeletedAt column.
utils::Result<int64_t> DeleteById(const TableDef& table, int64_t id) {
  auto lease = WriteLease();
  if (!lease.ok()) return lease.status();
  auto r = (*lease)->Exec("DELETE FROM " + Quote(table.name()) + " WHERE id = ?", {{id}});
  if (!r.ok()) return utils::Status::Error("delete from " + table.name() + ": " + r.message());
  return r->rows;
}

utils::Result<int64_t> Count(const TableDef& table, const Where& where) {
  Where all = where;
  if (auto live = table.LiveCondition(""); !live.empty()) all.And(std::move(live));
  auto lease = ReadLease();
  if (!lease.ok()) return lease.status();
  auto rows = (*lease)->Query("SELECT count(*) FROM " + Quote(table.name()) + all.Sql(), all.args());
  if (!rows.ok()) return utils::Status::Error("count " + table.name() + ": " + rows.message());
  // count(*) yields one row with one integer even for an empty table.
  return std::get<int64_t>(rows->at(0).at(0));
}

// id is the row being edited, or 0 for a new one: saving row 5 under its own name is not a clash.
// Soft-deleted rows do not block a name, since Count leaves them out.
utils::Result<bool> NameTaken(const TableDef& table, const std::string& name, int64_t id) {
  Where w;
  if (id == 0) w.And("name = ?", {{name}});
  else w.And("name = ? AND id != ?", {{name}, {id}});
  auto n = Count(table, w);
  if (!n.ok()) return n.status();
  return *n > 0;
}

utils::Result<std::vector<std::string>> ColumnNames(Conn& conn, const std::string& table) {
  auto rows = conn.Query("SELECT name FROM pragma_table_info(?) ORDER BY cid", {{table}});
  if (!rows.ok()) return utils::Status::Error("columns of " + table + ": " + rows.message());
  std::vector<std::string> names;
  for (const auto& r : *rows)
    if (const auto* s = std::get_if<std::string>(&r.at(0))) names.push_back(*s);
  return names;
}

// Runs the SQL as given, without the sealing and time stamps of InsertRow and UpdateRow.
utils::Result<int64_t> ExecWrite(std::string_view sql, const Args& args) {
  auto lease = WriteLease();
  if (!lease.ok()) return lease.status();
  auto r = (*lease)->Exec(sql, args);
  if (!r.ok()) return r.status();
  return r->rows;
}

// The body must work through the lease it is handed: UpdateMap, DeleteById and ExecWrite would ask
// for a second write lease while this one is held.
utils::Status WriteTransaction(const std::function<utils::Status(Lease&)>& body) {
  auto lease = WriteLease();
  if (!lease.ok()) return lease.status();
  // IMMEDIATE takes the write lock at once, so a competing writer shows up here and not halfway
  // through the body.
  if (auto b = (*lease)->Exec("BEGIN IMMEDIATE"); !b.ok()) return b.status();
  utils::Status st = body(*lease);
  if (st.ok()) {
    auto commit = (*lease)->Exec("COMMIT");
    if (commit.ok()) return st;
    // A failed commit can leave the transaction open, so it shares the rollback with a failed
    // body; the caller gets this error, not the rollback's.
    st = commit.status();
  }
  (void)(*lease)->Exec("ROLLBACK");
  return st;
}

}  // namespace models
