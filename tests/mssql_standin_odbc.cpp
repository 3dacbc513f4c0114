// A stand-in SQL Server at the ODBC driver interface, loaded by unixODBC in place of FreeTDS (the
// test names it in an odbcinst.ini of its own). It lets the engine's ODBC code run unchanged:
// - the folder named as the connection's Server receives one file per statement, holding the
//   exact bytes the driver was handed ("exec-N.sql", "query-N.sql"), and "timeout-N" with the
//   query time-out set on that statement;
// - a statement starting with "WAITFOR" runs until it is cancelled (SQLCancel, error HY008) or
//   its query time-out passes (HYT00); a statement starting with "RAISERROR" fails with 42000;
// - a statement starting with "RESTORE" succeeds with the server's progress messages, one per
//   result as SQL Server sends STATS: "50 percent processed.", then "100 percent processed.";
// - queries return one row holding their first bound parameter.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Handle {
  SQLSMALLINT type = 0;
  Handle* parent = nullptr;
  std::string folder;  // connections: where statements are written
  int counter = 0;     // connections: statements seen
  // Statements.
  std::string text;
  SQLULEN query_timeout = 0;
  std::vector<std::string> params;
  bool row_pending = false;
  std::vector<std::string> messages;  // informational messages of the results still to come
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  // Last error.
  std::string state;
  std::string message;
};

Handle* Of(SQLHANDLE h) { return static_cast<Handle*>(h); }

std::string Text(SQLCHAR* text, SQLINTEGER length) {
  if (text == nullptr) return "";
  const char* p = reinterpret_cast<const char*>(text);
  return length == SQL_NTS ? std::string(p) : std::string(p, static_cast<size_t>(length));
}

SQLRETURN Fail(Handle* h, const char* state, const std::string& message) {
  h->state = state;
  h->message = message;
  return SQL_ERROR;
}

// Value of "key={value}" or "key=value" in a connection string.
std::string Attribute(const std::string& conn, const std::string& key) {
  const size_t at = conn.find(key + "=");
  if (at == std::string::npos) return "";
  size_t begin = at + key.size() + 1;
  if (begin < conn.size() && conn[begin] == '{') {
    ++begin;
    return conn.substr(begin, conn.find('}', begin) - begin);
  }
  return conn.substr(begin, conn.find(';', begin) - begin);
}

void Record(Handle* stmt, const char* kind) {
  Handle* dbc = stmt->parent;
  const std::string n = std::to_string(++dbc->counter);
  std::ofstream(dbc->folder + "/" + kind + "-" + n + ".sql", std::ios::binary) << stmt->text;
  std::ofstream(dbc->folder + "/timeout-" + n) << stmt->query_timeout;
}

// The next result of a statement that has informational messages left, each as SQL_SUCCESS_WITH_INFO.
SQLRETURN NextMessage(Handle* stmt) {
  stmt->state.clear();
  if (stmt->messages.empty()) return SQL_NO_DATA;
  stmt->state = "01000";
  stmt->message = stmt->messages.front();
  stmt->messages.erase(stmt->messages.begin());
  return SQL_SUCCESS_WITH_INFO;
}

SQLRETURN Run(Handle* stmt, const char* kind) {
  Record(stmt, kind);
  if (stmt->text.rfind("RESTORE", 0) == 0) {
    stmt->messages = {"50 percent processed.", "100 percent processed."};
    return NextMessage(stmt);
  }
  if (stmt->text.rfind("RAISERROR", 0) == 0) return Fail(stmt, "42000", "the stand-in was told to fail");
  if (stmt->text.rfind("WAITFOR", 0) == 0) {
    std::unique_lock lock(stmt->mu);
    const auto limit = stmt->query_timeout == 0 ? std::chrono::hours(24)
                                                : std::chrono::seconds(static_cast<long>(stmt->query_timeout));
    if (!stmt->cv.wait_for(lock, limit, [&] { return stmt->cancelled; })) {
      return Fail(stmt, "HYT00", "Timeout expired");
    }
    return Fail(stmt, "HY008", "Operation canceled");
  }
  stmt->row_pending = std::strcmp(kind, "query") == 0;
  return SQL_SUCCESS;
}

}  // namespace

