#include "internal/engine/retention/retention.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include "internal/base/app/app.h"
#include "internal/base/setting/setting.h"
#include "internal/base/utils/format.h"
#include "internal/engine/catalogue/scan.h"
#include "internal/engine/dbutil/lines.h"
#include "internal/engine/dbutil/naming.h"
#include "internal/engine/service/handler.h"
#include "internal/store/catalogue.h"
#include "internal/store/destinations.h"
#include "internal/store/settings.h"
#include "internal/store/task.h"
#include "tests/backup_store.h"
#include "tests/ftp_server.h"
#include "tests/qiniu_server.h"
#include "tests/smb_server.h"
#include "tests/destination_records.h"

namespace retention {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

const std::string kTail = "MYSQL/my1/nightly/shop";

std::string StampOf(sys_days day) {
  const year_month_day ymd{day};
  return utils::Sprintf("%04d%02d%02d020000.000", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                        static_cast<unsigned>(ymd.day()));
}

std::string FolderOf(const std::string& stamp, const std::string& tail = kTail) {
  return std::string(dbutil::kBackupRoot) + "/" + stamp.substr(0, 4) + "/" + stamp.substr(4, 2) + "/" +
         stamp.substr(6, 2) + "/" + tail;
}

void Write(const fs::path& p, const std::string& content = "backup") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << content;
}

// Every file below `root`, relative to it.
std::set<std::string> FilesBelow(const fs::path& root) {
  std::set<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).string());
  return out;
}

// The stamps of the task's backups of shop among the files: dump or archive in the folder of
// their own date; the foreign files beside them are not counted.
std::set<std::string> Stamps(const std::set<std::string>& files) {
  std::set<std::string> out;
  for (const auto& f : files) {
    const size_t at = f.find("/shop/shop_full_");
    if (at == std::string::npos || f.find("/nightly/") == std::string::npos) continue;
    const std::string stamp = f.substr(at + 16, 18);
    const std::string rest = f.substr(at + 16 + stamp.size());
    if ((rest == ".sql" || rest == ".7z") && f.find(FolderOf(stamp)) == 0) out.insert(stamp);
  }
  return out;
}

