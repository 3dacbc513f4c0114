// The default driver: FreeTDS through unixODBC. The ADO string is translated once per open.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "internal/base/logger/logger.h"
#include "internal/base/utils/format.h"
#include "internal/connections/sqldriver/driver.h"
#include "internal/connections/sqldriver/mssql.h"

namespace sqldriver {
namespace {

// How long a login may take before the server counts as unreachable.
constexpr SQLULEN kLoginTimeoutSeconds = 15;
// How often the canceller re-arms its wait while a batch runs; it is woken at once by the end of
// either the batch or the run, so this only bounds a wait that nobody ends.
constexpr auto kCancelWatchSlice = std::chrono::hours(24);
constexpr size_t kFetchChunk = 4096;

bool Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// SQL Server's native error of a refused login.
constexpr SQLINTEGER kLoginFailed = 18456;

// Calls visit(state, native error, text) for every diagnostic record of a handle, in order.
template <class Visit>
void ForEachDiagnostic(SQLSMALLINT type, SQLHANDLE h, Visit visit) {
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLCHAR text[1024] = {0};
    SQLSMALLINT len = 0;
    if (!Ok(SQLGetDiagRec(type, h, i, state, &native, text, sizeof(text), &len))) break;
    visit(reinterpret_cast<const char*>(state), native, reinterpret_cast<const char*>(text));
  }
}

// Every diagnostic record of a handle as "[SQLSTATE] text", joined by "; "; login_failed tells
// whether one of them is the server's refused login.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE h, bool* login_failed = nullptr) {
  std::string out;
  ForEachDiagnostic(type, h, [&](const char* state, SQLINTEGER native, const char* text) {
    if (login_failed != nullptr && native == kLoginFailed) *login_failed = true;
    if (!out.empty()) out += "; ";
    out += utils::Sprintf("[%s] %s", state, text);
  });
  return out.empty() ? std::string("unknown ODBC error") : out;
}

// A refused login is kAuth (no retry makes it pass); other failures are not classified here.
utils::Status DiagError(SQLSMALLINT type, SQLHANDLE h) {
  bool login_failed = false;
  std::string text = Diagnostics(type, h, &login_failed);
  return utils::Status::Error(login_failed ? utils::ErrorKind::kAuth : utils::ErrorKind::kUnknown, std::move(text));
}

// Server messages that accompany success (BACKUP's "10 percent processed.") are its progress:
// logged, and each record's text handed to `messages` when the caller wants them.
void ReportInfo(SQLHSTMT stmt, const MessageSink& messages) {
  logger::Infof("SQL Server: %s", Diagnostics(SQL_HANDLE_STMT, stmt));
  if (!messages) return;
  ForEachDiagnostic(SQL_HANDLE_STMT, stmt, [&](const char*, SQLINTEGER, const char* text) { messages(text); });
}

class Statement {
 public:
  explicit Statement(SQLHDBC dbc) { SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h_); }
  ~Statement() {
    if (h_) SQLFreeHandle(SQL_HANDLE_STMT, h_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  SQLHSTMT get() const { return h_; }

 private:
  SQLHSTMT h_ = SQL_NULL_HSTMT;
};

// Reads every remaining result of the statement; the first error ends it.
utils::Status Drain(SQLHSTMT stmt, SQLRETURN rc, const MessageSink& messages) {
  for (;;) {
    if (rc == SQL_ERROR) return DiagError(SQL_HANDLE_STMT, stmt);
    if (rc == SQL_SUCCESS_WITH_INFO) ReportInfo(stmt, messages);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO && rc != SQL_NO_DATA) {
      return utils::Status::Error(utils::Sprintf("unexpected ODBC return code %d", static_cast<int>(rc)));
    }
    rc = SQLMoreResults(stmt);
    if (rc == SQL_NO_DATA) return utils::Status::Ok();
  }
}

utils::Result<std::optional<std::string>> Column(SQLHSTMT stmt, SQLUSMALLINT col) {
  std::string value;
  char buf[kFetchChunk];
  for (;;) {
    SQLLEN ind = 0;
    const SQLRETURN rc = SQLGetData(stmt, col, SQL_C_CHAR, buf, sizeof(buf), &ind);
    if (rc == SQL_NO_DATA) break;
    if (!Ok(rc)) return DiagError(SQL_HANDLE_STMT, stmt);
    if (ind == SQL_NULL_DATA) return std::optional<std::string>();
    const size_t n = (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof(buf))) ? sizeof(buf) - 1 : static_cast<size_t>(ind);
    value.append(buf, n);
    if (rc == SQL_SUCCESS) break;
  }
  return std::optional<std::string>(std::move(value));
}

SQLCHAR* SqlText(const std::string& sql) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.data())); }
// The length is always given: a NUL byte inside a script must not end it there.
SQLINTEGER TextLength(const std::string& sql) { return static_cast<SQLINTEGER>(sql.size()); }

// Cancels the statement on the server when ctx ends before this object is destroyed.
// SQLCancel is the one call ODBC allows on a statement that another thread is executing.
class CancelWhenDone {
 public:
  CancelWhenDone(const utils::Context& ctx, SQLHSTMT stmt)
      : watch_(utils::Context::WithCancel(ctx)), thread_([this, stmt] {
          while (!watch_.WaitFor(kCancelWatchSlice)) {
          }
          std::lock_guard lock(mu_);
          if (!finished_) SQLCancel(stmt);
        }) {}
  ~CancelWhenDone() {
    {
      std::lock_guard lock(mu_);
      finished_ = true;
    }
    watch_.Cancel();
    thread_.join();
  }
  CancelWhenDone(const CancelWhenDone&) = delete;
  CancelWhenDone& operator=(const CancelWhenDone&) = delete;

