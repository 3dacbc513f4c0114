#include "internal/connections/sqldriver/mysql.h"

#include <mysql.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal/base/utils/format.h"

namespace sqldriver {
namespace {

// Connect, read and write time-outs of catalogue sessions, in seconds.
constexpr unsigned int kConnectTimeoutSeconds = 10;
constexpr unsigned int kReadWriteTimeoutSeconds = 60;

class MariaConn : public MysqlConn {
 public:
  explicit MariaConn(MYSQL* m) : m_(m) {}
  ~MariaConn() override { mysql_close(m_); }

  utils::Result<Rows> Query(const std::string& sql) override {
    if (mysql_real_query(m_, sql.data(), sql.size()) != 0) return Error();
    MYSQL_RES* res = mysql_store_result(m_);
    if (!res) {
      if (mysql_field_count(m_) != 0) return Error();
      return Rows{};
    }
    const unsigned int cols = mysql_num_fields(res);
    Rows rows;
    while (MYSQL_ROW r = mysql_fetch_row(res)) {
      const unsigned long* lengths = mysql_fetch_lengths(res);
      Row row;
      for (unsigned int c = 0; c < cols; ++c) {
        row.push_back(r[c] ? std::optional<std::string>(std::string(r[c], lengths[c])) : std::nullopt);
      }
      rows.push_back(std::move(row));
    }
    mysql_free_result(res);
    return rows;
  }

 private:
  utils::Status Error() const {
    return utils::Status::Error(utils::Sprintf("MySQL error %d: %s", mysql_errno(m_), mysql_error(m_)));
  }
  MYSQL* m_;
};

}  // namespace

namespace {

// Where and how a session connects; read_timeout 0 waits for the server without a bound.
struct Target {
  std::string host, user, password, database;
  int64_t port = 0;
  unsigned int connect_seconds = kConnectTimeoutSeconds;
  unsigned int read_write_seconds = kReadWriteTimeoutSeconds;
  unsigned long flags = 0;
};

utils::Result<MYSQL*> Open(const Target& t) {
  MYSQL* m = mysql_init(nullptr);
  if (!m) return utils::Status::Error("MySQL client cannot be initialised (out of memory)");
  const unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8");
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &t.connect_seconds);
  if (t.read_write_seconds > 0) {
    mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &t.read_write_seconds);
    mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &t.read_write_seconds);
  }
  if (!mysql_real_connect(m, t.host.c_str(), t.user.c_str(), t.password.c_str(),
                          t.database.empty() ? nullptr : t.database.c_str(), static_cast<unsigned int>(t.port),
                          nullptr, t.flags)) {
    // A refused login (ER_ACCESS_DENIED_ERROR) stays refused however often it is tried; any other
    // failure to connect may pass.
    const utils::ErrorKind kind = mysql_errno(m) == 1045 ? utils::ErrorKind::kAuth : utils::ErrorKind::kIo;
    utils::Status st = utils::Status::Error(
        kind, utils::Sprintf("connecting to MySQL server %s:%d as %s failed: %s (connect time-out %d s)", t.host,
                             t.port, t.user, mysql_error(m), t.connect_seconds));
    mysql_close(m);
    return st;
  }
  return m;
}

unsigned int ConnectSeconds(int connect_timeout) {
  return connect_timeout > 0 ? static_cast<unsigned int>(connect_timeout) : kConnectTimeoutSeconds;
}

// Ends a session from a session of its own after a while, unless Finish() came first. The whole
// session goes: stopping only its statement would let the batch go on with the next one, and
// SLEEP() even ends without an error.
class KillWhenLate {
 public:
  KillWhenLate(const Target& target, unsigned long thread_id, std::chrono::seconds after)
      : thread_([this, target, thread_id, after] {
          std::unique_lock lock(mu_);
          if (cv_.wait_for(lock, after, [this] { return finished_; })) return;
          fired_ = true;
          lock.unlock();
          Target killer = target;
          killer.flags = 0;
          killer.database.clear();
          auto m = Open(killer);
          if (!m.ok()) {
            kill_error_ = m.message();
            return;
          }
          const std::string kill = "KILL CONNECTION " + std::to_string(thread_id);
          if (mysql_real_query(*m, kill.data(), kill.size()) != 0) kill_error_ = mysql_error(*m);
          mysql_close(*m);
        }) {}
  ~KillWhenLate() { Finish(); }
  KillWhenLate(const KillWhenLate&) = delete;
  KillWhenLate& operator=(const KillWhenLate&) = delete;
  // Waits for a stop under way; true when the time was up (the session was ended, or that failed).
  bool Finish() {
    {
      std::lock_guard lock(mu_);
      finished_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }
  const std::string& kill_error() const { return kill_error_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool finished_ = false;
  bool fired_ = false;
  std::string kill_error_;
  std::thread thread_;
};

// Sends the batch and reads every result to the end; the first failing statement ends it.
utils::Status RunBatch(MYSQL* m, const std::string& sql) {
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
    return utils::Status::Error(utils::Sprintf("MySQL error %d: %s", mysql_errno(m), mysql_error(m)));
  }
  for (;;) {
    if (MYSQL_RES* res = mysql_store_result(m)) {
      mysql_free_result(res);
    } else if (mysql_field_count(m) != 0) {
      break;
    }
    const int next = mysql_next_result(m);
    if (next < 0) return utils::Status::Ok();
    if (next > 0) break;
  }
  return utils::Status::Error(utils::Sprintf("MySQL error %d: %s", mysql_errno(m), mysql_error(m)));
}

}  // namespace

utils::Result<std::unique_ptr<MysqlConn>> GetDbEng(const std::string& driver, const std::string& host,
                                                  const std::string& user, const std::string& password, int64_t port,
                                                  const std::string& database, int connect_timeout) {
  if (driver != "mysql") return std::unique_ptr<MysqlConn>();
  Target t{host, user, password, database, port, ConnectSeconds(connect_timeout)};
  auto m = Open(t);
  if (!m.ok()) return m.status();
  return std::unique_ptr<MysqlConn>(std::make_unique<MariaConn>(*m));
}

utils::Status ExecMysqlScript(const std::string& host, const std::string& user, const std::string& password,
                              int64_t port, int connect_timeout, int exec_timeout, const std::string& sql) {
  // A long script is the norm: the session waits for the server as long as the script runs.
  Target t{host, user, password, "", port, ConnectSeconds(connect_timeout), 0, CLIENT_MULTI_STATEMENTS};
  auto m = Open(t);
  if (!m.ok()) return m.status();
  utils::Status st;
  bool stopped = false;
  std::string kill_error;
  if (exec_timeout > 0) {
    KillWhenLate watch(t, mysql_thread_id(*m), std::chrono::seconds(exec_timeout));
    st = RunBatch(*m, sql);
    stopped = watch.Finish();
    kill_error = watch.kill_error();
  } else {
    st = RunBatch(*m, sql);
  }
  mysql_close(*m);
  if (stopped) {
    return utils::Status::Error(utils::Sprintf(
        "the script on MySQL server %s:%d ran past the instance's execution time-out of %d s and %s", host, port,
        exec_timeout, kill_error.empty() ? "was stopped" : "could not be stopped: " + kill_error));
  }
  if (!st.ok()) {
    return utils::Status::Error(utils::Sprintf("executing the script on MySQL server %s:%d failed: %s", host, port,
                                               st.message()));
  }
  return st;
}

}  // namespace sqldriver