class RetentionPlaces : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ftp_.Start(testsupport::FtpMode::kPlain), "");
    ftp_.MakeFolder("up");
    auto store = testsupport::BackupStore::Create();
    ASSERT_TRUE(store.ok()) << store.message();
    store_ = std::move(*store);
    app::InitEnvIn(store_->dir(), app::kVersionText);
    local_ = store_->dir() + "/store";
    ASSERT_TRUE(models::GSetting::UpdateStorePath(local_).ok());
    models::DHost host;
    host.Name = "my1";
    host.Host = "127.0.0.1";
    host.Databasetype = models::DbTypeMysql;
    auto added = store_->AddInstance(host);
    ASSERT_TRUE(added.ok()) << added.message();
    task_.Name = "nightly";
    task_.Protocol = models::TaskDataBase;
    task_.Status = models::Enabled;
    task_.DhostId = added->Id;
    ASSERT_TRUE(task_.Create().ok());
    auto added_ftp = testsupport::AddFtpDestination(ftp_);
    ASSERT_TRUE(added_ftp.ok()) << added_ftp.message();
    const models::Ftp ftp = *added_ftp;
    ftp_place_ = models::DestinationPlace(models::DestFtp, ftp.Id);
    ASSERT_TRUE(testsupport::LinkDestination(task_.Id, models::DestFtp, ftp.Id).ok());
  }

  // A stalled FTP reply shows in the server's own protocol log, which goes with its folder.
  void TearDown() override {
    if (!HasFailure()) return;
    const std::string log = ftp_.Log();
    constexpr size_t kTail = 16 * 1024;
    std::cerr << "the last lines of vsftpd's log:\n" << (log.size() > kTail ? log.substr(log.size() - kTail) : log);
  }

  // The task's backups also go to the share "nas" of smbd, below its folder "bak", and to the
  // emulator's bucket.
  void LinkShareAndBucket() {
    ASSERT_EQ(qiniu_.Start(), "");
    setting::Setting s;
    s.TrustedCAFile = qiniu_.ca_file();
    s.QiniuUcHost = qiniu_.url();
    app::SetSetting(s);
    auto bucket = testsupport::AddBucketDestination();
    ASSERT_TRUE(bucket.ok()) << bucket.message();
    ASSERT_TRUE(testsupport::LinkDestination(task_.Id, models::DestQiNiu, bucket->Id).ok());
    bucket_ = qiniu_.ObjectPath("");
    ASSERT_EQ(smb_.Start(), "");
    auto share = testsupport::AddShareDestination("bak");
    ASSERT_TRUE(share.ok()) << share.message();
    ASSERT_TRUE(testsupport::LinkDestination(task_.Id, models::DestNetShare, share->Id).ok());
    share_ = smb_.share_dir() + "/bak";
  }

  // One backup as a run leaves it: dump and archive locally, the archive on the FTP server (and
  // each other destination), and the archive with its local and FTP copies in the catalogue.
  void PutBackup(const std::string& stamp, const std::string& tail = kTail) {
    const std::string folder = FolderOf(stamp, tail);
    const std::string db = tail.substr(tail.rfind('/') + 1);
    const std::string archive = db + "_full_" + stamp + ".7z";
    Write(local_ + "/" + folder + "/" + db + "_full_" + stamp + ".sql");
    Write(local_ + "/" + folder + "/" + archive);
    PutRemote(folder + "/" + archive);
    models::Backup b;
    b.TaskId = task_.Id;
    b.Database = db;
    b.BackupTime = stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + " " + stamp.substr(8, 2) +
                   ":" + stamp.substr(10, 2) + ":" + stamp.substr(12, 2);
    b.File = archive;
    b.Copies = {{0, 0, models::kLocalPlace, local_ + "/" + folder + "/" + archive, 6},
                {0, 0, ftp_place_, folder + "/" + archive, 6}};
    ASSERT_TRUE(models::RecordBackup(&b).ok());
  }
  // The catalogue's places of each listed backup, by its file.
  std::map<std::string, std::string> Catalogued() const {
    auto listed = models::ListBackups({task_.Id, ""});
    EXPECT_TRUE(listed.ok()) << listed.message();
    std::map<std::string, std::string> out;
    for (const auto& b : listed.value_or(std::vector<models::Backup>{})) {
      for (const auto& c : b.Copies) out[b.File] += (out[b.File].empty() ? "" : " ") + c.Place;
    }
    return out;
  }
  // Each level made as the FTP user would, so that it may remove them again.
  void PutRemote(const std::string& file) {
    std::string upto = "up";
    const std::string folder = file.substr(0, file.rfind('/'));
    for (const auto& level : utils::Split(folder, '/')) {
      upto += "/" + level;
      ftp_.MakeFolder(upto);
    }
    ftp_.PutFile("up/" + file, "backup");
    if (!share_.empty()) Write(share_ + "/" + file);
    if (!bucket_.empty()) Write(bucket_ + "/" + file);
  }
  std::set<std::string> Local() const { return FilesBelow(local_); }
  std::set<std::string> Remote() const { return FilesBelow(ftp_.root() + "/up"); }
  std::set<std::string> Shared() const { return FilesBelow(share_); }
  std::set<std::string> Bucket() const { return FilesBelow(bucket_); }

  testsupport::FtpServer ftp_;
  testsupport::SmbServer smb_;
  std::string share_;
  testsupport::QiniuServer qiniu_;
  std::string bucket_;
  std::unique_ptr<testsupport::BackupStore> store_;
  std::string local_;
  std::string ftp_place_;
  models::Task task_;
};

