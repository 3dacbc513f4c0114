/*
 * Exercises the backup catalogue through the store that the fixture base class provides, then the
 * text form of a copy's place, which needs no store. The store tests record backups through one
 * helper, change or filter the catalogue, and read it back flattened to one string per backup, so
 * a single comparison checks order, places and paths together.
 */
#include "internal/store/catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "internal/store/dhost.h"
#include "tests/store_fixture.h"

namespace models {
namespace {

class CatalogueTest : public testsupport::StoreTest {
 protected:
  // A backup of the task's database at that time, with a copy in each place given.
  Backup Record(int64_t task, const std::string& database, const std::string& time,
                const std::vector<std::pair<std::string, std::string>>& copies) {
    Backup b;
    b.TaskId = task;
    b.DhostId = 7;
    b.Database = database;
    b.Databasetype = DbTypeMysql;
    b.BackupTime = time;
    // Only the date part of the time enters the name: "shop" at "2026-12-01 01:00:00" gives
    // "shop_full_2026-12-01.7z". Two backups of one database on the same day would therefore share
    // a file name.
    b.File = database + "_full_" + time.substr(0, 10) + ".7z";
    b.Size = 1234;
    b.Sha256 = std::string(64, 'a');
    b.Archive = 1;
    b.Encrypted = 1;
    // Both ids start at 0 because RecordBackup sets them. The order of the list given is the
    // recorded order that the tests later expect back.
    for (const auto& [place, path] : copies) b.Copies.push_back({0, 0, place, path, 1234});
    const utils::Status st = RecordBackup(&b);
    // EXPECT rather than ASSERT, since gtest's fatal assertions can only be used in functions
    // returning void and this one returns the record.
    EXPECT_TRUE(st.ok()) << st.message();
    return b;
  }

