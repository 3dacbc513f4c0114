/*
 * Tests the hand-off against a backup store made for each test, with destinations replaced by
 * fakes that record each upload and answer size, hash and removal requests as the test dictates.
 * Every test starts from the small SQL file that SetUp writes into folder_, sets up links or
 * compression settings in the store, then calls SendToDestinations or CompressAndHandOff. Results
 * are checked in the recorded calls, the returned message, the files left on disk and the Made
 * record. The last test runs the default compressor and needs the 7zz program on the path.
 */
#include "internal/engine/dbutil/handoff.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "internal/base/utils/format.h"
#include "internal/clients/cloudstore/qiniu.h"
#include "internal/engine/dbutil/dbutil.h"
#include "internal/store/destinations.h"
#include "internal/store/settings.h"
#include "tests/backup_store.h"
#include "tests/fake_destination.h"

namespace dbutil {
namespace {

namespace fs = std::filesystem;

// calls_ holds the uploads of all kinds in the order they were made, which is what lets a test
// check the link order. The fakes capture this and read share_result_, held_ and remove_ at call
// time, so a test may change them after SetUp.
class HandOff : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = testsupport::BackupStore::Create();
    ASSERT_TRUE(store.ok()) << store.message();
    store_ = std::move(*store);
    folder_ = store_->dir() + "/out";
    fs::create_directories(folder_);
    file_ = folder_ + "/" + names_.Backup;
    std::ofstream(file_) << "CREATE TABLE t (a int);\n";

    // Starts from the default seams, so whatever a test does not replace, such as the compressor,
    // is the real one.
    seams_ = DefaultSeams();
    // Each upload noted with the destination's kind and record; what the destination holds and
    // its removal are what the test sets.
    seams_.destination = testsupport::FakeDestinations([this](const models::ControlCenter& link, destinations::Destination&) {
      // Worked out once per link and copied into the callbacks, which run after this function has
      // returned; link is only a reference here.
      const std::string kind = KindOf(link);
      const std::string who = Who(link);
      testsupport::FakeCalls calls;
      calls.upload = [this, kind, who](const std::string& local, const std::string& remote, const std::string& name) {
        calls_.push_back(who + " " + local + " -> " + remote + "/" + name);
        // The call is recorded before the outcome is chosen, so a failing share upload still shows
        // in calls_.
        return kind == "share" ? share_result_ : utils::Status::Ok();
      };
      // held_ and remove_ are empty until a test sets them, and calling an empty std::function
      // throws, so an unexpected read-back with verify off would not go unnoticed.
      calls.stat = [this, kind](const std::string&, const std::string&) { return held_(kind); };
      calls.remove = [this, kind](const std::string& folder, const std::string& name) {
        return remove_(kind, folder, name);
      };
      return calls;
    });
  }

  static std::string KindOf(const models::ControlCenter& link) {
    return link.Type == models::DestNetShare ? "share" : link.Type == models::DestFtp ? "ftp" : "qiniu";
  }
  // The upload's destination as the test names it: "share user:pass@path", "ftp name",
  // "qiniu ak:sk@bucket".
  static std::string Who(const models::ControlCenter& link) {
    switch (link.Type) {
      case models::DestNetShare: {
        auto d = models::NetShare::Detail(link.DestinationId);
        return "share " + d->User + ":" + d->Pass + "@" + d->Host;
      }
      case models::DestFtp:
        return "ftp " + models::Ftp::Detail(link.DestinationId)->Name;
      default: {
        auto d = models::QiNiu::Detail(link.DestinationId);
        return "qiniu " + d->AccessKey + ":" + d->SecretKey + "@" + d->SpaceName;
      }
    }
  }

  // Links made later are newer, so the order of these calls decides the upload order, in reverse.
  // EXPECT is used because ASSERT does not work in a function that returns a value.
  int64_t Link(int type, int64_t tid) const {
    models::ControlCenter c;
    c.TaskId = kTask;
    c.Type = type;
    c.DestinationId = tid;
    EXPECT_TRUE(c.Create().ok());
    return c.Id;
  }

  static constexpr int kTask = 7;
  const FileNames names_ = getFileName("shop", "20250305010203.045", models::DbTypeMysql);
  std::unique_ptr<testsupport::BackupStore> store_;
  std::string folder_;
  std::string file_;
  Seams seams_;
  std::vector<std::string> calls_;
  utils::Status share_result_;
  // What each kind of destination holds after an upload, and its removal of a copy.
  std::function<utils::Result<destinations::StoredFile>(const std::string& kind)> held_;
  std::function<utils::Status(const std::string& kind, const std::string& folder, const std::string& name)> remove_;
};