// A year of nightly backups on disk and on the FTP server and a policy of 7 daily, 4 weekly and 3
// monthly backups: a failed run deletes nothing; one successful run leaves exactly 14 backups in
// each place, names each one it removed, leaves every foreign file, removes the emptied dated
// folders, and deletes exactly what the plan named.
TEST_F(RetentionPlaces, AYearOfNightlyBackupsComesDownToFourteenInEachPlace) {
  const sys_days today = sys_days{2026y / December / 15};
  for (sys_days d = today - days{365}; d < today; d += days{1}) PutBackup(StampOf(d));
  // Not this engine's backups of this task and database: never touched.
  const std::string old = StampOf(sys_days{2026y / February / 3});
  const std::set<std::string> foreign = {
      FolderOf(old) + "/notes.txt",
      FolderOf(old) + "/shop_full_" + old + ".sql.part-17-1",
      FolderOf(old) + "/shop_full_" + old + ".txt",
      FolderOf(old) + "/other_full_" + old + ".sql",
      FolderOf(old) + "/shop_full_20260204020000.000.sql",
      FolderOf(old, "MYSQL/my1/weekly/shop") + "/shop_full_" + old + ".sql",
      std::string(dbutil::kBackupRoot) + "/2026/02/shop_full_" + old + ".sql",
  };
  for (const auto& f : foreign) {
    Write(local_ + "/" + f);
    PutRemote(f);
  }
  ASSERT_TRUE(models::Retention::SetGlobal({.Daily = 7, .Weekly = 4, .Monthly = 3}).ok());
  const auto local_before = Local();
  const auto remote_before = Remote();
  ASSERT_EQ(Stamps(local_before).size(), 365u);
  ASSERT_EQ(Stamps(remote_before).size(), 365u);

  // A failed run: nothing goes.
  service::DataBaseHandler failing([](const utils::Context&, const models::Task&, TimePoint, std::string*) {
    return utils::Status::Error("dump failed");
  });
  const auto failed = failing.Run(task_, {});
  EXPECT_FALSE(failed.err.ok());
  EXPECT_EQ(failed.output, "");
  EXPECT_EQ(Local(), local_before);
  EXPECT_EQ(Remote(), remote_before);

  // The successful run makes tonight's backup; the plan at that moment is what must happen.
  const std::string tonight = StampOf(today);
  std::optional<Plan> plan;
  service::DataBaseHandler handler([&](const utils::Context&, const models::Task& t, TimePoint, std::string*) {
    PutBackup(tonight);
    auto p = MakePlan(t, system_clock::now());
    if (!p.ok()) return p.status();
    plan = std::move(*p);
    return utils::Status::Ok();
  });
  const auto run = handler.Run(task_, {});
  ASSERT_TRUE(run.err.ok()) << run.err.message();
  ASSERT_TRUE(plan.has_value());

  const std::set<std::string> expected = {
      "20261215020000.000", "20261214020000.000", "20261213020000.000", "20261212020000.000", "20261211020000.000",
      "20261210020000.000", "20261209020000.000", "20261208020000.000", "20261206020000.000", "20261129020000.000",
      "20261122020000.000", "20261115020000.000", "20261031020000.000", "20260930020000.000"};
  const auto local_after = Local();
  const auto remote_after = Remote();
  EXPECT_EQ(Stamps(local_after), expected);
  EXPECT_EQ(Stamps(remote_after), expected);
  for (const auto& f : foreign) {
    EXPECT_TRUE(local_after.count(f)) << f;
    EXPECT_TRUE(remote_after.count(f)) << f;
  }
  EXPECT_EQ(local_after.size(), expected.size() * 2 + foreign.size());
  EXPECT_EQ(remote_after.size(), expected.size() + foreign.size());

  // The plan named exactly what went, place by place.
  ASSERT_EQ(plan->Places.size(), 2u);
  std::set<std::string> planned_local, planned_remote;
  for (const auto& b : plan->Places[0].Doomed)
    for (const auto& f : b.Files) planned_local.insert(b.Folder + "/" + f);
  for (const auto& b : plan->Places[1].Doomed)
    for (const auto& f : b.Files) planned_remote.insert(b.Folder + "/" + f);
  std::set<std::string> gone_local, gone_remote;
  for (const auto& f : local_before)
    if (!local_after.count(f)) gone_local.insert(f);
  for (const auto& f : remote_before)
    if (!remote_after.count(f)) gone_remote.insert(f);
  EXPECT_EQ(gone_local, planned_local);
  EXPECT_EQ(gone_remote, planned_remote);
  EXPECT_EQ(gone_local.size(), 352u * 2);
  EXPECT_EQ(gone_remote.size(), 352u);

  // The run's output says which backups it removed, one line each and place.
  const auto lines = utils::Split(run.output, '\n');
  EXPECT_EQ(lines.size(), 352u * 2) << run.output.substr(0, 2000);
  EXPECT_NE(run.output.find("retention: deleted the backup of 20251215020000.000 from local folder " + local_ + ": " +
                            FolderOf("20251215020000.000") + " (shop_full_20251215020000.000.7z, shop_full_20251215020000.000.sql)"),
            std::string::npos)
      << run.output.substr(0, 2000);
  EXPECT_NE(run.output.find("retention: deleted the backup of 20251215020000.000 from FTP server offsite"),
            std::string::npos);

  // Emptied dated folders are gone; one holding a foreign file stays.
  EXPECT_FALSE(fs::exists(local_ + "/" + dbutil::kBackupRoot + "/2025"));
  EXPECT_FALSE(fs::exists(ftp_.root() + "/up/" + dbutil::kBackupRoot + "/2025"));
  EXPECT_FALSE(fs::exists(local_ + "/" + dbutil::kBackupRoot + "/2026/01"));
  EXPECT_FALSE(fs::exists(ftp_.root() + "/up/" + dbutil::kBackupRoot + "/2026/06/15"));
  EXPECT_TRUE(fs::exists(local_ + "/" + FolderOf(old)));

  // The catalogue lists tonight's backup and the survivors, each with both copies; the copies a
  // run deleted are forgotten.
  std::map<std::string, std::string> catalogued;
  for (const auto& stamp : expected) catalogued["shop_full_" + stamp + ".7z"] = "local " + ftp_place_;
  EXPECT_EQ(Catalogued(), catalogued);

  // Applying again finds nothing more to delete.
  auto again = MakePlan(task_, system_clock::now());
  ASSERT_TRUE(again.ok()) << again.message();
  for (const auto& p : again->Places) {
    EXPECT_EQ(p.Error, "");
    EXPECT_TRUE(p.Doomed.empty()) << p.Where->Label();
    EXPECT_EQ(p.Kept.size(), 14u);
  }
}

