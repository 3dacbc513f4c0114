// The store's connections: SQLite in WAL mode with a busy time-out, pooled per process, and a
// process-wide write lock so this process's writers queue here rather than in SQLite's busy
// handler (which is left to settle contention with the other program sharing the file).
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/store/base.h"
#include "internal/store/secret.h"

namespace models {

// How long a statement waits for the other process's write lock before "database is locked".
inline constexpr std::chrono::milliseconds kBusyTimeout{60000};
// How long an operation waits for a free connection when all of them are in use.
inline constexpr std::chrono::seconds kConnectionWait{120};
inline constexpr int kMaxIdleConns = 30;
inline constexpr int kMaxOpenConns = 100;

// A bound parameter; text is bound as a blob when the column is declared blob.
struct Arg {
  Value value;
  bool blob = false;
};
using Args = std::vector<Arg>;

// Values of one result row: integers as int64_t, text and blobs as std::string, NULL as monostate.
using RowValues = std::vector<Value>;

// One SQLite connection with its prepared statements; used by one thread at a time.
class Conn {
 public:
  static utils::Result<std::unique_ptr<Conn>> Open(const std::string& path);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  struct Changes {
    int64_t rows = 0;     // rows changed by the statement
    int64_t last_id = 0;  // rowid of the last insert
  };
  // Runs one statement. The error is SQLite's message.
  utils::Result<Changes> Exec(std::string_view sql, const Args& args = {});
  // Runs a query and collects every row.
  utils::Result<std::vector<RowValues>> Query(std::string_view sql, const Args& args = {});

  bool InTransaction() const;
  sqlite3* raw() const { return db_; }

 private:
  explicit Conn(sqlite3* db) : db_(db) {}
  utils::Result<sqlite3_stmt*> Prepare(std::string_view sql);
  void Release(sqlite3_stmt* st, std::string_view sql);
  utils::Status Bind(sqlite3_stmt* st, const Args& args);

  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

class Store;

// A connection borrowed from the pool for one operation; a writer's lease also holds the
// process-wide write lock. Returned on destruction.
class Lease {
 public:
  Lease(std::shared_ptr<Store> store, std::unique_ptr<Conn> conn, std::unique_lock<std::mutex> write_lock);
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&&) = delete;
  ~Lease();

  Conn& conn() { return *conn_; }
  Conn* operator->() { return conn_.get(); }
  const SecretBox& secrets() const;

 private:
  std::shared_ptr<Store> store_;
  std::unique_ptr<Conn> conn_;
  std::unique_lock<std::mutex> write_lock_;
};

class Store : public std::enable_shared_from_this<Store> {
 public:
  // Where the file holds a sealed value ("d_host.password"); empty when it holds none.
  using SealedValueFinder = utils::Result<std::string> (*)(Conn& conn);

  // Opens the file and proves it is a usable store before anything is written: it must read as
  // SQLite and switch to WAL; then the secret key is loaded from conf_dir, or made there when
  // the file holds no value sealed with an earlier key (a lost key is an error naming the file).
  static utils::Result<std::shared_ptr<Store>> Open(const std::string& path, const std::string& conf_dir,
                                                    SealedValueFinder find_sealed);

  utils::Result<Lease> Reader();
  utils::Result<Lease> Writer();

  const SecretBox& secrets() const { return *secrets_; }

 private:
  friend class Lease;
  Store(std::string path, std::shared_ptr<const SecretBox> secrets);
  utils::Result<std::unique_ptr<Conn>> Take();
  void Give(std::unique_ptr<Conn> conn);

  const std::string path_;
  const std::shared_ptr<const SecretBox> secrets_;
  std::mutex write_mu_;

  std::mutex pool_mu_;  // guards idle_ and open_
  std::condition_variable pool_cv_;
  std::vector<std::unique_ptr<Conn>> idle_;
  int open_ = 0;
};

// The handle opened by CreateSqliteDb or OpenStore; an error when none is open. Replacing it
// leaves operations already under way on the old one to finish there.
void SetCurrentStore(std::shared_ptr<Store> store);
utils::Result<std::shared_ptr<Store>> CurrentStore();
utils::Result<Lease> ReadLease();
utils::Result<Lease> WriteLease();

}  // namespace models