  // A backup with no copies left ends at the colon; otherwise each copy adds " place=path", as in
  // "crm@2026-12-02 01:00:00: local=/b/crm.7z".
  static std::vector<std::string> Summary(const std::vector<Backup>& backups) {
    std::vector<std::string> out;
    for (const Backup& b : backups) {
      std::string line = b.Database + "@" + b.BackupTime + ":";
      for (const BackupCopy& c : b.Copies) line += " " + c.Place + "=" + c.Path;
      out.push_back(line);
    }
    return out;
  }
};

TEST_F(CatalogueTest, ListsNewestFirstWithCopiesInRecordedOrderAndFilters) {
  Record(1, "shop", "2026-12-01 01:00:00", {{kLocalPlace, "/b/shop1.7z"}, {"ftp:3", "/up/shop1.7z"}});
  Record(1, "crm", "2026-12-02 01:00:00", {{kLocalPlace, "/b/crm.7z"}});
  const Backup newest = Record(2, "shop", "2026-12-03 01:00:00", {{"qiniu:1", "bak/shop3.7z"}});

  auto all = ListBackups({});
  ASSERT_TRUE(all.ok()) << all.message();
  // The backups were recorded oldest first, so this order cannot come from insertion order alone.
  EXPECT_EQ(Summary(*all), (std::vector<std::string>{"shop@2026-12-03 01:00:00: qiniu:1=bak/shop3.7z",
                                                     "crm@2026-12-02 01:00:00: local=/b/crm.7z",
                                                     "shop@2026-12-01 01:00:00: local=/b/shop1.7z ftp:3=/up/shop1.7z"}));
  EXPECT_EQ(all->front().Id, newest.Id);
  EXPECT_EQ(all->front().Sha256, std::string(64, 'a'));
  EXPECT_FALSE(all->front().Created.empty());

  struct Case {
    BackupFilter filter;
    size_t count;
  };
  // Task 1 holds two backups and "shop" occurs under tasks 1 and 2; both conditions together leave
  // one. A filter that matches nothing must give an empty list, not an error.
  for (const Case& c : std::vector<Case>{{{1, ""}, 2}, {{0, "shop"}, 2}, {{1, "shop"}, 1}, {{3, ""}, 0}, {{0, "nope"}, 0}}) {
    auto listed = ListBackups(c.filter);
    ASSERT_TRUE(listed.ok()) << listed.message();
    EXPECT_EQ(listed->size(), c.count) << c.filter.task_id << "/" << c.filter.database;
  }
}

TEST_F(CatalogueTest, ForgottenCopiesLeaveTheBackupUnlistedButKnown) {
  const Backup b = Record(1, "shop", "2026-12-01 01:00:00", {{kLocalPlace, "/b/shop.7z"}, {"ftp:3", "/up/shop.7z"}});
  Record(1, "shop", "2026-12-02 01:00:00", {{"ftp:3", "/up/shop2.7z"}});

  // Only the copy at that place and path goes.
  auto forgotten = ForgetCopies("ftp:3", {"/up/shop.7z", "/up/never-there.7z"});
  ASSERT_TRUE(forgotten.ok()) << forgotten.message();
  // The second path was never recorded, so it adds nothing to the count and does not fail the
  // call.
  EXPECT_EQ(*forgotten, 1);
  auto one = FindBackup(b.Id);
  ASSERT_TRUE(one.ok()) << one.message();
  EXPECT_EQ(Summary({*one}), std::vector<std::string>{"shop@2026-12-01 01:00:00: local=/b/shop.7z"});

  // This takes the first backup's last copy: it drops out of the list, yet can still be found by
  // id with no copies.
  ASSERT_TRUE(ForgetCopies(kLocalPlace, {"/b/shop.7z"}).ok());
  auto listed = ListBackups({});
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(Summary(*listed), std::vector<std::string>{"shop@2026-12-02 01:00:00: ftp:3=/up/shop2.7z"});
  one = FindBackup(b.Id);
  ASSERT_TRUE(one.ok()) << one.message();
  EXPECT_TRUE(one->Copies.empty());
}

TEST_F(CatalogueTest, ACopyMadeAgainReplacesItsRowAndUnknownIdsAreNotFound) {
  Backup b = Record(1, "shop", "2026-12-01 01:00:00", {{"share:2", "bak/shop.7z"}});
  BackupCopy again{0, b.Id, "share:2", "bak/shop.7z", 999};
  ASSERT_TRUE(AddBackupCopy(&again).ok());
  BackupCopy other{0, b.Id, "ftp:1", "/up/shop.7z", 1234};
  ASSERT_TRUE(AddBackupCopy(&other).ok());
  auto one = FindBackup(b.Id);
  ASSERT_TRUE(one.ok()) << one.message();
  // The repeated copy took over the first one's row, its size going from 1234 to 999, so with the
  // ftp copy there are two and not three.
  ASSERT_EQ(one->Copies.size(), 2u);
  EXPECT_EQ(one->Copies[0].Place, "share:2");
  EXPECT_EQ(one->Copies[0].Size, 999);
  EXPECT_EQ(one->Copies[1].Place, "ftp:1");

  auto by_file = FindBackupsByFile(1, "shop", b.File);
  ASSERT_TRUE(by_file.ok()) << by_file.message();
  ASSERT_EQ(by_file->size(), 1u);
  EXPECT_EQ(by_file->front().Id, b.Id);

  auto missing = FindBackup(b.Id + 100);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.kind(), utils::ErrorKind::kNotFound);
}

TEST(CataloguePlaces, NameTheKindAndTheDestinationBothWays) {
  for (const auto& [kind, id, text] : std::vector<std::tuple<DestinationType, int64_t, std::string>>{
           {DestFtp, 3, "ftp:3"}, {DestNetShare, 12, "share:12"}, {DestQiNiu, 1, "qiniu:1"}}) {
    EXPECT_EQ(DestinationPlace(kind, id), text);
    DestinationType parsed{};
    int64_t parsed_id = 0;
    ASSERT_TRUE(ParsePlace(text, &parsed, &parsed_id)) << text;
    EXPECT_EQ(parsed, kind);
    EXPECT_EQ(parsed_id, id);
  }
  DestinationType kind{};
  int64_t id = 0;
  // In turn: no separator, an empty id, a non-number, a negative id, an unknown kind, an empty
  // kind, and a 20-digit id beyond int64_t, whose largest value has 19 digits.
  for (const char* text : {"local", "ftp:", "ftp:x", "ftp:-1", "s3:1", ":1", "ftp:99999999999999999999"}) {
    EXPECT_FALSE(ParsePlace(text, &kind, &id)) << text;
  }
}

}  // namespace
}  // namespace models
