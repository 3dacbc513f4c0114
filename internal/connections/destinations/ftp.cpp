// An FTP server as a destination, through the mftp client.
#include "internal/base/utils/format.h"
#include "internal/clients/mftp/mftp.h"
#include "internal/connections/destinations/destination.h"
#include "internal/connections/destinations/receiver.h"

namespace destinations {
namespace {

// Test, Upload, Stat and Download each hand the server record to an mftp call of their own. List,
// Delete and RemoveFolder share one browser session, so deleting many files through the inherited
// DeleteMany needs only one login.
class FtpPlace final : public Destination {
 public:
  explicit FtpPlace(const FtpConnection& c)
      : ftp_(c.server), label_(utils::Sprintf("FTP server %s (%s:%d)", c.name, c.server.host, c.server.port)) {}
  const std::string& Label() const override { return label_; }
  utils::Status Test() override { return mftp::TestFtpConnect(ftp_); }
  utils::Status Upload(const std::string& local_file, const std::string& folder, const std::string& name) override {
    return mftp::UploadFile(local_file, folder, name, ftp_);
  }
  utils::Result<StoredFile> Stat(const std::string& folder, const std::string& name) override {
    auto size = mftp::RemoteSize(folder, name, ftp_);
    if (!size.ok()) return size.status();
    // There is no hash to report here, only a size.
    return StoredFile{*size, ""};
  }
  utils::Status Download(const std::string& folder, const std::string& name, const std::string& local_file,
                         const Progress& progress) override {
    Receiver r(local_file, progress);
    // The receiver is opened first, so a local failure ends the download before the server is
    // asked for the file.
    MORVIK_RETURN_IF_ERROR(r.Open());
    // The transfer's status goes through Finish on success and failure alike, which leaves the
    // receiver to settle the local file.
    return r.Finish(mftp::FetchRemote(folder, name, ftp_, r.total(),
                                      [&r](const char* data, size_t n) { return r.Write(data, n); }));
  }
  utils::Result<std::vector<std::string>> List(const std::string& folder, bool* missing) override {
    MORVIK_RETURN_IF_ERROR(Connect());
    return browser_->List(folder, missing);
  }
  utils::Status Delete(const std::string& folder, const std::string& name) override {
    MORVIK_RETURN_IF_ERROR(Connect());
    return browser_->Delete(folder, name);
  }
  utils::Status RemoveFolder(const std::string& folder) override {
    MORVIK_RETURN_IF_ERROR(Connect());
    return browser_->RemoveFolder(folder);
  }

 private:
  // Opens the browser at the first use and keeps it for the life of this object. After a failure
  // browser_ stays null, so the next call tries again.
  utils::Status Connect() {
    if (browser_) return utils::Status::Ok();
    auto b = mftp::OpenBrowser(ftp_);
    if (!b.ok()) return b.status();
    browser_ = std::move(*b);
    return utils::Status::Ok();
  }

  mftp::Server ftp_;
  std::string label_;
  std::unique_ptr<mftp::Browser> browser_;
};

}  // namespace

std::unique_ptr<Destination> FtpServer(const FtpConnection& c) { return std::make_unique<FtpPlace>(c); }

}  // namespace destinations
