/*
 * Checks the PostgreSQL code against a running server, and the building of targets and conninfo
 * strings without one. The fixture borrows a shared server, and its Target helper describes a
 * session there, so a test changes only the password, time-out, port or sslmode it is about.
 * Scripts are judged by the returned status and by the rows they leave in a table, which is
 * recreated at the start of that test because the server may outlive it.
 */
#include "internal/connections/sqldriver/postgres.h"

#include <gtest/gtest.h>

#include "tests/postgres_server.h"
#include "tests/silent_port.h"

namespace sqldriver {
namespace {

class PostgresDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = testsupport::PostgresServer::Shared();
    ASSERT_TRUE(server.ok()) << server.message();
    s_ = *server;
  }
  // Fills the target directly, without PgTargetOf, so the mode and CA file are not checked here. A
  // time-out of 0 selects the 10 s default.
  PgTarget Target(const std::string& password, int connect_timeout = 0) const {
    return PgTarget{s_->host(), s_->port(), s_->user(), password, "postgres", connect_timeout, "prefer", ""};
  }
  testsupport::PostgresServer* s_ = nullptr;
};

TEST_F(PostgresDriver, QueriesWithParametersAndReportsTheServerVersion) {
  auto conn = OpenPostgres(Target(s_->password()));
  ASSERT_TRUE(conn.ok()) << conn.message();
  // The cast gives $1 a type, since the client sends none. The quote in a'b would break the
  // statement if values were pasted into its text.
  auto rows = (*conn)->Query("SELECT $1::text || '-' || $2, NULL, current_database()", {"a'b", "中文"});
  ASSERT_TRUE(rows.ok()) << rows.message();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0][0], "a'b-中文");
  EXPECT_FALSE((*rows)[0][1].has_value());
  EXPECT_EQ((*rows)[0][2], "postgres");
  // The major version is the number divided by 10000, so the server under test has to be a 15.
  EXPECT_EQ((*conn)->ServerVersion() / 10000, 15);
  EXPECT_EQ((*conn)->ServerVersionText().substr(0, 3), "15.");

  auto bad = (*conn)->Query("SELEC 1");
  EXPECT_NE(bad.message().find("PostgreSQL error: ERROR:  syntax error"), std::string::npos) << bad.message();
}

TEST_F(PostgresDriver, FailedConnectionsSayWhyAndOfWhichKind) {
  auto wrong = OpenPostgres(Target("wrong"));
  // Relies on the server asking this user for a password; one that let everybody in would make the
  // connection succeed.
  EXPECT_EQ(wrong.kind(), utils::ErrorKind::kAuth);
  EXPECT_NE(wrong.message().find("connecting to PostgreSQL server 127.0.0.1:" + std::to_string(s_->port()) +
                                 " as morvik failed:"),
            std::string::npos)
      << wrong.message();
  EXPECT_NE(wrong.message().find("password authentication failed"), std::string::npos) << wrong.message();

  testsupport::SilentPort silent;
  PgTarget unanswered = Target(s_->password(), 1);
  unanswered.port = silent.port();
  auto timed_out = OpenPostgres(unanswered);
  // The time-out text contains neither of the phrases that mark a refused login, so the kind falls
  // to kIo.
  EXPECT_EQ(timed_out.kind(), utils::ErrorKind::kIo);
  EXPECT_NE(timed_out.message().find("(connect time-out 1 s)"), std::string::npos) << timed_out.message();

  // The server offers no TLS: a session that requires it is refused, one that prefers it is not.
  PgTarget tls = Target(s_->password());
  tls.sslmode = "require";
  auto required = OpenPostgres(tls);
  EXPECT_NE(required.message().find("server does not support SSL"), std::string::npos) << required.message();
}

TEST_F(PostgresDriver, ScriptsRunWholeOrEndAtTheFailingStatement) {
  ASSERT_TRUE(s_->Exec("DROP TABLE IF EXISTS script_t; CREATE TABLE script_t (a int)").ok());
  // The table is not emptied between cases, so the counts build on each other: the first case
  // leaves 2 rows, and the other two must add none. Reordering the cases changes the expected
  // numbers.
  struct Case {
    const char* sql;
    int exec_timeout;
    const char* error;  // empty for success
    const char* rows;   // count(*) of script_t afterwards
  } cases[] = {
      {"INSERT INTO script_t VALUES (1); INSERT INTO script_t VALUES (2);", 0, "", "2"},
      // One implicit transaction: the failing statement takes the first one with it.
      {"INSERT INTO script_t VALUES (3); INSERT INTO no_such_table VALUES (1); INSERT INTO script_t VALUES (4);", 0,
       "relation \"no_such_table\" does not exist", "2"},
      {"INSERT INTO script_t VALUES (5); SELECT pg_sleep(30);", 1, "ran past the instance's execution time-out of 1 s and was stopped", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    utils::Status st = ExecPostgresScript(Target(s_->password()), c.exec_timeout, c.sql);
    // An empty `error` marks a case that must succeed; otherwise its text only has to occur
    // somewhere in the message.
    if (*c.error == '\0') {
      EXPECT_TRUE(st.ok()) << st.message();
    } else {
      EXPECT_NE(st.message().find(c.error), std::string::npos) << st.message();
    }
    // The script's session is closed by now, so only committed rows are counted. Row 5 is missing
    // because the cancel aborts the transaction that inserted it.
    auto count = s_->Query("SELECT count(*) FROM script_t");
    ASSERT_TRUE(count.ok()) << count.message();
    EXPECT_EQ((*count)[0][0], c.rows);
  }
  // The cases above compare messages only; this run checks that a time-out also has its own kind.
  EXPECT_EQ(ExecPostgresScript(Target(s_->password()), 1, "SELECT pg_sleep(30)").kind(), utils::ErrorKind::kTimeout);
}

TEST(PgTargetOf, SslModeAndConninfoQuoting) {
  models::DHost h;
  h.Name = "pg1";
  h.Host = "db.example";
  h.Port = 5433;
  // The value itself is o'neil\x, holding both characters that need escaping.
  h.User = "o'neil\\x";
  h.Password = "secret";
  auto prefer = PgTargetOf(h, "my db");
  ASSERT_TRUE(prefer.ok()) << prefer.message();
  EXPECT_EQ(prefer->sslmode, "prefer");
  // Comparing the whole string also proves that the password is absent. The time-out of 10 is the
  // default, as `h` sets none.
  EXPECT_EQ(Conninfo(*prefer, "/run/x/pgpass"),
            "host='db.example' port=5433 user='o\\'neil\\\\x' dbname='my db' connect_timeout=10 sslmode='prefer' "
            "passfile='/run/x/pgpass'");

  h.Sslmode = "verify-full";
  auto full = PgTargetOf(h, "d");
  ASSERT_TRUE(full.ok()) << full.message();
  // Holds as long as the process's settings name no CA file of their own.
  EXPECT_EQ(full->ca_file, kSystemRoots);
  EXPECT_NE(Conninfo(*full, "").find("sslrootcert='/etc/ssl/certs/ca-certificates.crt'"), std::string::npos);

  // The mode is matched as a whole, so text that tries to close the quote and add a second host is
  // rejected before any conninfo is built.
  h.Sslmode = "disable' host='evil";
  auto bad = PgTargetOf(h, "d");
  EXPECT_EQ(bad.kind(), utils::ErrorKind::kInvalid);
  EXPECT_NE(bad.message().find("instance pg1"), std::string::npos) << bad.message();
}

}  // namespace
}  // namespace sqldriver
