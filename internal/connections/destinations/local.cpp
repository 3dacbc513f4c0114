// The local backup folder as a destination.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "internal/base/utils/format.h"
#include "internal/base/utils/utils.h"
#include "internal/connections/destinations/destination.h"
#include "internal/connections/destinations/receiver.h"

namespace destinations {
namespace {

namespace fs = std::filesystem;

// Sorts system errors into the kinds the interface promises. ENOTDIR counts as not found, since a
// path that runs through a plain file cannot exist. Missing permission counts as kAuth, the same
// as a refused login elsewhere.
utils::Status Errno(const std::string& what, int err) {
  const std::string message = what + ": " + std::strerror(err);
  if (err == ENOENT || err == ENOTDIR) return utils::Status::NotFound(message);
  if (err == EACCES || err == EPERM) return utils::Status::Auth(message);
  return utils::Status::Io(message);
}

// Copies `from` to `to` under a side name of its own and renames it into place.
utils::Status CopyInto(const std::string& from, const std::string& to) {
  // The side file lies beside the target and so on the same file system, which rename needs. The
  // random ending keeps two copies to one target from writing into the same side file.
  const std::string side = to + ".part-" + utils::RandString(8);
  std::error_code ec;
  fs::copy_file(from, side, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    fs::remove(side, ec);
    return Errno("copy " + from + " to " + side, ec ? ec.value() : EIO);
  }
  // POSIX rename replaces an existing target in one step, so a reader finds either the old file or
  // the complete new one.
  if (::rename(side.c_str(), to.c_str()) != 0) {
    // Saved first, because the unlink that follows may change errno.
    const int err = errno;
    ::unlink(side.c_str());
    return Errno("rename " + side + " to " + to, err);
  }
  return utils::Status::Ok();
}

// Holds nothing but the base path and the label: there is no connection to keep, and each call
// works on the file system directly.
class LocalPlace final : public Destination {
 public:
  explicit LocalPlace(const LocalConnection& c) : base_(c.base), label_("local folder " + c.base) {}
  const std::string& Label() const override { return label_; }

  // The folder must exist and take a file.
  utils::Status Test() override {
    const std::string probe = base_ + "/morvik-test." + utils::RandString(8) + ".txt";
    // O_EXCL makes the call fail if the name already exists, so the probe never opens or truncates
    // someone else's file. A missing base comes back as kNotFound and one without write permission
    // as kAuth.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return Errno("create test file " + probe, errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return utils::Status::Ok();
  }

  utils::Status Upload(const std::string& local_file, const std::string& folder, const std::string& name) override {
    std::error_code ec;
    // Folders that already exist are no error here, so repeated uploads to one folder pass.
    fs::create_directories(Path(folder), ec);
    if (ec) return Errno("create folder " + Path(folder), ec.value());
    return CopyInto(local_file, Path(folder) + "/" + name);
  }

  utils::Result<StoredFile> Stat(const std::string& folder, const std::string& name) override {
    const std::string path = Path(folder) + "/" + name;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return Errno("size of " + path, errno);
    return StoredFile{static_cast<int64_t>(st.st_size), ""};
  }

  utils::Status Download(const std::string& folder, const std::string& name, const std::string& local_file,
                         const Progress& progress) override {
    const std::string path = Path(folder) + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Errno("read " + path, errno);
    // Closes the descriptor on every return below, early ones included. The number is put on the
    // heap only because unique_ptr manages a pointer.
    std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* p) {
      ::close(*p);
      delete p;
    });
    struct stat st;
    // Asks the open descriptor and not the path, so the size belongs to the file being read even
    // if an upload renames another over it meanwhile.
    if (::fstat(fd, &st) != 0) return Errno("size of " + path, errno);
    Receiver r(local_file, progress);
    // The total is filled in right after opening and before the first Write, so that it is known
    // when progress is reported.
    MORVIK_RETURN_IF_ERROR(r.Open());
    *r.total() = static_cast<int64_t>(st.st_size);
    // Reads up to 1 MiB at a time. A file of 3145745 bytes takes three full reads, one of 17 bytes
    // and a last one that returns 0.
    std::vector<char> buf(1 << 20);
    for (;;) {
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      // A signal can interrupt a read before it delivers anything; that is no failure, so the read
      // is repeated.
      if (n < 0 && errno == EINTR) continue;
      // The error goes through Finish instead of being returned directly, because the receiver has
      // been opened by now.
      if (n < 0) return r.Finish(Errno("read " + path, errno));
      // A false from Write ends the loop just as the end of the file does. Finish gets Ok in both
      // cases, so reporting a failed write is up to the receiver.
      if (n == 0 || !r.Write(buf.data(), static_cast<size_t>(n))) break;
    }
    return r.Finish(utils::Status::Ok());
  }

  utils::Result<std::vector<std::string>> List(const std::string& folder, bool* missing) override {
    *missing = false;
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(Path(folder), ec);
    // An absent folder is a normal answer, given as success with the flag set and an empty list.
    // Other errors, such as missing permission, skip the loop and are returned below it.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
      *missing = true;
      return names;
    }
    // Advancing with increment(ec) records an error where ++ would throw. An error midway discards
    // the names gathered so far, so a partial list is never returned as complete.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) names.push_back(it->path().filename().string());
    if (ec) return utils::Status::Error(utils::Sprintf("list %s: %s", Path(folder), ec.message()));
    return names;
  }

  utils::Status Delete(const std::string& folder, const std::string& name) override {
    const std::string path = Path(folder) + "/" + name;
    if (::unlink(path.c_str()) != 0) {
      // Copied before the message is built, as the calls involved may change errno.
      const int err = errno;
      return utils::Status::Error(err == ENOENT ? utils::ErrorKind::kNotFound : utils::ErrorKind::kIo,
                                  utils::Sprintf("delete %s: %s", path, std::strerror(err)));
    }
    return utils::Status::Ok();
  }

  utils::Status RemoveFolder(const std::string& folder) override {
    const std::string path = Path(folder);
    // The system call itself refuses a folder that still has entries, so no check is needed
    // beforehand; that case is reported as kIo.
    if (::rmdir(path.c_str()) != 0) {
      const int err = errno;
      return utils::Status::Error(err == ENOENT ? utils::ErrorKind::kNotFound : utils::ErrorKind::kIo,
                                  utils::Sprintf("remove folder %s: %s", path, std::strerror(err)));
    }
    return utils::Status::Ok();
  }

 private:
  // An empty folder means the base itself, without a trailing slash.
  std::string Path(const std::string& folder) const { return folder.empty() ? base_ : base_ + "/" + folder; }
  std::string base_;
  std::string label_;
};

}  // namespace

std::unique_ptr<Destination> LocalFolder(const LocalConnection& c) { return std::make_unique<LocalPlace>(c); }

}  // namespace destinations
