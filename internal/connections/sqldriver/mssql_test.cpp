/*
 * Checks the SQL Server descriptor from instance record to executed batch. The string tests need
 * no server: they build a descriptor, render its ADO text and feed that text to AdoToOdbc. The
 * open test lets the FreeTDS driver connect to a loopback listener that hangs up, which shows the
 * port used and the error given. The execution test uses a server object that records opened
 * strings and batches and whose hooks inject failures.
 */
#include "internal/connections/sqldriver/mssql.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/mssql_standin.h"

namespace sqldriver {
namespace {

// Builds a record without setting ConnectTimeout. The expected strings hold no "Connect Timeout",
// so they rely on the record's default not being positive.
models::DHost Instance(const std::string& host, int64_t port, int wmode, const std::string& user,
                       const std::string& password) {
  models::DHost h;
  h.Host = host;
  h.Port = port;
  h.Wmode = wmode;
  h.User = user;
  h.Password = password;
  h.Databasetype = models::DbTypeMssql;
  return h;
}

TEST(MssqlConnectionString, AdoTextAndItsFreeTdsTranslation) {
  struct Case {
    const char* what;
    models::DHost host;
    const char* ado;
    const char* odbc;
  };
  // Every case is built with windows_mode 1 below, so Wmode 1 means an integrated login and Wmode
  // 2 a login by user and password.
  const std::vector<Case> cases = {
      {"port 0 gives the bare host", Instance("db1", 0, 2, "sa", "pw"),
       "Provider=SQLOLEDB;Data Source=db1;Initial Catalog=master;user id=sa;password=pw",
       "Driver={FreeTDS};Server={db1};Database={master};UID={sa};PWD={pw};ClientCharset=UTF-8"},
      {"a port follows a comma", Instance("10.0.0.5", 1433, 2, "sa", "pw"),
       "Provider=SQLOLEDB;Data Source=10.0.0.5,1433;Initial Catalog=master;user id=sa;password=pw",
       "Driver={FreeTDS};Server={10.0.0.5,1433};Database={master};UID={sa};PWD={pw};ClientCharset=UTF-8"},
      {"Windows login keeps user id and password, even empty", Instance("db1", 1433, 1, "", ""),
       "Provider=SQLOLEDB;Data Source=db1,1433;integrated security=SSPI;Initial Catalog=master;user id=;password=",
       "Driver={FreeTDS};Server={db1,1433};Database={master};Trusted_Connection=Yes;ClientCharset=UTF-8"},
      {"Windows login with a domain account logs in by NTLM", Instance("db1", 0, 1, "CORP\\backup", "s3"),
       "Provider=SQLOLEDB;Data Source=db1;integrated security=SSPI;Initial Catalog=master;user id=CORP\\backup;password=s3",
       "Driver={FreeTDS};Server={db1};Database={master};UID={CORP\\backup};PWD={s3};ClientCharset=UTF-8"},
      {"a semicolon cannot add an attribute", Instance("db1", 0, 2, "sa", "a;Initial Catalog=evil"),
       "Provider=SQLOLEDB;Data Source=db1;Initial Catalog=master;user id=sa;password=\"a;Initial Catalog=evil\"",
       "Driver={FreeTDS};Server={db1};Database={master};UID={sa};PWD={a;Initial Catalog=evil};ClientCharset=UTF-8"},
      {"quotes and braces survive both forms", Instance("db1", 0, 2, "sa", "x\"y}z"),
       "Provider=SQLOLEDB;Data Source=db1;Initial Catalog=master;user id=sa;password=\"x\"\"y}z\"",
       "Driver={FreeTDS};Server={db1};Database={master};UID={sa};PWD={x\"y}}z};ClientCharset=UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Mssql m = GetMssqlDb("master", 1, c.host);
    EXPECT_EQ(m.ConnectionString(), c.ado);
    // The input is the rendered text and not a literal, so each case also proves that ParseAdo
    // undoes the quoting of AdoValue.
    auto odbc = AdoToOdbc(m.ConnectionString());
    ASSERT_TRUE(odbc.ok()) << odbc.message();
    EXPECT_EQ(*odbc, c.odbc);
  }
}

TEST(MssqlConnectionString, DescriptorFieldsAndMalformedText) {
  const Mssql m = GetMssqlDb("sales", 1, Instance("h", 1433, 2, "u", "p"));
  EXPECT_EQ(m.DataSource, "h,1433");
  EXPECT_EQ(m.Database, "sales");
  EXPECT_FALSE(m.Windows);
  EXPECT_EQ(m.User, "u");
  EXPECT_EQ(m.Password, "p");
  // Building a descriptor must not connect.
  EXPECT_FALSE(m.Db);

  // Unlike the unterminated value below, this text parses well; it is refused only because the
  // server name is absent.
  EXPECT_EQ(AdoToOdbc("Provider=SQLOLEDB;Initial Catalog=x").message(), "ADO connection string names no Data Source");
  EXPECT_FALSE(AdoToOdbc("Data Source=\"unterminated").ok());
}

// A loopback listener that takes connections and drops them, counting them.
class DroppingListener {
 public:
  DroppingListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing the address leaves port 0, which makes bind pick a free port; getsockname then
    // writes the chosen one back into the same structure.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "loopback listener cannot be set up";
      // Leaves the thread unstarted, which is why the destructor asks joinable() before it joins.
      return;
    }
    port_ = ntohs(a.sin_port);
    // Started last, when fd_ is already listening and will not be reassigned.
    thread_ = std::thread([this] {
      for (;;) {
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        // Counted before the close, so a client that has seen the connection drop finds it already
        // counted.
        ++accepted_;
        close(c);
      }
    });
  }
  ~DroppingListener() {
    // Wakes the thread blocked in accept, which then gets an error and returns. Closing the
    // descriptor alone may leave it blocked on Linux, and the join below would hang.
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the listener thread increments it while the test reads it.
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// Goes through the default driver, so FreeTDS must be registered with unixODBC under the name that
// AdoToOdbc writes.
TEST(MssqlOpen, FreeTdsReachesTheDataSourcePortAndReportsTheFailure) {
  DroppingListener listener;
  Mssql m = GetMssqlDb("master", 1, Instance("127.0.0.1", listener.port(), 2, "sa", "secret-pw"));
  const utils::Status st = m.Open();
  ASSERT_FALSE(st.ok());
  // At least one, not exactly one, since the client library may connect again before it gives up.
  EXPECT_GE(listener.accepted(), 1) << st.message();
  EXPECT_NE(st.message().find("opening SQL Server 127.0.0.1," + std::to_string(listener.port()) + " (database master) failed: "),
            std::string::npos)
      << st.message();
  // Error texts can end up in logs, so the password must not appear in them.
  EXPECT_EQ(st.message().find("secret-pw"), std::string::npos);
  EXPECT_FALSE(m.Db);
}

TEST(MssqlExec, OneBatchOnAFreshConnectionThatIsClosedAfterwards) {
  testsupport::ScopedMssqlStandIn server;
  // The GO line must arrive as part of the text: the runner neither splits nor rewrites a script.
  const std::string script = "CREATE TABLE t(a int)\nGO\nINSERT INTO t VALUES(1)";
  const Mssql m = GetMssqlDb("master", 1, Instance("db", 1433, 2, "sa", "pw"));
  ASSERT_TRUE(EXECadodbsqlNew(utils::Context::Background(), script, m).ok());
  // Exactly one open, with the text the descriptor renders; m itself stays closed because the
  // runner works on a copy.
  EXPECT_EQ(server->Opened(), std::vector<std::string>{m.ConnectionString()});
  EXPECT_EQ(server->Executed(), std::vector<std::string>{script});
  EXPECT_EQ(server->OpenConnections(), 0);

  server->on_exec = [](const utils::Context&, const std::string&) {
    return utils::Status::Error("[42S02] Invalid object name 'nosuch'.");
  };
  EXPECT_EQ(EXECadodbsqlNew(utils::Context::Background(), "select * from nosuch", m).message(),
            "executing on SQL Server db,1433 (database master) failed: [42S02] Invalid object name 'nosuch'.");
  // A failed batch must release its connection just as a successful one does.
  EXPECT_EQ(server->OpenConnections(), 0);

  server->on_open = [](const std::string&) { return utils::Status::Error("[08001] Unable to connect"); };
  EXPECT_EQ(EXECadodbsqlNew(utils::Context::Background(), "select 1", m).message(),
            "opening SQL Server db,1433 (database master) failed: [08001] Unable to connect");
  // The two are the script and the failing select. "select 1" is missing because the failed open
  // returned before Exec.
  EXPECT_EQ(server->Executed().size(), 2u);
}

}  // namespace
}  // namespace sqldriver