// Five links are made in the order FTP, share, deleted FTP, type 9, Qiniu. Newest first gives
// Qiniu, then two skipped links, then the failing share, and the first FTP link last, which proves
// that the failure did not end the loop.
TEST_F(HandOff, NewestLinkFirstEveryDestinationTriedFailuresReported) {
  models::Ftp ftp;
  ftp.Name = "ftp-a";
  ASSERT_TRUE(ftp.Create().ok());
  models::NetShare share;
  share.Name = "nas";
  share.Host = "\\\\nas\\backup";
  share.User = "u";
  share.Pass = "p";
  ASSERT_TRUE(share.Create().ok());
  models::QiNiu qiniu;
  qiniu.Name = "cloud";
  qiniu.SpaceName = "bucket";
  qiniu.AccessKey = "AK";
  qiniu.SecretKey = "SK";
  ASSERT_TRUE(qiniu.Create().ok());
  models::Ftp gone;
  gone.Name = "gone";
  ASSERT_TRUE(gone.Create().ok());

  Link(models::DestFtp, ftp.Id);
  Link(models::DestNetShare, share.Id);
  Link(models::DestFtp, gone.Id);
  Link(9, ftp.Id);
  Link(models::DestQiNiu, qiniu.Id);
  ASSERT_TRUE(models::Ftp().Delete(gone.Id).ok());
  share_result_ = utils::Status::Error("NT_STATUS_LOGON_FAILURE");

  const std::string remote = "MORVIK-BAKTandri/2025/03/05/MYSQL/i/t/shop";
  const utils::Status st = SendToDestinations(kTask, file_, remote, names_.Backup, seams_, false);
  EXPECT_EQ(calls_, (std::vector<std::string>{
                        "qiniu AK:SK@bucket " + file_ + " -> " + remote + "/" + names_.Backup,
                        "share u:p@\\\\nas\\backup " + file_ + " -> " + remote + "/" + names_.Backup,
                        "ftp ftp-a " + file_ + " -> " + remote + "/" + names_.Backup,
                    }));
  // The whole message is compared, so the skipped links must add nothing to it.
  EXPECT_EQ(st.message(), "upload of " + names_.Backup +
                              " to network share nas (\\\\nas\\backup) failed: NT_STATUS_LOGON_FAILURE");

  calls_.clear();
  // Task 8 has no links: nothing is uploaded and the result is a success.
  EXPECT_TRUE(SendToDestinations(kTask + 1, file_, remote, names_.Backup, seams_, false).ok());
  EXPECT_TRUE(calls_.empty());
}