 private:
  std::mutex mu_;
  bool finished_ = false;  // guarded by mu_
  const utils::Context watch_;
  std::thread thread_;
};

class OdbcConnection : public Connection {
 public:
  OdbcConnection(SQLHENV env, SQLHDBC dbc) : env_(env), dbc_(dbc) {}
  ~OdbcConnection() override {
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }

  utils::Status Exec(const utils::Context& ctx, const std::string& sql) override { return ExecReporting(ctx, sql, {}); }

  utils::Status ExecReporting(const utils::Context& ctx, const std::string& sql, const MessageSink& messages) override {
    MORVIK_RETURN_IF_ERROR(ctx.Err());
    Statement stmt(dbc_);
    if (!stmt.get()) return DiagError(SQL_HANDLE_DBC, dbc_);
    utils::Status st;
    {
      const CancelWhenDone canceller(ctx, stmt.get());
      st = Drain(stmt.get(), SQLExecDirect(stmt.get(), SqlText(sql), TextLength(sql)), messages);
    }
    if (st.ok() && ctx.Done()) return ctx.Err();
    return st;
  }

  utils::Result<Rows> Query(const utils::Context& ctx, const std::string& sql,
                            const std::vector<std::string>& params) override {
    MORVIK_RETURN_IF_ERROR(ctx.Err());
    Statement stmt(dbc_);
    if (!stmt.get()) return DiagError(SQL_HANDLE_DBC, dbc_);
    if (auto deadline = ctx.Deadline()) {
      // The server gives up by itself too, should the cancel request never reach it.
      const auto left = std::chrono::ceil<std::chrono::seconds>(*deadline - utils::Context::Clock::now());
      const SQLULEN seconds = static_cast<SQLULEN>(std::max<int64_t>(left.count(), 1));
      SQLSetStmtAttr(stmt.get(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
    }
    const CancelWhenDone canceller(ctx, stmt.get());
    if (!Ok(SQLPrepare(stmt.get(), SqlText(sql), TextLength(sql)))) {
      return DiagError(SQL_HANDLE_STMT, stmt.get());
    }
    std::vector<SQLLEN> lengths(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      lengths[i] = static_cast<SQLLEN>(params[i].size());
      const SQLULEN column_size = std::max<SQLULEN>(params[i].size(), 1);
      const SQLRETURN rc = SQLBindParameter(stmt.get(), static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                                            SQL_WVARCHAR, column_size, 0, const_cast<char*>(params[i].data()),
                                            lengths[i], &lengths[i]);
      if (!Ok(rc)) return DiagError(SQL_HANDLE_STMT, stmt.get());
    }
    SQLRETURN rc = SQLExecute(stmt.get());
    if (rc == SQL_NO_DATA) return Rows{};
    if (!Ok(rc)) return DiagError(SQL_HANDLE_STMT, stmt.get());
    SQLSMALLINT cols = 0;
    if (!Ok(SQLNumResultCols(stmt.get(), &cols))) return DiagError(SQL_HANDLE_STMT, stmt.get());
    Rows rows;
    while ((rc = SQLFetch(stmt.get())) != SQL_NO_DATA) {
      if (!Ok(rc)) return DiagError(SQL_HANDLE_STMT, stmt.get());
      Row row;
      for (SQLSMALLINT c = 1; c <= cols; ++c) {
        auto v = Column(stmt.get(), static_cast<SQLUSMALLINT>(c));
        if (!v.ok()) return v.status();
        row.push_back(std::move(v).value());
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

 private:
  SQLHENV env_;
  SQLHDBC dbc_;
};

class OdbcDriver : public Driver {
 public:
  utils::Result<std::unique_ptr<Connection>> Open(const std::string& ado_connection_string) override {
    auto odbc = AdoToOdbc(ado_connection_string);
    if (!odbc.ok()) return odbc.status();

    SQLHENV env = SQL_NULL_HENV;
    if (!Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
      return utils::Status::Error("ODBC environment cannot be allocated");
    }
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!Ok(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
      utils::Status st = DiagError(SQL_HANDLE_ENV, env);
      SQLFreeHandle(SQL_HANDLE_ENV, env);
      return st;
    }
    const int asked = AdoConnectTimeout(ado_connection_string);
    const SQLULEN login_seconds = asked > 0 ? static_cast<SQLULEN>(asked) : kLoginTimeoutSeconds;
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(login_seconds), 0);
    const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(odbc->data()), SQL_NTS, nullptr, 0,
                                          nullptr, SQL_DRIVER_NOPROMPT);
    if (!Ok(rc)) {
      utils::Status st = DiagError(SQL_HANDLE_DBC, dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      SQLFreeHandle(SQL_HANDLE_ENV, env);
      return st;
    }
    return std::unique_ptr<Connection>(std::make_unique<OdbcConnection>(env, dbc));
  }
};

std::mutex g_driver_mu;
std::shared_ptr<Driver> g_driver;  // guarded by g_driver_mu; null = the ODBC driver

}  // namespace

Driver& CurrentDriver() {
  static OdbcDriver odbc;
  std::lock_guard lock(g_driver_mu);
  return g_driver ? *g_driver : static_cast<Driver&>(odbc);
}

std::shared_ptr<Driver> ReplaceDriver(std::shared_ptr<Driver> driver) {
  std::lock_guard lock(g_driver_mu);
  std::swap(g_driver, driver);
  return driver;
}

}  // namespace sqldriver
