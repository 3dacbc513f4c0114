#include "internal/engine/restore/fetch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/engine/catalogue/hash.h"
#include "internal/store/destinations.h"
#include "tests/backup_store.h"
#include "tests/ftp_server.h"
#include "tests/ftp_support.h"

namespace restore {
namespace {

namespace fs = std::filesystem;

// A backup with a local copy and a copy on a real FTP server, both recorded with the file's size
// and hash; each case damages what it needs.
class FetchCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ftp_.Start(testsupport::FtpMode::kPlain), "");
    auto store = testsupport::BackupStore::Create();
    ASSERT_TRUE(store.ok()) << store.message();
    store_ = std::move(*store);
    models::Ftp ftp;
    ftp.Name = "offsite";
    ftp.IpAddress = "127.0.0.1";
    ftp.Port = ftp_.port();
    ftp.Path = "/";
    ftp.ConnectType = models::FtpPlain;
    ftp.FtpUser = testsupport::FtpServer::kUser;
    ftp.FtpPass = testsupport::FtpServer::kPassword;
    ASSERT_TRUE(ftp.Create().ok());
    ftp_place_ = models::DestinationPlace(models::DestFtp, ftp.Id);
    content_ = testsupport::SampleBytes(300000, 7);
    local_ = store_->dir() + "/shop_full_1.7z";
    testsupport::WriteFile(local_, content_);
    ftp_.PutFile("bak/shop_full_1.7z", content_);
    work_ = store_->dir() + "/work";
    fs::create_directories(work_);
    backup_.Id = 1;
    backup_.File = "shop_full_1.7z";
    backup_.Size = static_cast<int64_t>(content_.size());
    backup_.Sha256 = *catalogue::FileSha256(local_);
    backup_.Copies = {{0, 1, models::kLocalPlace, local_, backup_.Size}, {0, 1, ftp_place_, "bak/shop_full_1.7z", backup_.Size}};
  }

  utils::Result<Fetched> Fetch(const std::string& from, std::vector<std::string>* said) {
    return FetchCheckedCopy(backup_, from, work_, {}, [&](const std::string& line) { said->push_back(line); });
  }

  testsupport::FtpServer ftp_;
  std::unique_ptr<testsupport::BackupStore> store_;
  std::string ftp_place_, content_, local_, work_;
  models::Backup backup_;
};

TEST_F(FetchCopy, TheFirstWholeCopyIsUsedAndDamagedOnesAreNamedAndPassedOver) {
  std::vector<std::string> said;
  // The local copy is whole: used where it lies, nothing downloaded.
  auto used = Fetch("", &said);
  ASSERT_TRUE(used.ok()) << used.message();
  EXPECT_EQ(used->path, local_);
  EXPECT_FALSE(used->downloaded);
  EXPECT_TRUE(said.empty());

  // Altered locally (same size): the FTP copy is downloaded into the working folder and checked.
  std::string altered = content_;
  altered[1000] ^= 1;
  testsupport::WriteFile(local_, altered);
  used = Fetch("", &said);
  ASSERT_TRUE(used.ok()) << used.message();
  EXPECT_EQ(used->place, ftp_place_);
  EXPECT_TRUE(used->downloaded);
  EXPECT_EQ(used->path, work_ + "/shop_full_1.7z");
  EXPECT_EQ(testsupport::ReadFile(used->path), content_);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("copy local has SHA-256"), std::string::npos) << said[0];
  fs::remove(used->path);

  // Cut on the server too: nothing passes, and nothing is left in the working folder.
  ftp_.PutFile("bak/shop_full_1.7z", content_.substr(0, 1000));
  said.clear();
  used = Fetch("", &said);
  ASSERT_FALSE(used.ok());
  EXPECT_EQ(used.kind(), utils::ErrorKind::kInvalid);
  EXPECT_NE(used.message().find("copy " + ftp_place_ + " holds 1000 bytes"), std::string::npos) << used.message();
  EXPECT_EQ(said.size(), 2u);
  EXPECT_TRUE(fs::is_empty(work_));

  // A copy asked for by its place is the only one tried.
  said.clear();
  used = Fetch(models::kLocalPlace, &said);
  ASSERT_FALSE(used.ok());
  EXPECT_EQ(said.size(), 1u);
  used = Fetch("share:9", &said);
  ASSERT_FALSE(used.ok());
  EXPECT_EQ(used.kind(), utils::ErrorKind::kNotFound);
}

}  // namespace
}  // namespace restore