// A table of policies over two months of backups, twice a night from 20 October to 19 December,
// on disk, an FTP server, a share and a bucket: exactly the expected survivors everywhere, foreign files
// untouched, and apply deleting what plan named.
TEST_F(RetentionPlaces, PoliciesOverTwoMonthsOnEveryDestination) {
  LinkShareAndBucket();
  struct Case {
    const char* name;
    models::RetentionPolicy policy;
    std::set<std::string> kept;  // "MMDDhh"
  };
  const std::vector<Case> cases = {
      {"keep last 3", {.KeepLast = 3}, {"121923", "121901", "121823"}},
      // 19 December is a Saturday. Days: the 19th and 18th; weeks before the 18th: the rest of
      // the week of the 14th (the 17th) and the week of the 7th; months before the week of the
      // 7th: the rest of December (the 6th) and November.
      {"GFS 2 daily, 2 weekly, 2 monthly",
       {.Daily = 2, .Weekly = 2, .Monthly = 2},
       {"121923", "121823", "121723", "121323", "120623", "113023"}},
      {"keep last 2 and 1 monthly", {.KeepLast = 2, .Monthly = 1}, {"121923", "121901"}},
      {"nothing set keeps all", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& root : {local_, ftp_.root() + "/up", share_, bucket_}) {
      fs::remove_all(root + "/" + dbutil::kBackupRoot);
    }
    std::set<std::string> all;
    for (sys_days d = sys_days{2026y / October / 20}; d <= sys_days{2026y / December / 19}; d += days{1}) {
      for (int hour : {1, 23}) {
        std::string stamp = StampOf(d);
        stamp.replace(8, 2, utils::Sprintf("%02d", hour));
        PutBackup(stamp);
        all.insert(stamp);
      }
    }
    const std::string foreign = FolderOf("20261021010000.000") + "/shop_full_20261021010000.000.sql.part-3-1";
    Write(local_ + "/" + foreign);
    PutRemote(foreign);
    ASSERT_TRUE(models::Retention::SetTask(task_.Id, c.policy).ok());

    const auto before = std::vector{Local(), Remote(), Shared(), Bucket()};
    auto plan = MakePlan(task_, system_clock::now());
    ASSERT_TRUE(plan.ok()) << plan.message();
    const auto applied = Apply(*plan);
    EXPECT_EQ(applied.Failures, 0) << dbutil::JoinLines(applied.Lines);
    const auto after = std::vector{Local(), Remote(), Shared(), Bucket()};

    std::set<std::string> expected;
    for (const auto& s : all)
      if (c.kept.empty() || c.kept.count(s.substr(4, 6))) expected.insert(s);
    // The places in plan order: local, then the links newest first (share, bucket, FTP).
    ASSERT_EQ(plan->Places.size(), c.policy.DeletesNothing() ? 0u : 4u);
    const size_t place_of[] = {0, 3, 1, 2};
    for (size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(Stamps(after[i]), expected) << i;
      EXPECT_TRUE(after[i].count(foreign)) << i;
      if (plan->Places.empty()) continue;
      std::set<std::string> planned, gone;
      const PlacePlan& p = plan->Places[place_of[i]];
      EXPECT_EQ(p.Error, "") << p.Where->Label();
      for (const auto& b : p.Doomed)
        for (const auto& f : b.Files) planned.insert(b.Folder + "/" + f);
      for (const auto& f : before[i])
        if (!after[i].count(f)) gone.insert(f);
      EXPECT_EQ(gone, planned) << p.Where->Label();
    }
  }
}

