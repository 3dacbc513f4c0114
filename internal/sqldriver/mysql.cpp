/*
 * Opens MySQL sessions through the C client library and runs SQL on them. GetDbEng sets the
 * options, connects and hands the handle to a MariaConn, which closes it when destroyed. Query
 * copies a whole result into Rows, so what it returns does not depend on the session. Failures
 * come back as a Status carrying the server's or client's message.
 */
#include "internal/sqldriver/mysql.h"

#include <mysql.h>

#include "internal/modules/utils/format.h"

namespace sqldriver {
namespace {

// Connect, read and write time-outs of catalogue sessions, in seconds.
constexpr unsigned int kConnectTimeoutSeconds = 10;
constexpr unsigned int kReadWriteTimeoutSeconds = 60;

// Owns the handle it is given, which must already be connected.
class MariaConn : public MysqlConn {
 public:
  explicit MariaConn(MYSQL* m) : m_(m) {}
  ~MariaConn() override { mysql_close(m_); }

  utils::Result<Rows> Query(const std::string& sql) override {
    if (mysql_real_query(m_, sql.data(), sql.size()) != 0) return Error();
    MYSQL_RES* res = mysql_store_result(m_);
    // No result set means either a statement that returns no rows, such as an UPDATE, or a failed
    // fetch. A non-zero field count tells that columns were expected, so it is the failure.
    if (!res) {
      if (mysql_field_count(m_) != 0) return Error();
      return Rows{};
    }
    const unsigned int cols = mysql_num_fields(res);
    Rows rows;
    while (MYSQL_ROW r = mysql_fetch_row(res)) {
      // The lengths belong to the row just fetched and must be read again for each one. They keep
      // values with embedded zero bytes whole.
      const unsigned long* lengths = mysql_fetch_lengths(res);
      Row row;
      for (unsigned int c = 0; c < cols; ++c) {
        // SQL NULL becomes nullopt and so stays distinct from an empty string.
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

utils::Result<std::unique_ptr<MysqlConn>> GetDbEng(const std::string& driver, const std::string& host,
                                                  const std::string& user, const std::string& password, int64_t port,
                                                  const std::string& database, int connect_timeout) {
  // Another driver name yields a successful result holding a null pointer, so callers must check
  // the pointer as well as the status.
  if (driver != "mysql") return std::unique_ptr<MysqlConn>();
  MYSQL* m = mysql_init(nullptr);
  if (!m) return utils::Status::Error("MySQL client cannot be initialised (out of memory)");
  // Without this the client library would use a Unix socket for the host "localhost" and ignore
  // the port.
  const unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8");
  // Zero or a negative value selects the default of 10 seconds.
  const unsigned int connect_seconds = connect_timeout > 0 ? static_cast<unsigned int>(connect_timeout) : kConnectTimeoutSeconds;
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &connect_seconds);
  mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &kReadWriteTimeoutSeconds);
  mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &kReadWriteTimeoutSeconds);
  if (!mysql_real_connect(m, host.c_str(), user.c_str(), password.c_str(), database.c_str(),
                          static_cast<unsigned int>(port), nullptr, 0)) {
    // The message is built before mysql_close, because mysql_error reads it from the handle.
    utils::Status st = utils::Status::Error(utils::Sprintf("connecting to MySQL server %s:%d as %s failed: %s", host,
                                                           port, user, mysql_error(m)));
    mysql_close(m);
    return st;
  }
  return std::unique_ptr<MysqlConn>(std::make_unique<MariaConn>(m));
}

}  // namespace sqldriver