// Runs once with the switch off, then through six compression settings with a fake compressor, and
// follows the plain file, the archive and the upload in each.
TEST_F(HandOff, CompressionSwitchAndArchiveChecks) {
  models::Ftp ftp;
  ftp.Name = "ftp-a";
  ASSERT_TRUE(ftp.Create().ok());
  Link(models::DestFtp, ftp.Id);
  const std::string remote = "R";

  // Off: the backup file itself, under its own name.
  ASSERT_TRUE(models::GSetting::UpdateIsCompress("0").ok());
  ASSERT_TRUE(CompressAndHandOff(utils::Context::Background(), kTask, folder_, file_, remote, names_, seams_, false).ok());
  EXPECT_EQ(calls_, std::vector<std::string>{"ftp ftp-a " + file_ + " -> R/" + names_.Backup});

  ASSERT_TRUE(models::GSetting::UpdateIsCompress("1").ok());
  struct Case {
    const char* what;
    const char* compact;
    std::string written;  // what the compressor leaves at the archive path; "-" for nothing
    std::string error;
    std::string handed;
    bool keep_plain = false;  // "保留未压缩的备份文件"
    bool plain_stays = true;  // the plain backup is still there afterwards
  };
  const std::string archive7z = folder_ + "/" + names_.SevenZip;
  // The three failing cases keep the default plain_stays = true although keep_plain is false,
  // since the plain file is removed only after the archive checks.
  const std::vector<Case> cases = {
      {"7z", R"({"cpttype":1,"cptlevel":10,"cptmethod":1,"encsuanfa":1,"pasd":"pw"})", "7z-bytes", "",
       "ftp ftp-a " + archive7z + " -> R/" + names_.SevenZip, false, false},
      {"7z, plain kept", R"({"cpttype":1,"cptlevel":10,"cptmethod":1,"encsuanfa":1,"pasd":"pw"})", "7z-bytes", "",
       "ftp ftp-a " + archive7z + " -> R/" + names_.SevenZip, true, true},
      {"zip", R"({"cpttype":2,"cptlevel":6,"cptmethod":5,"encsuanfa":2,"pasd":""})", "zip-bytes", "",
       "ftp ftp-a " + folder_ + "/" + names_.Zip + " -> R/" + names_.Zip, false, false},
      {"unknown type", R"({"cpttype":3,"cptlevel":6,"cptmethod":1,"encsuanfa":1,"pasd":""})", "-",
       "compression type 3 is neither 7z (1) nor zip (2); " + names_.Backup + " was not compressed and not handed over",
       ""},
      {"no archive", R"({"cpttype":1,"cptlevel":6,"cptmethod":1,"encsuanfa":1,"pasd":""})", "-",
       "compressing " + names_.Backup + " left no archive at " + archive7z + "; nothing was handed over", ""},
      {"empty archive", R"({"cpttype":1,"cptlevel":6,"cptmethod":1,"encsuanfa":1,"pasd":""})", "",
       "compressing " + names_.Backup + " left an empty archive at " + archive7z + "; nothing was handed over", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An archive left by an earlier case would satisfy the size check and hide that the compressor
    // wrote nothing this time.
    fs::remove(archive7z);
    fs::remove(folder_ + "/" + names_.Zip);
    // A case that does not keep the plain file deletes it, so each round writes a new one.
    std::ofstream(file_) << "CREATE TABLE t (a int);\n";
    calls_.clear();
    ASSERT_TRUE(models::GSetting::UpdateKeepPlain(c.keep_plain ? "1" : "0").ok());
    ASSERT_TRUE(models::GSetting::UpdateCompact(c.compact).ok());
    std::vector<std::string> compressed;
    seams_.compress = [&](const std::string& pwd, const std::string& archive, const std::vector<std::string>& files,
                          int type, int level, int method, int enc, int dir) {
      // Joins all eight arguments into one line, the password first, so that a swapped pair shows.
      compressed.push_back(utils::Sprintf("%s|%s|%s|%d|%d|%d|%d|%d", pwd, archive, files.at(0), type, level, method,
                                          enc, dir));
      // An empty written still creates a zero-byte archive; only "-" leaves the path bare. Success
      // is returned either way, so the error has to come from the check after packing.
      if (c.written != "-") std::ofstream(archive) << c.written;
      return utils::Status::Ok();
    };
    Made made;
    const utils::Status st =
        CompressAndHandOff(utils::Context::Background(), kTask, folder_, file_, remote, names_, seams_, false, &made);
    EXPECT_EQ(st.message(), c.error);
    EXPECT_EQ(calls_, c.handed.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.handed});
    EXPECT_EQ(fs::exists(file_), c.plain_stays);
    if (std::string(c.what) == "zip") {
      // Reads as an empty password, the zip path and the plain file, then type 2, level 6, method
      // 5 and enc 2 from the settings, and the fixed 0 for dir.
      EXPECT_EQ(compressed, std::vector<std::string>{"|" + folder_ + "/" + names_.Zip + "|" + file_ + "|2|6|5|2|0"});
      EXPECT_FALSE(made.encrypted);
    }
    if (std::string(c.what) == "7z") {
      // "7z-bytes" is 8 bytes long. With verify off the archive is noted as untested and the
      // upload as not read back.
      EXPECT_EQ(made.lines, (std::vector<std::string>{"压缩包：" + archive7z + "（8 字节，未校验）", "已删除未压缩的备份文件：" + file_,
                            "已上传到FTP server ftp-a (:0)：R/" + names_.SevenZip + "（8 字节，未回读）"}));
      // What the catalogue learns: the archive is the backup, and where its copy went.
      EXPECT_EQ(made.handed_over, archive7z);
      EXPECT_TRUE(made.archive);
      EXPECT_TRUE(made.encrypted);
      ASSERT_EQ(made.copies.size(), 1u);
      EXPECT_TRUE(made.copies[0].place.starts_with("ftp:")) << made.copies[0].place;
      EXPECT_EQ(made.copies[0].path, "R/" + names_.SevenZip);
      // Nothing was read back, so the size comes from the local archive.
      EXPECT_EQ(made.copies[0].size, 8);
    }
  }
}