// A destination that cannot be reached is reported and deletes nothing; the other places are
// still pruned.
TEST_F(RetentionPlaces, AnUnreachableDestinationFailsNothingElse) {
  for (int day = 1; day <= 5; ++day) PutBackup(utils::Sprintf("202612%02d020000.000", day));
  ftp_.Stop();
  ASSERT_TRUE(models::Retention::SetGlobal({.KeepLast = 2}).ok());
  auto plan = MakePlan(task_, system_clock::now());
  ASSERT_TRUE(plan.ok()) << plan.message();
  const auto applied = Apply(*plan);
  EXPECT_EQ(applied.Failures, 1);
  EXPECT_EQ(Stamps(Local()), (std::set<std::string>{"20261205020000.000", "20261204020000.000"}));
  EXPECT_EQ(Stamps(Remote()).size(), 5u);
  ASSERT_FALSE(applied.Lines.empty());
  EXPECT_NE(applied.Lines.back().find("retention: FTP server offsite (127.0.0.1:"), std::string::npos)
      << applied.Lines.back();
  EXPECT_NE(applied.Lines.back().find("nothing deleted"), std::string::npos) << applied.Lines.back();
}

// A store that lost its catalogue gets it back from the places: every backup with its local and
// FTP copies, the hash of the local file, the archive's size read at each place; a file in a
// backup folder that is no backup is named and left alone; a second scan adds nothing.
TEST_F(RetentionPlaces, ScanRebuildsTheCatalogueFromTheLocalFolderAndTheFtpServer) {
  for (int day = 1; day <= 3; ++day) PutBackup(utils::Sprintf("202612%02d020000.000", day));
  const std::string stray = FolderOf("20261202020000.000") + "/notes.txt";
  Write(local_ + "/" + stray);
  const auto before = Catalogued();
  ASSERT_TRUE(models::ExecWrite("DELETE FROM backup_copy", {}).ok());
  ASSERT_TRUE(models::ExecWrite("DELETE FROM backup", {}).ok());
  ASSERT_TRUE(Catalogued().empty());

  std::vector<std::string> said;
  const catalogue::ScanReport r = catalogue::ScanTask(task_, [&](const std::string& line) { said.push_back(line); });
  EXPECT_TRUE(r.failures.empty()) << r.failures.front();
  EXPECT_EQ(r.found, 6);
  EXPECT_EQ(r.recorded, 3);
  EXPECT_EQ(r.copies, 6);
  EXPECT_EQ(r.unplaced, std::vector<std::string>{"local folder " + local_ + ": " + stray});
  EXPECT_EQ(said.size(), 2u);
  EXPECT_EQ(Catalogued(), before);
  auto listed = models::ListBackups({task_.Id, ""});
  ASSERT_TRUE(listed.ok());
  const models::Backup& newest = listed->front();
  EXPECT_EQ(newest.BackupTime, "2026-12-03 02:00:00");
  EXPECT_EQ(newest.Archive, 1);
  const std::string local_file = newest.Copies.front().Path;
  const auto summed = testsupport::RunCommand({"sha256sum", local_file});
  EXPECT_EQ(newest.Sha256, summed.output.substr(0, 64));
  EXPECT_EQ(newest.Copies[1].Size, static_cast<int64_t>(fs::file_size(local_file)));

  const catalogue::ScanReport again = catalogue::ScanTask(task_);
  EXPECT_EQ(again.recorded, 0);
  EXPECT_EQ(Catalogued(), before);
}

}  // namespace
}  // namespace retention
