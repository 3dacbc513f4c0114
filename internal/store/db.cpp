/*
 * Opens SQLite connections, runs statements on them and lends them out from a bounded pool.
 * ReadLease and WriteLease look up the current store and borrow a connection, either an idle one
 * or a newly opened one; the lease's destructor hands it back. A writer takes the write mutex
 * first and the pool mutex after it, and the pool mutex is not held while a connection is being
 * opened. Each connection keeps its own prepared statements, keyed by their text.
 */
#include "internal/store/db.h"

#include <utility>

#include "internal/base/utils/format.h"

namespace models {
namespace {

// Statements beyond this many stay unprepared between uses (lists with a varying IN clause).
constexpr size_t kMaxCachedStatements = 64;

// Held just long enough to copy or replace the pointer, so a thread waiting for a connection does
// not block a change of store.
std::mutex g_current_mu;
std::shared_ptr<Store> g_current;  // guarded by g_current_mu

utils::Status Validate(Conn& conn) {
  // Opening a SQLite file does not read it, so this query is what makes a file that is no database
  // fail here.
  if (auto r = conn.Query("SELECT count(*) FROM sqlite_master"); !r.ok()) return r.status();
  // SQLite falls back to a read-only handle when the file is write-protected, even though
  // read-write was asked for.
  if (sqlite3_db_readonly(conn.raw(), "main") == 1) return utils::Status::Error("the store file is read-only");
  auto mode = conn.Query("PRAGMA journal_mode=WAL");
  if (!mode.ok()) return mode.status();
  const std::string* text = mode->empty() || mode->front().empty() ? nullptr : std::get_if<std::string>(&mode->front()[0]);
  const std::string got = text != nullptr ? *text : "";
  if (got != "wal") return utils::Status::Error("cannot switch the store to WAL journal mode (got \"" + got + "\")");
  return utils::Status::Ok();
}

}  // namespace

utils::Result<std::unique_ptr<Conn>> Conn::Open(const std::string& path) {
  sqlite3* db = nullptr;
  // NOMUTEX leaves out SQLite's per-connection lock, so two threads must not use one connection at
  // once; lending it to one lease at a time keeps to that.
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which carries the message and must be closed.
    // It is null only when SQLite could not allocate it.
    const std::string msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return utils::Status::Error("open " + path + ": " + msg);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, static_cast<int>(kBusyTimeout.count()));
  // A double-quoted name that matches no column would otherwise be read as a string literal: a
  // store without some column would hand out the column's name as every row's value.
  for (const int option : {SQLITE_DBCONFIG_DQS_DML, SQLITE_DBCONFIG_DQS_DDL}) {
    // The call is variadic, so the null has to be cast to the int pointer SQLite reads; the 0
    // before it switches the option off.
    if (sqlite3_db_config(db, option, 0, static_cast<int*>(nullptr)) != SQLITE_OK) {
      const std::string msg = sqlite3_errmsg(db);
      sqlite3_close_v2(db);
      return utils::Status::Error("open " + path + ": cannot switch off double-quoted string literals: " + msg);
    }
  }
  return std::unique_ptr<Conn>(new Conn(db));
}

Conn::~Conn() {
  // Statements go before the connection: sqlite3_close_v2 would otherwise keep it alive until the
  // last of them was finalized.
  for (auto& [sql, st] : cache_) sqlite3_finalize(st);
  sqlite3_close_v2(db_);
}

bool Conn::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

// The caller owns the returned statement and must pass it to Release with the same text, on
// failure paths too.
utils::Result<sqlite3_stmt*> Conn::Prepare(std::string_view sql) {
  if (auto it = cache_.find(std::string(sql)); it != cache_.end()) {
    sqlite3_stmt* st = it->second;
    cache_.erase(it);
    return st;
  }
  sqlite3_stmt* st = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st,
                                    nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(st);
    return utils::Status::Error(sqlite3_errmsg(db_));
  }
  return st;
}

// A statement in use is taken out of the cache, so a nested use of the same text prepares its own.
void Conn::Release(sqlite3_stmt* st, std::string_view sql) {
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  // The insert fails when the text is already cached: if a nested use of the same query is
  // released first, its statement is kept and the outer one is finalized below.
  if (cache_.size() < kMaxCachedStatements && cache_.emplace(std::string(sql), st).second) return;
  sqlite3_finalize(st);
}