// A packing cut short by a stop (the job ended, the engine stopping) takes the plain backup with
// it: a stopped run leaves neither the backup nor an archive. Any other failed packing keeps it.
TEST_F(HandOff, StoppedPackingLeavesNoPlainBackup) {
  ASSERT_TRUE(models::GSetting::UpdateIsCompress("1").ok());
  ASSERT_TRUE(models::GSetting::UpdateCompact(R"({"cpttype":1,"cptlevel":6,"cptmethod":1,"encsuanfa":1,"pasd":""})").ok());
  // Both runs fail with the same message and differ only in whether the job was cancelled, so the
  // job's state alone decides about the plain file. The stopped run comes second, which lets the
  // check after the loop expect an empty folder.
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped);
    std::ofstream(file_) << "CREATE TABLE t (a int);\n";
    const utils::Context job = utils::Context::WithCancel(utils::Context::Background());
    seams_.compress = [&](const std::string&, const std::string&, const std::vector<std::string>&, int, int, int, int,
                          int) {
      // Cancelled while the compressor runs, the way a stop arrives in the middle of packing and
      // not before it.
      if (stopped) job.Cancel();
      return utils::Status::Error("7zz was killed by signal 15");
    };
    const utils::Status st = CompressAndHandOff(job, kTask, folder_, file_, "R", names_, seams_, false);
    EXPECT_EQ(st.message(), "7zz was killed by signal 15");
    EXPECT_EQ(fs::exists(file_), !stopped);
    EXPECT_TRUE(calls_.empty());
  }
  EXPECT_EQ(testsupport::FilesBelow(folder_), std::vector<std::string>{});
}