extern "C" {

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE parent, SQLHANDLE* out) {
  auto* h = new Handle;
  h->type = type;
  h->parent = Of(parent);
  *out = h;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT, SQLHANDLE h) {
  delete Of(h);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) { return SQL_SUCCESS; }
SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER) { return SQL_SUCCESS; }

SQLRETURN SQL_API SQLGetInfo(SQLHDBC, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT size, SQLSMALLINT* length) {
  const std::string text = type == SQL_DRIVER_ODBC_VER ? "03.00" : "";
  if (value != nullptr && size > 0) {
    std::memset(value, 0, static_cast<size_t>(size));
    std::memcpy(value, text.data(), std::min<size_t>(text.size(), static_cast<size_t>(size) - 1));
  }
  if (length != nullptr) *length = static_cast<SQLSMALLINT>(text.size());
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLDriverConnect(SQLHDBC dbc, SQLHWND, SQLCHAR* in, SQLSMALLINT in_length, SQLCHAR* out,
                                   SQLSMALLINT out_size, SQLSMALLINT* out_length, SQLUSMALLINT) {
  const std::string conn = Text(in, in_length);
  Of(dbc)->folder = Attribute(conn, "Server");
  if (out != nullptr && out_size > 0) out[0] = '\0';
  if (out_length != nullptr) *out_length = 0;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC) { return SQL_SUCCESS; }

SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
  if (attribute == SQL_ATTR_QUERY_TIMEOUT) Of(stmt)->query_timeout = reinterpret_cast<SQLULEN>(value);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) {
  Of(stmt)->text = Text(text, length);
  return Run(Of(stmt), "exec");
}

SQLRETURN SQL_API SQLPrepare(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) {
  Of(stmt)->text = Text(text, length);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLBindParameter(SQLHSTMT stmt, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN,
                                   SQLSMALLINT, SQLPOINTER value, SQLLEN, SQLLEN* length) {
  Of(stmt)->params.emplace_back(static_cast<const char*>(value), static_cast<size_t>(*length));
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLExecute(SQLHSTMT stmt) { return Run(Of(stmt), "query"); }

SQLRETURN SQL_API SQLCancel(SQLHSTMT stmt) {
  Handle* h = Of(stmt);
  {
    std::lock_guard lock(h->mu);
    h->cancelled = true;
  }
  h->cv.notify_all();
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT, SQLSMALLINT* count) {
  *count = 1;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT stmt) {
  if (!Of(stmt)->row_pending) return SQL_NO_DATA;
  Of(stmt)->row_pending = false;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT stmt, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER value, SQLLEN size,
                             SQLLEN* length) {
  const std::string v = Of(stmt)->params.empty() ? "" : Of(stmt)->params[0];
  if (v.size() >= static_cast<size_t>(size)) return Fail(Of(stmt), "HY090", "buffer too small for the stand-in");
  std::memcpy(value, v.c_str(), v.size() + 1);
  *length = static_cast<SQLLEN>(v.size());
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT stmt) { return NextMessage(Of(stmt)); }

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT, SQLHANDLE h, SQLSMALLINT record, SQLCHAR* state, SQLINTEGER* native,
                                SQLCHAR* message, SQLSMALLINT size, SQLSMALLINT* length) {
  const Handle* handle = Of(h);
  if (record != 1 || handle->state.empty()) return SQL_NO_DATA;
  std::memcpy(state, handle->state.c_str(), 6);
  if (native != nullptr) *native = 0;
  const size_t n = std::min<size_t>(handle->message.size(), static_cast<size_t>(size) - 1);
  std::memcpy(message, handle->message.data(), n);
  message[n] = '\0';
  if (length != nullptr) *length = static_cast<SQLSMALLINT>(n);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT, SQLHANDLE h, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                  SQLSMALLINT, SQLSMALLINT*) {
  if (record != 0 || field != SQL_DIAG_NUMBER) return SQL_NO_DATA;
  *static_cast<SQLINTEGER*>(value) = Of(h)->state.empty() ? 0 : 1;
  return SQL_SUCCESS;
}

}  // extern "C"
