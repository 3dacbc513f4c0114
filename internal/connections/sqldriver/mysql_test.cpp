/*
 * Runs GetDbEng against a real MariaDB server shared through the test support class. One session
 * shows the default database, the character set, NULL handling and the TCP transport; further
 * calls cover a bad statement, a refused login and an unserved driver name.
 */
#include "internal/connections/sqldriver/mysql.h"

#include <gtest/gtest.h>

#include "tests/mariadb_server.h"

namespace sqldriver {
namespace {

TEST(GetDbEng, TcpUtf8SessionWithDefaultDatabaseAndClearFailures) {
  auto server = testsupport::MariaDbServer::Shared();
  ASSERT_TRUE(server.ok()) << server.message();
  // The first star unwraps the result, the second the pointer it holds.
  const testsupport::MariaDbServer& s = **server;

  auto conn = GetDbEng("mysql", s.host(), s.user(), s.password(), s.port(), "mysql");
  ASSERT_TRUE(conn.ok()) << conn.message();
  ASSERT_TRUE(*conn);
  auto rows = (*conn)->Query("SELECT DATABASE(), @@character_set_client, NULL");
  ASSERT_TRUE(rows.ok()) << rows.message();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0][0], "mysql");
  // Only the prefix is compared, as servers may report utf8 under a longer name such as utf8mb3.
  EXPECT_EQ((*rows)[0][1].value().substr(0, 4), "utf8");
  EXPECT_FALSE((*rows)[0][2].has_value());
  // A TCP session is seen by the server from the loopback address, not "localhost".
  auto host = (*conn)->Query("SELECT HOST FROM information_schema.PROCESSLIST WHERE ID = CONNECTION_ID()");
  ASSERT_TRUE(host.ok()) << host.message();
  EXPECT_EQ((*host)[0][0].value().substr(0, 10), "127.0.0.1:");

  auto bad_query = (*conn)->Query("SELEC 1");
  EXPECT_NE(bad_query.message().find("MySQL error 1064"), std::string::npos) << bad_query.message();

  auto wrong_password = GetDbEng("mysql", s.host(), s.user(), "wrong", s.port(), "mysql");
  EXPECT_NE(wrong_password.message().find("connecting to MySQL server 127.0.0.1:" + std::to_string(s.port()) +
                                          " as morvik failed: Access denied"),
            std::string::npos)
      << wrong_password.message();
  // The kind lets callers tell a refused login from a connection failure that may pass.
  EXPECT_EQ(wrong_password.kind(), utils::ErrorKind::kAuth);

  auto other_driver = GetDbEng("postgres", s.host(), s.user(), s.password(), s.port(), "mysql");
  // Success with a null handle, so callers must test the pointer as well as the status.
  ASSERT_TRUE(other_driver.ok());
  EXPECT_FALSE(*other_driver);
}

}  // namespace
}  // namespace sqldriver
