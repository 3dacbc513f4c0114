/*
 * Checks the records for database instances and backup destinations, and the links from tasks to
 * them, against the store set up by the shared fixture. The edit tests create a record, change it
 * through UpdateRecord and read the row back, so the stored row is compared and not the object in
 * memory. Other tests cover list filters, name checks, link matching and ids beyond 32 bits.
 * Expected ids such as 1 rely on each test starting with empty tables.
 */
#include "internal/store/destinations.h"

#include <gtest/gtest.h>

#include "internal/store/dhost.h"
#include "tests/store_fixture.h"

namespace models {
namespace {

using DestinationTest = testsupport::StoreTest;

TEST_F(DestinationTest, InstanceEditWithAnEmptyPasswordKeepsTheStoredOne) {
  DHost h;
  h.Name = "mssql";
  h.Host = "10.0.0.5";
  h.Port = 1433;
  h.User = "sa";
  h.Password = "first";
  h.Charset = "utf8";
  ASSERT_TRUE(h.Create().ok());

  DHost edit = h;
  edit.Host = "10.0.0.6";
  edit.Password = "";
  edit.Charset = "latin1";
  ASSERT_EQ(*edit.UpdateRecord(h.Id), 1);
  DHost got;
  ASSERT_TRUE(got.Find(h.Id).ok());
  EXPECT_EQ(got.Host, "10.0.0.6");
  EXPECT_EQ(got.Password, "first");
  EXPECT_EQ(got.Charset, "utf8") << "charset is never updated";

  edit.Password = "second";
  ASSERT_EQ(*edit.UpdateRecord(h.Id), 1);
  EXPECT_EQ(DHost::Detail(h.Id)->Password, "second");

  // Find reports success for id 9999 though there is no such row, so the status alone doesn't tell
  // a caller that a record was found. The preset name shows that the fields aren't reset either.
  DHost untouched;
  untouched.Name = "keep";
  ASSERT_TRUE(untouched.Find(9999).ok());
  EXPECT_EQ(untouched.Name, "keep") << "a missing row leaves the record as it was";
}

TEST_F(DestinationTest, FtpEditWithAnEmptyPasswordKeepsTheStoredOne) {
  Ftp f;
  f.Name = "ftp1";
  f.IpAddress = "127.0.0.1";
  f.Port = 21;
  f.FtpUser = "u";
  f.FtpPass = "p1";
  f.ConnectType = FtpExplicitTLS;
  ASSERT_TRUE(f.Create().ok());
  Ftp edit = f;
  edit.Path = "/backups";
  edit.FtpPass = "";
  // Remark is set only on the edit. The update still counts one row, and the empty value read back
  // shows that UpdateRecord doesn't write this field.
  edit.Remark = "never stored";
  ASSERT_EQ(*edit.UpdateRecord(f.Id), 1);
  auto got = Ftp::Detail(f.Id);
  EXPECT_EQ(got->Path, "/backups");
  EXPECT_EQ(got->FtpPass, "p1");
  EXPECT_EQ(got->ConnectType, FtpExplicitTLS);
  EXPECT_EQ(got->Remark, "");
}

TEST_F(DestinationTest, ShareEditWithAnEmptyPasswordKeepsTheStoredOne) {
  NetShare s;
  s.Name = "nas";
  s.Host = "//127.0.0.1/backup";
  s.User = "u";
  s.Pass = "p1";
  ASSERT_TRUE(s.Create().ok());
  NetShare edit = s;
  edit.Host = "//127.0.0.1/other";
  edit.Pass = "";
  ASSERT_EQ(*edit.UpdateRecord(s.Id), 1);
  EXPECT_EQ(NetShare::Detail(s.Id)->Host, "//127.0.0.1/other");
  EXPECT_EQ(NetShare::Detail(s.Id)->Pass, "p1");
}

TEST_F(DestinationTest, QiNiuEditWritesOnlyTheKeysGiven) {
  struct Case {
    std::string access, secret;
    std::string want_access, want_secret;
  };
  // The pairs cover every mix of empty and given keys. With an empty access key and secret "sk1"
  // the row must end as ak0/sk1, so each key is kept or replaced on its own.
  const std::vector<Case> cases = {
      {"", "", "ak0", "sk0"},
      {"", "sk1", "ak0", "sk1"},
      {"ak1", "", "ak1", "sk0"},
      {"ak1", "sk1", "ak1", "sk1"},
  };
  for (const auto& c : cases) {
    QiNiu q;
    q.Name = "space";
    q.SpaceName = "bucket";
    q.AccessKey = "ak0";
    q.SecretKey = "sk0";
    ASSERT_TRUE(q.Create().ok());
    QiNiu edit;
    edit.Name = "renamed";
    edit.SpaceName = "bucket2";
    edit.AccessKey = c.access;
    edit.SecretKey = c.secret;
    ASSERT_EQ(*edit.UpdateRecord(q.Id), 1);
    auto got = QiNiu::Detail(q.Id);
    ASSERT_TRUE(got.ok()) << got.message();
    EXPECT_EQ(got->Name, "renamed");
    EXPECT_EQ(got->SpaceName, "bucket2");
    EXPECT_EQ(got->AccessKey, c.want_access) << c.access << "/" << c.secret;
    EXPECT_EQ(got->SecretKey, c.want_secret) << c.access << "/" << c.secret;
  }
}

TEST_F(DestinationTest, ListsFilterByIdAndNameNewestFirst) {
  for (const char* name : {"a", "b", "c"}) {
    NetShare s;
    s.Name = name;
    s.Host = std::string("//h/") + name;
    ASSERT_TRUE(s.Create().ok());
  }
  struct Case {
    CommonMap params;
    std::vector<std::string> want;
  };
  // Id 0 and an empty Name count as no filter, and two filters must both hold: id 1 is "a", so
  // adding Name "b" leaves nothing. Pages of two cut the order c, b, a into c, b and then a, which
  // is page 2.
  const std::vector<Case> cases = {
      {{}, {"c", "b", "a"}},
      {{{"Name", std::string("b")}}, {"b"}},
      {{{"Name", std::string("")}}, {"c", "b", "a"}},
      {{{"Id", int64_t{1}}}, {"a"}},
      {{{"Id", int64_t{0}}}, {"c", "b", "a"}},
      {{{"Id", int64_t{1}}, {"Name", std::string("b")}}, {}},
      {{{"Page", int64_t{2}}, {"PageSize", int64_t{2}}}, {"a"}},
  };
  for (const auto& c : cases) {
    auto got = NetShare().List(c.params);
    ASSERT_TRUE(got.ok());
    std::vector<std::string> names;
    for (const auto& s : *got) names.push_back(s.Name);
    EXPECT_EQ(names, c.want);
  }
  EXPECT_EQ(*NetShare().Total({{"Name", std::string("a")}}), 1);
  // The second argument is an id to leave out of the search. "a" has id 1, so the name is free for
  // record 1 but taken for record 2, and for 0, which leaves out no row.
  EXPECT_TRUE(*NetShare().NameExists("a", 0));
  EXPECT_FALSE(*NetShare().NameExists("a", 1)) << "its own name";
  EXPECT_TRUE(*NetShare().NameExists("a", 2));
  EXPECT_FALSE(*NetShare().NameExists("zz", 0));
}

TEST_F(DestinationTest, LinksListPerTaskNewestFirstAndMatchExactly) {
  const std::vector<std::array<int, 3>> links = {{1, DestNetShare, 1}, {1, DestFtp, 1}, {2, DestFtp, 1}, {1, DestQiNiu, 2}};
  for (const auto& [xid, type, tid] : links) {
    ControlCenter c;
    c.TaskId = xid;
    c.Type = type;
    c.DestinationId = tid;
    ASSERT_TRUE(c.Create().ok());
  }
  auto task1 = ControlCenter().List({{"Xid", int64_t{1}}});
  ASSERT_TRUE(task1.ok());
  std::vector<int> types;
  for (const auto& c : *task1) types.push_back(c.Type);
  EXPECT_EQ(types, (std::vector<int>{DestQiNiu, DestFtp, DestNetShare}));
  EXPECT_EQ(ControlCenter().List({{"Xid", int64_t{0}}})->size(), 4u);

  struct Case {
    int64_t xid;
    int type;
    int64_t tid;
    bool want;
  };
  // The last two cases mix parts of real links: task 1 has FTP target 1 and QiNiu target 2, so
  // type and target must match within one row.
  const std::vector<Case> cases = {{1, DestFtp, 1, true}, {2, DestFtp, 1, true}, {3, DestFtp, 1, false},
                                   {1, DestQiNiu, 1, false}, {1, DestFtp, 2, false}};
  for (const auto& c : cases)
    EXPECT_EQ(*ControlCenter().CenterTargetExists(c.xid, c.type, c.tid), c.want) << c.xid << c.type << c.tid;

  // Row 1 is the first link created above, from task 1 to share 1.
  ControlCenter first;
  ASSERT_TRUE(first.Find(1).ok());
  first.DestinationId = 9;
  ASSERT_EQ(*first.UpdateRecord(first.Id), 1);
  EXPECT_TRUE(*ControlCenter().CenterTargetExists(1, DestNetShare, 9));
  ASSERT_EQ(*first.Delete(first.Id), 1);
  EXPECT_FALSE(*ControlCenter().CenterTargetExists(1, DestNetShare, 9));
}

// 2^32 + 1, whose low 32 bits name row 1, and 2^33 + 1, which names no row but has the same low bits:
// an id cut to 32 bits anywhere would reach row 1.
constexpr int64_t kHigh = 4294967297;
constexpr int64_t kNone = 8589934593;

// Every addressed record, stored with id 1 and with kHigh: each read, name check, edit and delete by
// id reaches its own row, and kNone reaches none.
TEST_F(DestinationTest, IdsAboveThe32BitRangeReachOnlyTheirOwnRecord) {
  // The blank argument only supplies the record type R. A failed ASSERT returns from this lambda
  // alone, so the remaining tables are still checked.
  const auto check = [&](auto blank, const std::string& table) {
    using R = decltype(blank);
    SCOPED_TRACE(table);
    for (const char* name : {"low", "high"}) {
      R r;
      r.Name = name;
      ASSERT_TRUE(r.Create().ok());
    }
    // Create hands out small ids here, so SQL moves the second row up to kHigh. "low" stays at id
    // 1, the row that a cut id would hit.
    Raw("UPDATE " + table + " SET id = " + std::to_string(kHigh) + " WHERE name = 'high'");
    const auto name_of = [&](int64_t id) { return RawOne("SELECT name FROM " + table + " WHERE id = " + std::to_string(id)); };

    EXPECT_EQ(R::Detail(kHigh)->Name, "high");
    EXPECT_EQ(R::Detail(kNone)->Id, 0) << "no such record reads as none";
    R found;
    ASSERT_TRUE(found.Find(kHigh).ok());
    EXPECT_EQ(found.Id, kHigh);
    EXPECT_EQ(found.Name, "high");
    R none;
    ASSERT_TRUE(none.Find(kNone).ok());
    EXPECT_EQ(none.Id, 0);
    auto listed = R().List({{"Id", kHigh}});
    ASSERT_TRUE(listed.ok()) << listed.message();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().Name, "high");
    EXPECT_TRUE(R().List({{"Id", kNone}})->empty());
    // If kHigh were cut to 1, row 1 would be left out instead: "high" would then look taken and
    // "low" free, the reverse of these two results.
    EXPECT_FALSE(*R().NameExists("high", kHigh)) << "its own name";
    EXPECT_TRUE(*R().NameExists("low", kHigh));
    EXPECT_TRUE(*R().NameExists("high", 1));

    found.Name = "edited";
    // The record still holds Id kHigh at this point, yet no row may change, because the argument
    // picks the row and not the record's own Id.
    EXPECT_EQ(*found.UpdateRecord(kNone), 0);
    EXPECT_EQ(*found.UpdateRecord(kHigh), 1);
    EXPECT_EQ(name_of(kHigh), "edited");
    EXPECT_EQ(name_of(1), "low");
    EXPECT_EQ(*R().Delete(kNone), 0);
    EXPECT_EQ(*R().Delete(kHigh), 1);
    EXPECT_EQ(RawOne("SELECT group_concat(id) FROM " + table), "1");
  };
  check(DHost{}, "d_host");
  check(Ftp{}, "ftp");
  check(NetShare{}, "net_share");
  check(QiNiu{}, "qi_niu");
}

}  // namespace
}  // namespace models