// With the check on, what each destination holds after the upload is compared with the local
// file: a short copy (or, in a bucket, one of another hash) fails that destination with the
// reason and is removed there; a copy that matches passes; without the check nothing is asked.
TEST_F(HandOff, UploadsAreReadBackAndAShortCopyIsRemoved) {
  models::Ftp ftp;
  ftp.Name = "ftp-a";
  ASSERT_TRUE(ftp.Create().ok());
  models::NetShare share;
  share.Name = "nas";
  share.Host = "\\\\nas\\backup";
  ASSERT_TRUE(share.Create().ok());
  models::QiNiu qiniu;
  qiniu.Name = "cloud";
  qiniu.SpaceName = "bucket";
  ASSERT_TRUE(qiniu.Create().ok());
  Link(models::DestFtp, ftp.Id);
  Link(models::DestNetShare, share.Id);
  Link(models::DestQiNiu, qiniu.Id);
  // This is 24, so the short copies below hold 23, 3 and 0 bytes.
  const int64_t size = static_cast<int64_t>(fs::file_size(file_));
  auto etag = cloudstore::FileEtag(file_);
  ASSERT_TRUE(etag.ok()) << etag.message();
  // Qiniu's etag of the 24 bytes of the fixture, as the service computes it.
  EXPECT_EQ(*etag, "Fmub4MmKrltpQslRdBtUO06WXcXP");

  struct Case {
    const char* what;
    int64_t ftp_held, share_held, bucket_held;
    std::string bucket_hash;
    std::vector<std::string> removed;
    std::vector<std::string> failed;  // the destinations named in the error, newest link first
  };
  // In the last case the sizes agree and only the bucket's hash differs. The share and FTP fakes
  // give an empty hash, which skips that comparison, so only the Qiniu copy is removed.
  const std::vector<Case> cases = {
      {"all whole", size, size, size, *etag, {}, {}},
      {"short everywhere", size - 1, 3, 0, *etag, {"qiniu", "share", "ftp"}, {"Qiniu bucket cloud", "network share nas", "FTP server ftp-a"}},
      {"bucket with another hash", size, size, size, "Fxxxx", {"qiniu"}, {"Qiniu bucket cloud"}},
  };
  std::vector<std::string> removed;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    held_ = [&](const std::string& kind) -> utils::Result<destinations::StoredFile> {
      if (kind == "ftp") return destinations::StoredFile{c.ftp_held, ""};
      if (kind == "share") return destinations::StoredFile{c.share_held, ""};
      return destinations::StoredFile{c.bucket_held, c.bucket_hash};
    };
    // Checks that the removal aims at the copy just uploaded, and records the order of removals.
    remove_ = [&](const std::string& kind, const std::string& folder, const std::string& name) {
      removed.push_back(kind);
      EXPECT_EQ(folder + "/" + name, "R/" + names_.Backup);
      return utils::Status::Ok();
    };
    Made made;
    const utils::Status st = SendToDestinations(kTask, file_, "R", names_.Backup, seams_, true, &made);
    EXPECT_EQ(removed, c.removed);
    if (c.failed.empty()) {
      const std::string sent = "：R/" + names_.Backup + utils::Sprintf("（回读 %d 字节）", size);
      EXPECT_EQ(made.lines, (std::vector<std::string>{"已上传到Qiniu bucket cloud (bucket)" + sent, "已上传到network share nas (\\\\nas\\backup)" + sent,
                            "已上传到FTP server ftp-a (:0)" + sent}));
      std::vector<std::string> copies;
      for (const SentCopy& copy : made.copies) {
        // Keeps just the kind in front of the colon, so the comparison does not depend on what
        // follows it.
        copies.push_back(copy.place.substr(0, copy.place.find(':')) + " " + copy.path + " " + std::to_string(copy.size));
      }
      const std::string tail = " R/" + names_.Backup + " " + std::to_string(size);
      EXPECT_EQ(copies, (std::vector<std::string>{"qiniu" + tail, "share" + tail, "ftp" + tail}));
      EXPECT_EQ(made.handed_over, file_);
      EXPECT_FALSE(made.archive);
    }
    EXPECT_EQ(st.ok(), c.failed.empty()) << st.message();
    for (const auto& d : c.failed) {
      EXPECT_NE(st.message().find("upload of " + names_.Backup + " to " + d), std::string::npos) << st.message();
    }
    if (!c.failed.empty()) {
      EXPECT_NE(st.message().find(std::string(kVerifyFailedText)), std::string::npos) << st.message();
      EXPECT_NE(st.message().find("the copy there was removed"), std::string::npos) << st.message();
    }
    // The same bad copies, now with verify off: the uploads succeed and nothing is removed. The
    // list is cleared first so that it shows this call alone.
    removed.clear();
    EXPECT_TRUE(SendToDestinations(kTask, file_, "R", names_.Backup, seams_, false).ok());
    EXPECT_TRUE(removed.empty());
  }
  const std::string short_ftp = utils::Sprintf("the destination holds %d bytes of %s, the local file %s has %d",
                                               size - 1, names_.Backup, file_, size);
  // Only FTP is short, so the removal that fails is the only one asked for, and both reasons have
  // to appear in one message.
  held_ = [&](const std::string& kind) -> utils::Result<destinations::StoredFile> {
    if (kind == "ftp") return destinations::StoredFile{size - 1, ""};
    return destinations::StoredFile{size, kind == "qiniu" ? *etag : ""};
  };
  remove_ = [](const std::string& kind, const std::string&, const std::string&) {
    return kind == "ftp" ? utils::Status::Error("550 Permission denied.") : utils::Status::Ok();
  };
  EXPECT_NE(SendToDestinations(kTask, file_, "R", names_.Backup, seams_, true)
                .message()
                .find(short_ftp + "; the copy there could not be removed: 550 Permission denied."),
            std::string::npos);
}

// Packs with the default compressor and then asks 7zz itself: the archive must open with the
// configured password and refuse a wrong or an empty one. The non-ASCII characters check that the
// password reaches the program unchanged.
TEST_F(HandOff, RealSevenZipArchiveOpensWithItsPasswordOnly) {
  ASSERT_TRUE(models::GSetting::UpdateIsCompress("1").ok());
  ASSERT_TRUE(models::GSetting::UpdateCompact(R"({"cpttype":1,"cptlevel":6,"cptmethod":1,"encsuanfa":1,"pasd":"归档-pw"})").ok());
  Seams real = DefaultSeams();
  // Keeps the fake destinations, so only the packing is real.
  real.destination = seams_.destination;
  ASSERT_TRUE(CompressAndHandOff(utils::Context::Background(), kTask, folder_, file_, "R", names_, real, false).ok());
  const std::string archive = folder_ + "/" + names_.SevenZip;
  ASSERT_TRUE(fs::exists(archive));
  const auto run = [](const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); };
  EXPECT_EQ(run("7zz t '-p归档-pw' '" + archive + "'"), 0);
  EXPECT_NE(run("7zz t -pwrong '" + archive + "'"), 0);
  // An empty -p can make 7zz ask for the password; /dev/null as input ends that at once instead of
  // leaving the test waiting.
  EXPECT_NE(run("7zz t -p '" + archive + "' </dev/null"), 0);
}

}  // namespace
}  // namespace dbutil
