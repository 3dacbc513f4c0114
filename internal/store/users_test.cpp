/*
 * Checks accounts and console hosts against a store, reading rows back with raw SQL where the
 * stored form matters. The account tests cover hashing, uniqueness and the first administrator,
 * including that refused calls leave the table empty. The host tests cover list order and which
 * columns an update may touch.
 */
#include "internal/store/users.h"

#include <gtest/gtest.h>

#include "internal/base/utils/utils.h"
#include "tests/store_fixture.h"

namespace models {
namespace {

using UserTest = testsupport::StoreTest;

TEST_F(UserTest, CreateStoresASaltedHashOfThePassword) {
  User u;
  u.Name = "ops";
  u.Password = "s3cret";
  // Set to 0 to show that Create overrides the caller's value with 1.
  u.Status = 0;
  ASSERT_TRUE(u.Create().ok());
  EXPECT_EQ(u.Status, 1);
  ASSERT_EQ(u.Salt.size(), 6u);
  EXPECT_EQ(u.Salt.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
  EXPECT_EQ(u.Password, utils::Md5("s3cret" + u.Salt));
  // The comparison created = updated is worked out by SQLite and yields 1 when both times are the
  // same.
  EXPECT_EQ(Raw("SELECT password, salt, status, created = updated FROM user"),
            (std::vector<std::vector<std::string>>{{u.Password, u.Salt, "1", "1"}}));

  User twin;
  twin.Name = "ops2";
  // Needs an address of its own, because the e-mail is unique and the first user already holds the
  // empty one.
  twin.Email = "ops2@example";
  twin.Password = "s3cret";
  ASSERT_TRUE(twin.Create().ok());
  EXPECT_NE(twin.Salt, u.Salt);
  EXPECT_NE(twin.Password, u.Password);
}

TEST_F(UserTest, NameAndEmailAreUnique) {
  User a;
  a.Name = "a";
  a.Password = "x";
  ASSERT_TRUE(a.Create().ok());
  User b;
  b.Name = "b";
  b.Password = "x";
  // Both users leave the e-mail empty. An empty string is a value like any other to a UNIQUE
  // column, whereas NULLs would not clash.
  auto dup_email = b.Create();
  ASSERT_FALSE(dup_email.ok()) << "a second empty e-mail";
  EXPECT_NE(dup_email.message().find("UNIQUE constraint failed: user.email"), std::string::npos) << dup_email.message();
  User c;
  c.Name = "a";
  // A fresh e-mail leaves the name as the only possible clash.
  c.Email = "c@example";
  c.Password = "x";
  EXPECT_FALSE(c.Create().ok());
  EXPECT_EQ(RawOne("SELECT count(*) FROM user"), "1");
}

TEST_F(UserTest, FirstAdministratorIsCreatedOnceAndKept) {
  ASSERT_TRUE(CreateFirstAdmin("initial").ok());
  const auto first = Raw("SELECT name, email, is_admin, status, password, salt FROM user");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0][0], "admin");
  EXPECT_EQ(first[0][1], "");
  EXPECT_EQ(first[0][2], "1");
  EXPECT_EQ(first[0][4], utils::Md5("initial" + first[0][5]));
  // A different password must not reach the stored row: hash and salt are compared too, so a
  // silent reset at a later start would show.
  ASSERT_TRUE(CreateFirstAdmin("changed").ok());
  EXPECT_EQ(Raw("SELECT name, email, is_admin, status, password, salt FROM user"), first);
}

TEST_F(UserTest, FirstAdministratorNeedsAPassword) {
  auto st = CreateFirstAdmin("");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(RawOne("SELECT count(*) FROM user"), "0");
}

TEST_F(UserTest, AccountWithAnEmptyPasswordIsNeverStored) {
  User u;
  u.Name = "admin";
  u.IsAdmin = 1;
  auto id = u.Create();
  ASSERT_FALSE(id.ok());
  EXPECT_NE(id.message().find("empty password"), std::string::npos) << id.message();
  EXPECT_EQ(RawOne("SELECT count(*) FROM user"), "0");
}

using CliHostTest = testsupport::StoreTest;

TEST_F(CliHostTest, ServerListIsNewestFirst) {
  EXPECT_TRUE(CliHost().List({})->empty());
  CliHost local;
  local.Alias = "服务器1";
  local.Ip = "127.0.0.1";
  local.Port = 12345;
  ASSERT_TRUE(local.Create().ok());
  CliHost second;
  second.Ip = "127.0.0.2";
  ASSERT_TRUE(second.Create().ok());
  auto hosts = CliHost().List({});
  ASSERT_TRUE(hosts.ok());
  ASSERT_EQ(hosts->size(), 2u);
  EXPECT_EQ(hosts->at(0).Ip, "127.0.0.2");
  // The second host never set a port, so 22 comes from the default in the struct.
  EXPECT_EQ(hosts->at(0).Port, 22);
  EXPECT_EQ(hosts->at(1).Alias, "服务器1");
  EXPECT_EQ(hosts->at(1).Port, 12345);
}

TEST_F(CliHostTest, UpdateChangesAddressAliasAndPortOfThatRowOnly) {
  CliHost first;
  first.Ip = "127.0.0.1";
  first.Alias = "服务器1";
  first.Port = 12345;
  first.Remark = "kept";
  ASSERT_TRUE(first.Create().ok());
  CliHost other;
  other.Ip = "10.0.0.9";
  ASSERT_TRUE(other.Create().ok());

  CliHost edit;
  edit.Ip = "192.0.2.7";
  edit.Alias = "backup-01";
  edit.Port = 23456;
  // UpdateRecord names only ip, alias and port, so this value must not replace "kept" in the
  // stored row.
  edit.Remark = "not written";
  auto n = edit.UpdateRecord(first.Id);
  ASSERT_TRUE(n.ok()) << n.message();
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(Raw("SELECT id, ip, alias, port, remark FROM cli_host ORDER BY id"),
            (std::vector<std::vector<std::string>>{
                {std::to_string(first.Id), "192.0.2.7", "backup-01", "23456", "kept"},
                {std::to_string(other.Id), "10.0.0.9", "", "22", ""}}));
  EXPECT_EQ(*edit.UpdateRecord(999), 0) << "a missing row changes nothing";
}

}  // namespace
}  // namespace models