utils::Status Conn::Bind(sqlite3_stmt* st, const Args& args) {
  // SQLite treats an unbound parameter as NULL, so a missing argument would otherwise run quietly
  // with the wrong value.
  if (static_cast<int>(args.size()) != sqlite3_bind_parameter_count(st))
    return utils::Status::Error(utils::Sprintf("statement wants %d parameters, %d given", sqlite3_bind_parameter_count(st),
                                               static_cast<int>(args.size())));
  for (size_t i = 0; i < args.size(); ++i) {
    // SQLite numbers parameters from 1, so args[0] goes to parameter 1.
    const int idx = static_cast<int>(i) + 1;
    const Arg& a = args[i];
    int rc = SQLITE_OK;
    if (const auto* n = std::get_if<int64_t>(&a.value)) {
      rc = sqlite3_bind_int64(st, idx, *n);
    } else if (const auto* d = std::get_if<double>(&a.value)) {
      rc = sqlite3_bind_double(st, idx, *d);
    } else if (const auto* s = std::get_if<std::string>(&a.value)) {
      // SQLITE_TRANSIENT makes SQLite copy the bytes, so the arguments need not outlive the call.
      // The blob flag matters for lookups as well, because a blob never compares equal to text.
      rc = a.blob ? sqlite3_bind_blob64(st, idx, s->data(), s->size(), SQLITE_TRANSIENT)
                  : sqlite3_bind_text64(st, idx, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      rc = sqlite3_bind_null(st, idx);
    }
    if (rc != SQLITE_OK) return utils::Status::Error(sqlite3_errmsg(db_));
  }
  return utils::Status::Ok();
}

utils::Result<Conn::Changes> Conn::Exec(std::string_view sql, const Args& args) {
  auto st = Prepare(sql);
  if (!st.ok()) return st.status();
  if (auto b = Bind(*st, args); !b.ok()) {
    Release(*st, sql);
    return b;
  }
  int rc;
  // Rows the statement returns are dropped, but it must be stepped to the end to take full effect.
  while ((rc = sqlite3_step(*st)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    // The message is copied before Release, whose calls on the same connection may replace it.
    utils::Status err = utils::Status::Error(sqlite3_errmsg(db_));
    Release(*st, sql);
    return err;
  }
  // Both numbers belong to the connection, so they are read before another statement can run on
  // it. Only an insert, update or delete sets the row count; after other statements it still shows
  // an earlier one.
  Changes c{sqlite3_changes64(db_), sqlite3_last_insert_rowid(db_)};
  Release(*st, sql);
  return c;
}

utils::Result<std::vector<RowValues>> Conn::Query(std::string_view sql, const Args& args) {
  auto st = Prepare(sql);
  if (!st.ok()) return st.status();
  if (auto b = Bind(*st, args); !b.ok()) {
    Release(*st, sql);
    return b;
  }
  std::vector<RowValues> rows;
  int rc;
  while ((rc = sqlite3_step(*st)) == SQLITE_ROW) {
    const int n = sqlite3_column_count(*st);
    RowValues row(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      switch (sqlite3_column_type(*st, i)) {
        case SQLITE_INTEGER: row[i] = static_cast<int64_t>(sqlite3_column_int64(*st, i)); break;
        case SQLITE_FLOAT: row[i] = sqlite3_column_double(*st, i); break;
        // The cell stays as constructed, which is how NULL is told apart from an empty string.
        case SQLITE_NULL: break;
        default: {
          const void* p = sqlite3_column_blob(*st, i);
          const int len = sqlite3_column_bytes(*st, i);
          // SQLite returns a null pointer for a zero-length blob, which becomes an empty string
          // here. The length is passed explicitly, so embedded zero bytes survive.
          row[i] = p != nullptr ? std::string(static_cast<const char*>(p), static_cast<size_t>(len)) : std::string();
        }
      }
    }
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) {
    // An error part-way discards the rows gathered so far; the caller gets the full result or
    // none.
    utils::Status err = utils::Status::Error(sqlite3_errmsg(db_));
    Release(*st, sql);
    return err;
  }
  Release(*st, sql);
  return rows;
}

Lease::Lease(std::shared_ptr<Store> store, std::unique_ptr<Conn> conn, std::unique_lock<std::mutex> write_lock)
    : store_(std::move(store)), conn_(std::move(conn)), write_lock_(std::move(write_lock)) {}

// The connection goes back first; the members are then destroyed in reverse order, so the write
// lock is released while store_ still keeps its mutex alive. A moved-from lease has null pointers
// and returns nothing.
Lease::~Lease() {
  if (store_ && conn_) store_->Give(std::move(conn_));
}

const SecretBox& Lease::secrets() const { return store_->secrets(); }

Store::Store(std::string path, std::shared_ptr<const SecretBox> secrets)
    : path_(std::move(path)), secrets_(std::move(secrets)) {}

utils::Result<std::shared_ptr<Store>> Store::Open(const std::string& path, const std::string& conf_dir,
                                                  SealedValueFinder find_sealed) {
  auto first = Conn::Open(path);
  if (!first.ok()) return first.status();
  // Checked before the key is touched, so a file that is not a usable store does not lead to a new
  // key.
  if (auto st = Validate(**first); !st.ok()) return utils::Status::Error(path + ": " + st.message());
  auto secrets = SecretBox::LoadOrCreate(conf_dir, [&](const std::string& key_path) -> utils::Status {
    auto sealed = find_sealed(**first);
    if (!sealed.ok())
      return utils::Status::Error("look for sealed values before making " + key_path + ": " + sealed.message());
    if (sealed->empty()) return utils::Status::Ok();
    return utils::Status::Error(utils::Sprintf(
        "密钥文件%s不存在, 但数据库中已有用它加密的值(%s): 请从备份恢复该文件后再启动; 不会新建密钥, 否则这些值将永远无法解密",
        key_path, *sealed));
  });
  if (!secrets.ok()) return secrets.status();
  // The constructor is private, which rules out make_shared. The store must be owned by a
  // shared_ptr because Reader and Writer call shared_from_this.
  std::shared_ptr<Store> store(new Store(path, std::move(*secrets)));
  // open_ counts idle and lent connections together, so the one used for checking counts as 1 and
  // becomes the first in the pool.
  store->open_ = 1;
  store->idle_.push_back(std::move(*first));
  return store;
}

utils::Result<std::unique_ptr<Conn>> Store::Take() {
  std::unique_lock lock(pool_mu_);
  const bool got = pool_cv_.wait_for(lock, kConnectionWait, [&] { return !idle_.empty() || open_ < kMaxOpenConns; });
  if (!got)
    return utils::Status::Error(utils::Sprintf("store %s: all %d connections stayed busy for %d seconds", path_,
                                               kMaxOpenConns, static_cast<int>(kConnectionWait.count())));
  if (!idle_.empty()) {
    // The most recently returned connection is reused first, along with the statements it has
    // cached.
    auto conn = std::move(idle_.back());
    idle_.pop_back();
    return conn;
  }
  // The slot is claimed before unlocking, so threads opening at the same time cannot pass
  // kMaxOpenConns; a failed open gives it back and wakes a waiter.
  ++open_;
  lock.unlock();
  auto conn = Conn::Open(path_);
  if (!conn.ok()) {
    lock.lock();
    --open_;
    pool_cv_.notify_one();
  }
  return conn;
}

// A connection left inside a transaction (a failed commit) is closed rather than reused.
void Store::Give(std::unique_ptr<Conn> conn) {
  // Receives a connection to be closed, so that closing happens after the pool lock is released.
  // Closing also rolls back any transaction left open.
  std::unique_ptr<Conn> close;
  {
    std::lock_guard lock(pool_mu_);
    if (conn->InTransaction() || static_cast<int>(idle_.size()) >= kMaxIdleConns) {
      close = std::move(conn);
      --open_;
    } else {
      idle_.push_back(std::move(conn));
    }
  }
  pool_cv_.notify_one();
}

utils::Result<Lease> Store::Reader() {
  auto conn = Take();
  if (!conn.ok()) return conn.status();
  return Lease(shared_from_this(), std::move(*conn), {});
}

utils::Result<Lease> Store::Writer() {
  // Taken before the connection, so queued writers do not use up the pool. The mutex is not
  // recursive: a thread that holds a writer's lease must release it before asking for another, and
  // this wait has no time limit.
  std::unique_lock lock(write_mu_);
  auto conn = Take();
  if (!conn.ok()) return conn.status();
  return Lease(shared_from_this(), std::move(*conn), std::move(lock));
}

void SetCurrentStore(std::shared_ptr<Store> store) {
  std::lock_guard lock(g_current_mu);
  g_current = std::move(store);
}

utils::Result<std::shared_ptr<Store>> CurrentStore() {
  std::lock_guard lock(g_current_mu);
  if (!g_current) return utils::Status::Error("the store is not open");
  return g_current;
}

utils::Result<Lease> ReadLease() {
  auto store = CurrentStore();
  if (!store.ok()) return store.status();
  return (*store)->Reader();
}

utils::Result<Lease> WriteLease() {
  auto store = CurrentStore();
  if (!store.ok()) return store.status();
  return (*store)->Writer();
}

}  // namespace models
