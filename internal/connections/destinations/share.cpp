// A network share as a destination, through the mysmb client.
#include "internal/base/utils/format.h"
#include "internal/clients/mysmb/mysmb.h"
#include "internal/connections/destinations/destination.h"
#include "internal/connections/destinations/receiver.h"

namespace destinations {
namespace {

// Holds one lazily made client that Stat, Download, List, Delete and RemoveFolder share; each
// calls Connect first, because client_ is null until then. Test and Upload pass the stored
// credentials to mysmb directly and leave client_ alone.
class SharePlace final : public Destination {
 public:
  explicit SharePlace(const ShareConnection& c) : c_(c), label_(utils::Sprintf("network share %s (%s)", c.name, c.path)) {}
  const std::string& Label() const override { return label_; }
  utils::Status Test() override { return mysmb::TestShare(c_.user, c_.password, c_.path); }
  // An upload has a connection of its own, so that a long transfer holds nothing else up.
  utils::Status Upload(const std::string& local_file, const std::string& folder, const std::string& name) override {
    return mysmb::TransportShare(c_.user, c_.password, c_.path, local_file, folder, name);
  }
  utils::Result<StoredFile> Stat(const std::string& folder, const std::string& name) override {
    MORVIK_RETURN_IF_ERROR(Connect());
    auto size = client_->Size(folder, name);
    if (!size.ok()) return size.status();
    return StoredFile{*size, ""};
  }
  utils::Status Download(const std::string& folder, const std::string& name, const std::string& local_file,
                         const Progress& progress) override {
    MORVIK_RETURN_IF_ERROR(Connect());
    Receiver r(local_file, progress);
    // Opening the partial file before the transfer starts means a local failure returns without
    // asking the share for data.
    MORVIK_RETURN_IF_ERROR(r.Open());
    // The client's Download is an argument, so it has ended before Finish runs. It gets total() to
    // fill in the size and the lambda to hand over the data; a false from Write leaves its reason
    // in the receiver, where Finish picks it up.
    return r.Finish(client_->Download(folder, name, r.total(), [&r](const char* data, size_t n) { return r.Write(data, n); }));
  }
  utils::Result<std::vector<std::string>> List(const std::string& folder, bool* missing) override {
    MORVIK_RETURN_IF_ERROR(Connect());
    return client_->List(folder, missing);
  }
  utils::Status Delete(const std::string& folder, const std::string& name) override {
    MORVIK_RETURN_IF_ERROR(Connect());
    return client_->Delete(folder, name);
  }
  utils::Status RemoveFolder(const std::string& folder) override {
    MORVIK_RETURN_IF_ERROR(Connect());
    return client_->RemoveFolder(folder);
  }

 private:
  // Succeeds at once when a client exists. client_ is assigned only after both the server name and
  // the client were obtained, so a failed attempt leaves it null and the next call tries again.
  utils::Status Connect() {
    if (client_) return utils::Status::Ok();
    auto server = mysmb::ServerName(c_.path);
    if (!server.ok()) return server.status();
    auto client = mysmb::NewSMBClient(*server, c_.user, c_.password, c_.path);
    if (!client.ok()) return client.status();
    client_ = std::move(*client);
    return utils::Status::Ok();
  }

  ShareConnection c_;
  std::string label_;
  std::unique_ptr<mysmb::SMBClient> client_;
};

}  // namespace

std::unique_ptr<Destination> NetworkShare(const ShareConnection& c) { return std::make_unique<SharePlace>(c); }

}  // namespace destinations
