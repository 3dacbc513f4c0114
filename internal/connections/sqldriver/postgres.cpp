/*
 * Opens PostgreSQL sessions through libpq, runs single parameterised statements or whole scripts
 * on them, and turns libpq's failures into statuses. Both public entry points obtain their session
 * from Connect, whose caller then owns the raw handle: OpenPostgres passes it to an object that
 * closes it on destruction, while ExecPostgresScript closes it itself. A script with a time limit
 * runs on the caller's thread while a second thread waits to send a cancel, and that thread must
 * have ended before the session is closed. Targets are checked and given their CA file before any
 * connection is made.
 */
#include "internal/connections/sqldriver/postgres.h"

#include <libpq-fe.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal/base/app/app.h"
#include "internal/base/utils/format.h"
#include "internal/base/utils/utils.h"

namespace sqldriver {
namespace {

constexpr int kConnectTimeoutSeconds = 10;

// Accepts null, and trims because libpq ends its messages with a newline. The result is a copy, so
// it outlives the result or connection the text came from.
std::string Reason(const char* text) { return std::string(utils::TrimSpace(text ? text : "")); }

class LibpqConn : public PgConn {
 public:
  explicit LibpqConn(PGconn* c) : c_(c) {}
  ~LibpqConn() override { PQfinish(c_); }

  utils::Result<Rows> Query(const std::string& sql, const std::vector<std::string>& params) override {
    std::vector<const char*> values;
    // These pointers borrow from `params`, which has to stay unchanged until the call below
    // returns.
    for (const auto& p : params) values.push_back(p.c_str());
    // Without parameter types the server infers them from the statement; the final 0 asks for
    // results as text. This call accepts one statement only, so scripts go through RunScript
    // instead.
    PGresult* r = PQexecParams(c_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0);
    // A null result, as when memory runs out, counts as a fatal error here, and PQclear accepts
    // null, so it needs no branch of its own.
    const ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
      // The message belongs to the result and has to be copied before PQclear frees it.
      utils::Status error = utils::Status::Error("PostgreSQL error: " + Reason(PQresultErrorMessage(r)));
      PQclear(r);
      return error;
    }
    Rows rows;
    for (int i = 0; i < PQntuples(r); ++i) {
      Row row;
      for (int j = 0; j < PQnfields(r); ++j) {
        // PQgetvalue gives an empty string for NULL too, so only PQgetisnull can tell NULL from
        // empty text.
        row.push_back(PQgetisnull(r, i, j) ? std::nullopt
                                           : std::optional<std::string>(std::string(PQgetvalue(r, i, j),
                                                                                    PQgetlength(r, i, j))));
      }
      rows.push_back(std::move(row));
    }
    PQclear(r);
    return rows;
  }

  int ServerVersion() const override { return PQserverVersion(c_); }
  std::string ServerVersionText() const override {
    const char* v = PQparameterStatus(c_, "server_version");
    return v ? v : std::to_string(PQserverVersion(c_));
  }

  PGconn* raw() const { return c_; }

