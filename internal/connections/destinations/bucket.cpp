// An object-storage bucket as a destination, through the cloudstore client.
#include <map>
#include <set>

#include "internal/base/utils/format.h"
#include "internal/clients/cloudstore/qiniu.h"
#include "internal/connections/destinations/destination.h"
#include "internal/connections/destinations/receiver.h"

namespace destinations {
namespace {

// A name at the top gets no leading slash: ("", "x.sql") gives "x.sql", while ("a/b", "x.sql")
// gives "a/b/x.sql".
std::string Key(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// Uploads, downloads, stats and deletes go straight to the cloudstore client, while List answers
// from a tree held in memory. Once a level is loaded, only this object's own deletes change it, so
// a new object is needed to see keys added since.
class BucketPlace final : public Destination {
 public:
  explicit BucketPlace(const BucketConnection& c) : c_(c), label_(utils::Sprintf("Qiniu bucket %s (%s)", c.name, c.bucket)) {}
  const std::string& Label() const override { return label_; }
  utils::Status Test() override { return cloudstore::TestBucket(c_.access_key, c_.secret_key, c_.bucket); }
  utils::Status Upload(const std::string& local_file, const std::string& folder, const std::string& name) override {
    return cloudstore::QiNiuUpload(c_.access_key, c_.secret_key, c_.bucket, local_file, Key(folder, name));
  }
  utils::Result<StoredFile> Stat(const std::string& folder, const std::string& name) override {
    auto o = cloudstore::StatObject(c_.access_key, c_.secret_key, c_.bucket, Key(folder, name));
    if (!o.ok()) return o.status();
    return StoredFile{o->size, o->hash};
  }

  utils::Status Download(const std::string& folder, const std::string& name, const std::string& local_file,
                         const Progress& progress) override {
    // The receiver is opened before the request, so a local file that cannot be opened ends the
    // download before anything is fetched.
    Receiver r(local_file, progress);
    MORVIK_RETURN_IF_ERROR(r.Open());
    return r.Finish(cloudstore::FetchObject(c_.access_key, c_.secret_key, c_.bucket, Key(folder, name), r.total(),
                                            [&r](const char* data, size_t n) { return r.Write(data, n); }));
  }

  utils::Result<std::vector<std::string>> List(const std::string& folder, bool* missing) override {
    // Only the first level is loaded: "a/b/c" loads "a". An empty folder gives an empty level,
    // which loads the whole bucket.
    MORVIK_RETURN_IF_ERROR(Load(folder.substr(0, folder.find('/'))));
    // A folder is known only through the keys below it, so one without keys counts as missing and
    // not as empty.
    const auto it = tree_.find(folder);
    *missing = it == tree_.end();
    if (*missing) return std::vector<std::string>{};
    return std::vector<std::string>(it->second.begin(), it->second.end());
  }

  utils::Status Delete(const std::string& folder, const std::string& name) override {
    // Taking the front relies on DeleteObjects returning one status for the one key.
    return DeleteMany(folder, {name}).front();
  }

  std::vector<utils::Status> DeleteMany(const std::string& folder, const std::vector<std::string>& names) override {
    std::vector<std::string> keys;
    for (const auto& n : names) keys.push_back(Key(folder, n));
    std::vector<utils::Status> out = cloudstore::DeleteObjects(c_.access_key, c_.secret_key, c_.bucket, keys);
    // Statuses are matched to names by position. Only keys that were really deleted leave the
    // tree, so a failed one is still listed.
    for (size_t i = 0; i < out.size(); ++i)
      if (out[i].ok()) Forget(folder, names[i]);
    return out;
  }

  // Levels exist only while keys lie below them: nothing to remove.
  utils::Status RemoveFolder(const std::string&) override { return utils::Status::Ok(); }

 private:
  // Every key below the top level `top` (all keys for ""), read into the tree once.
  utils::Status Load(const std::string& top) {
    // An entry "" means the whole bucket has been read and covers every level.
    if (loaded_.count("") || loaded_.count(top)) return utils::Status::Ok();
    // The trailing slash keeps the prefix "a/" from also matching keys such as "ab/x".
    auto objects = cloudstore::ListObjects(c_.access_key, c_.secret_key, c_.bucket, top.empty() ? "" : top + "/");
    if (!objects.ok()) return objects.status();
    for (const auto& o : *objects) {
      std::string key = o.key;
      // Registers a key at each of its levels, from the end: "a/b/x.sql" puts "x.sql" under "a/b",
      // then "b" under "a", and the line after the loop puts "a" under "". Stopping at slash 0
      // leaves a leading slash as part of the top name. The sets absorb levels that many keys
      // share.
      for (size_t slash = key.rfind('/'); slash != std::string::npos && slash > 0; slash = key.rfind('/')) {
        tree_[key.substr(0, slash)].insert(key.substr(slash + 1));
        key = key.substr(0, slash);
      }
      tree_[""].insert(key);
    }
    // Marked only after a successful listing, so a failed one is tried again at the next call.
    loaded_.insert(top);
    return utils::Status::Ok();
  }

  // A deleted key leaves the tree, and so do the levels it leaves empty.
  void Forget(std::string folder, std::string name) {
    // Climbs for as long as levels become empty: losing the only key "a/b/x.sql" removes "a/b",
    // then "a", then the name "a" from the root. The root entry itself stays. A folder that was
    // never loaded ends the loop at once.
    for (;;) {
      auto it = tree_.find(folder);
      if (it == tree_.end()) return;
      it->second.erase(name);
      if (!it->second.empty() || folder.empty()) return;
      tree_.erase(it);
      const size_t slash = folder.rfind('/');
      // The name must be taken before the next line shortens folder, since both come from the old
      // value.
      name = slash == std::string::npos ? folder : folder.substr(slash + 1);
      folder = slash == std::string::npos ? "" : folder.substr(0, slash);
    }
  }

  BucketConnection c_;
  std::string label_;
  std::set<std::string> loaded_;  // top levels read into the tree; "" for all of them
  std::map<std::string, std::set<std::string>> tree_;  // folder -> the names right below it
};

}  // namespace

std::unique_ptr<Destination> Bucket(const BucketConnection& c) { return std::make_unique<BucketPlace>(c); }

}  // namespace destinations
