/*
 * Gives the walking and pruning of backups one view of four kinds of storage: a local folder, an
 * FTP server, a network share and a bucket. The factories at the end only build the object; the
 * remote kinds connect or load at their first use, so a bad destination shows up as the error of
 * that call. FTP and share pass each call on to a client they keep, while the bucket answers
 * listings from a tree held in memory, which its deletions keep up to date.
 */
#include "internal/retention/places.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include <unistd.h>

#include "internal/dbutil/naming.h"
#include "internal/modules/cloudstore/qiniu.h"
#include "internal/modules/mftp/mftp.h"
#include "internal/modules/mysmb/mysmb.h"
#include "internal/modules/utils/format.h"

namespace retention {
namespace {

namespace fs = std::filesystem;

class Local final : public Place {
 public:
  explicit Local(const std::string& base)
      : base_(dbutil::CleanPath(base)), label_("local folder " + dbutil::CleanPath(base)) {}
  const std::string& Label() const override { return label_; }

  utils::Result<std::vector<std::string>> List(const std::string& folder, bool* missing) override {
    *missing = false;
    // A folder that is not there is an answer, not an error: it sets *missing and succeeds. Other
    // failures, such as a denied permission, come back as errors, so a caller cannot take an
    // unreadable folder for an absent one.
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(Path(folder), ec);
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
      *missing = true;
      return names;
    }
    // The error_code form of increment reports a failure without throwing. The check after the
    // loop then discards the names read so far, so a partial list is not passed off as a full one.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) names.push_back(it->path().filename().string());
    if (ec) return utils::Status::Error(utils::Sprintf("list %s: %s", Path(folder), ec.message()));
    return names;
  }

  utils::Status Delete(const std::string& folder, const std::string& name) override {
    const std::string path = Path(folder) + "/" + name;
    // unlink removes files, not directories, and a file that is already gone is an error.
    if (::unlink(path.c_str()) != 0) return utils::Status::Error(utils::Sprintf("delete %s: %s", path, std::strerror(errno)));
    return utils::Status::Ok();
  }

  utils::Status RemoveFolder(const std::string& folder) override {
    const std::string path = Path(folder);
    // rmdir refuses a folder that still holds something, which is what keeps the rule that only
    // empty folders go.
    if (::rmdir(path.c_str()) != 0) return utils::Status::Error(utils::Sprintf("remove folder %s: %s", path, std::strerror(errno)));
    return utils::Status::Ok();
  }

 private:
  std::string Path(const std::string& folder) const { return base_ + "/" + folder; }
  std::string base_;
  std::string label_;
};

// A destination reached through a client C that lists, deletes and removes folders as a Place
// does; the subclass opens the client, at the first use.
template <class C>
class Remote : public Place {
 public:
  const std::string& Label() const override { return label_; }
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

 protected:
  explicit Remote(std::string label) : label_(std::move(label)) {}
  virtual utils::Result<std::unique_ptr<C>> Open() = 0;

 private:
  // Runs before each client call. A failed Open leaves client_ null, so the next call tries again;
  // once opened, the client is kept as long as the place.
  utils::Status Connect() {
    if (client_) return utils::Status::Ok();
    auto c = Open();
    if (!c.ok()) return c.status();
    client_ = std::move(*c);
    return utils::Status::Ok();
  }
  std::string label_;
  std::unique_ptr<C> client_;
};

class Ftp final : public Remote<mftp::Browser> {
 public:
  explicit Ftp(const models::Ftp& ftp)
      : Remote(utils::Sprintf("FTP server %s (%s:%d)", ftp.Name, ftp.IpAddress, ftp.Port)), ftp_(ftp) {}

 private:
  utils::Result<std::unique_ptr<mftp::Browser>> Open() override { return mftp::OpenBrowser(ftp_); }
  // A copy, because Open needs the settings long after the constructor has returned.
  models::Ftp ftp_;
};

class Share final : public Remote<mysmb::SMBClient> {
 public:
  explicit Share(const models::NetShare& share)
      : Remote(utils::Sprintf("network share %s (%s)", share.Name, share.Host)), share_(share) {}

 private:
  utils::Result<std::unique_ptr<mysmb::SMBClient>> Open() override {
    // The server name is derived from the stored host at connect time, so a host that cannot be
    // parsed fails the first use, not the construction.
    auto server = mysmb::ServerName(share_.Host);
    if (!server.ok()) return server.status();
    return mysmb::NewSMBClient(*server, share_.User, share_.Pass, share_.Host);
  }
  models::NetShare share_;
};

// Shows the flat keys of a bucket as folders. The keys are listed once, so objects added or
// removed by others afterwards are not seen by this instance.
class Bucket final : public Place {
 public:
  explicit Bucket(const models::QiNiu& q)
      : q_(q), label_(utils::Sprintf("Qiniu bucket %s (%s)", q.Name, q.SpaceName)) {}
  const std::string& Label() const override { return label_; }