 private:
  PGconn* c_;
};

// A value as libpq's conninfo reads it: in single quotes, with backslash and quote escaped.
std::string Quoted(const std::string& value) {
  std::string out = "'";
  for (char ch : value) {
    // Without the backslash a quote inside the value would end it early. For example, o'neil\x
    // becomes 'o\'neil\\x'.
    if (ch == '\\' || ch == '\'') out += '\\';
    out += ch;
  }
  return out + "'";
}

// On success the caller must PQfinish the handle; on failure it is already closed here.
utils::Result<PGconn*> Connect(const PgTarget& t) {
  const std::string port = std::to_string(t.port);
  const std::string timeout = std::to_string(t.connect_timeout > 0 ? t.connect_timeout : kConnectTimeoutSeconds);
  std::vector<const char*> keys = {"host", "port", "user", "password", "dbname", "connect_timeout", "sslmode",
                                   "application_name"};
  // Paired with `keys` by position, so both lists must grow together. The pointers borrow from `t`
  // and from the two local strings, which therefore have to live until the connect call returns.
  std::vector<const char*> values = {t.host.c_str(), port.c_str(), t.user.c_str(), t.password.c_str(),
                                     t.database.c_str(), timeout.c_str(), t.sslmode.c_str(), "morvik"};
  if (!t.ca_file.empty()) {
    keys.push_back("sslrootcert");
    values.push_back(t.ca_file.c_str());
  }
  // Nothing of the engine's environment or of a user's ~/.pgpass stands in for a missing value.
  keys.push_back("passfile");
  values.push_back("/dev/null");
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // The final 0 keeps libpq from expanding dbname, so a database name containing "=" is taken as a
  // name and not as a connection string.
  PGconn* c = PQconnectdbParams(keys.data(), values.data(), 0);
  if (c == nullptr) return utils::Status::Error("PostgreSQL client cannot be initialised (out of memory)");
  if (PQstatus(c) == CONNECTION_OK) return c;
  const std::string reason = Reason(PQerrorMessage(c));
  PQfinish(c);
  // libpq hands a failed login's SQLSTATE to nobody: its text is all there is to tell it by.
  const bool refused = reason.find("authentication failed") != std::string::npos ||
                       reason.find("no password supplied") != std::string::npos;
  // A reason such as "password authentication failed for user ..." gives kAuth; a time-out or an
  // unknown host gives kIo.
  return utils::Status::Error(
      refused ? utils::ErrorKind::kAuth : utils::ErrorKind::kIo,
      utils::Sprintf("connecting to PostgreSQL server %s:%d as %s failed: %s (connect time-out %d s)", t.host, t.port,
                     t.user, reason, t.connect_timeout > 0 ? t.connect_timeout : kConnectTimeoutSeconds));
}

// Cancels the running statement of a session after a while, unless Finish() came first.
class CancelWhenLate {
 public:
  // The cancel handle is taken before the thread starts and is separate from the connection, so
  // the thread can send a cancel while the caller is blocked reading results.
  CancelWhenLate(PGconn* c, std::chrono::seconds after)
      : cancel_(PQgetCancel(c)), thread_([this, after] {
          std::unique_lock lock(mu_);
          // The predicate covers a Finish() that came before the wait began as well as spurious
          // wake-ups; true means the script ended in time and nothing is cancelled.
          if (cv_.wait_for(lock, after, [this] { return finished_; })) return;
          // The mutex stays held through the cancel, so a Finish() arriving now waits until it has
          // been sent.
          fired_ = true;
          char err[256] = {0};
          if (cancel_ == nullptr) {
            cancel_error_ = "the session cannot be cancelled";
          } else if (!PQcancel(cancel_, err, sizeof(err))) {
            cancel_error_ = Reason(err);
          }
        }) {}
  ~CancelWhenLate() {
    // The thread uses cancel_, so it has to be joined before the handle is freed.
    Finish();
    if (cancel_ != nullptr) PQfreeCancel(cancel_);
  }
  CancelWhenLate(const CancelWhenLate&) = delete;
  CancelWhenLate& operator=(const CancelWhenLate&) = delete;
  // Waits for a cancel under way; true when the time was up.
  bool Finish() {
    {
      std::lock_guard lock(mu_);
      finished_ = true;
    }
    cv_.notify_all();
    // The check lets the destructor call Finish() again after an explicit call. Reading fired_
    // after the join needs no lock.
    if (thread_.joinable()) thread_.join();
    return fired_;
  }
  // Read it only after Finish(): the thread writes it, and no lock is taken here.
  const std::string& cancel_error() const { return cancel_error_; }

 private:
  PGcancel* cancel_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool finished_ = false;
  bool fired_ = false;
  std::string cancel_error_;
  // Declared last so that the mutex, condition variable and flags exist before the thread that
  // uses them starts.
  std::thread thread_;
};

// Sends the script and reads every result; the first error is the outcome.
utils::Status RunScript(PGconn* c, const std::string& sql) {
  if (!PQsendQuery(c, sql.c_str())) return utils::Status::Error(Reason(PQerrorMessage(c)));
  utils::Status st;
  // Each statement yields its own result, and the session is not free again until null is
  // returned, so reading goes on after an error.
  while (PGresult* r = PQgetResult(c)) {
    const ExecStatusType s = PQresultStatus(r);
    // An empty query, such as a script of blanks or comments only, counts as success.
    if (st.ok() && s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK && s != PGRES_EMPTY_QUERY) {
      st = utils::Status::Error(Reason(PQresultErrorMessage(r)));
    }
    PQclear(r);
  }
  return st;
}

}  // namespace

utils::Result<PgTarget> PgTargetOf(const models::DHost& host, const std::string& database) {
  PgTarget t{host.Host, host.Port, host.User, host.Password, database, host.ConnectTimeout,
             host.Sslmode.empty() ? kPgSslModes[0] : host.Sslmode, ""};
  // Compares text and not pointers, because the value sought is a std::string.
  if (std::find(std::begin(kPgSslModes), std::end(kPgSslModes), t.sslmode) == std::end(kPgSslModes)) {
    return utils::Status::Invalid(utils::Sprintf("instance %s has the sslmode \"%s\"; it must be prefer, require or verify-full",
                                                 host.Name, host.Sslmode));
  }
  // In the other modes ca_file stays empty, and then neither Connect nor Conninfo names a root
  // certificate.
  if (t.sslmode == "verify-full") {
    t.ca_file = app::GetSetting().TrustedCAFile.empty() ? kSystemRoots : app::GetSetting().TrustedCAFile;
  }
  return t;
}

std::string Conninfo(const PgTarget& t, const std::string& passfile) {
  std::string out = utils::Sprintf("host=%s port=%d user=%s dbname=%s connect_timeout=%d sslmode=%s", Quoted(t.host),
                                   t.port, Quoted(t.user), Quoted(t.database),
                                   t.connect_timeout > 0 ? t.connect_timeout : kConnectTimeoutSeconds, Quoted(t.sslmode));
  if (!t.ca_file.empty()) out += " sslrootcert=" + Quoted(t.ca_file);
  if (!passfile.empty()) out += " passfile=" + Quoted(passfile);
  return out;
}

utils::Result<std::unique_ptr<PgConn>> OpenPostgres(const PgTarget& target) {
  auto c = Connect(target);
  if (!c.ok()) return c.status();
  return std::unique_ptr<PgConn>(std::make_unique<LibpqConn>(*c));
}

utils::Status ExecPostgresScript(const PgTarget& target, int exec_timeout, const std::string& sql) {
  auto c = Connect(target);
  if (!c.ok()) return c.status();
  utils::Status st;
  bool stopped = false;
  std::string cancel_error;
  if (exec_timeout > 0) {
    // The watcher lives in this block only, so its thread has ended before PQfinish below. Its
    // error text is copied out for the same reason.
    CancelWhenLate watch(*c, std::chrono::seconds(exec_timeout));
    st = RunScript(*c, sql);
    stopped = watch.Finish();
    cancel_error = watch.cancel_error();
  } else {
    st = RunScript(*c, sql);
  }
  PQfinish(*c);
  // Tested before `st`, because a cancelled script also leaves an error there, which would hide
  // that the time-out was the cause.
  if (stopped) {
    return utils::Status::Timeout(utils::Sprintf(
        "the script on PostgreSQL server %s:%d ran past the instance's execution time-out of %d s and %s", target.host,
        target.port, exec_timeout, cancel_error.empty() ? "was stopped" : "could not be stopped: " + cancel_error));
  }
  if (!st.ok()) {
    return utils::Status::Error(
        utils::Sprintf("executing the script on PostgreSQL server %s:%d failed: %s", target.host, target.port, st.message()));
  }
  return st;
}

}  // namespace sqldriver