  utils::Result<std::vector<std::string>> List(const std::string& folder, bool* missing) override {
    MORVIK_RETURN_IF_ERROR(Load());
    const auto it = tree_.find(folder);
    *missing = it == tree_.end();
    if (*missing) return std::vector<std::string>{};
    return std::vector<std::string>(it->second.begin(), it->second.end());
  }

  utils::Status Delete(const std::string& folder, const std::string& name) override {
    // front() relies on DeleteAll giving one status for the one name, which also holds when
    // loading fails.
    return DeleteAll(folder, {name}).front();
  }

  std::vector<utils::Status> DeleteAll(const std::string& folder, const std::vector<std::string>& names) override {
    // Without the listing nothing is deleted, and each name gets the same error.
    if (auto st = Load(); !st.ok()) return std::vector<utils::Status>(names.size(), st);
    std::vector<std::string> keys;
    // The keys keep the order of names, since the loop below pairs status i with name i.
    for (const auto& n : names) keys.push_back(folder + "/" + n);
    std::vector<utils::Status> out = cloudstore::DeleteObjects(q_.AccessKey, q_.SecretKey, q_.SpaceName, keys);
    // Only confirmed deletions leave the tree; a key that failed is still listed.
    for (size_t i = 0; i < out.size(); ++i)
      if (out[i].ok()) Forget(folder, names[i]);
    return out;
  }

  // Levels exist only while keys lie below them: nothing to remove.
  utils::Status RemoveFolder(const std::string&) override { return utils::Status::Ok(); }

 private:
  utils::Status Load() {
    if (loaded_) return utils::Status::Ok();
    auto objects = cloudstore::ListObjects(q_.AccessKey, q_.SecretKey, q_.SpaceName, std::string(dbutil::kBackupRoot) + "/");
    if (!objects.ok()) return objects.status();
    for (const auto& o : *objects) {
      std::string key = o.key;
      // Walks up from the key and enters each level in its parent: "r/shop/a.sql" puts "a.sql"
      // under "r/shop", then "shop" under "r", and stops at "r", which has no slash. Keys sharing
      // a level add its name once, as the names are a set.
      for (size_t slash = key.rfind('/'); slash != std::string::npos && slash > 0; slash = key.rfind('/')) {
        tree_[key.substr(0, slash)].insert(key.substr(slash + 1));
        key = key.substr(0, slash);
      }
    }
    // Set only after a successful listing, so a failed one is retried at the next use.
    loaded_ = true;
    return utils::Status::Ok();
  }

  // A deleted key leaves the tree, and so do the levels it leaves empty.
  void Forget(std::string folder, std::string name) {
    // Deleting the only file "a.sql" of "r/shop" empties that level, so it is dropped and the next
    // round erases "shop" from "r". The climb ends at the first level that still has names, or at
    // the top.
    for (;;) {
      auto it = tree_.find(folder);
      if (it == tree_.end()) return;
      it->second.erase(name);
      if (!it->second.empty()) return;
      tree_.erase(it);
      const size_t slash = folder.rfind('/');
      if (slash == std::string::npos) return;
      name = folder.substr(slash + 1);
      folder = folder.substr(0, slash);
    }
  }

  models::QiNiu q_;
  std::string label_;
  bool loaded_ = false;
  // No set here is ever left empty, so a folder that is found has at least one name.
  std::map<std::string, std::set<std::string>> tree_;  // folder -> the names right below it
};

}  // namespace

// One by one, going on after a failure, so status i belongs to name i.
std::vector<utils::Status> Place::DeleteAll(const std::string& folder, const std::vector<std::string>& names) {
  std::vector<utils::Status> out;
  for (const auto& n : names) out.push_back(Delete(folder, n));
  return out;
}

std::unique_ptr<Place> LocalPlace(const std::string& store_path) { return std::make_unique<Local>(store_path); }
std::unique_ptr<Place> FtpPlace(const models::Ftp& ftp) { return std::make_unique<Ftp>(ftp); }
std::unique_ptr<Place> SharePlace(const models::NetShare& share) { return std::make_unique<Share>(share); }
std::unique_ptr<Place> BucketPlace(const models::QiNiu& bucket) { return std::make_unique<Bucket>(bucket); }

}  // namespace retention
