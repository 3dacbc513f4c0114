#include "internal/clients/zip7/zip7.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "internal/base/logger/logger.h"
#include "internal/base/proc/proc.h"

namespace zip7 {
namespace {

// The library is C: it gets copies on the C heap, owned here and released on every path.
struct CString {
  void operator()(char* p) const {
    // The password copy may hold a secret; it is wiped before it goes back to the allocator.
    if (p != nullptr) explicit_bzero(p, std::strlen(p));
    std::free(p);
  }
};
using CStringPtr = std::unique_ptr<char, CString>;

CStringPtr Copy(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p == nullptr) throw std::bad_alloc();
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return CStringPtr(p);
}

uint16_t Narrow(int v) { return static_cast<uint16_t>(v); }

// The record of one call; the strings stay owned by the caller's copies.
ZipInfo Record(char* pwd, char* pak, char** files, size_t count, int format, int level, int method, int encryption,
               int dir_flag) {
  ZipInfo info{};
  info.pwd = pwd;
  info.pakname = pak;
  info.data = files;
  info.len = Narrow(static_cast<int>(count));
  info.bitFormat = Narrow(format);
  info.level = Narrow(level);
  info.method = Narrow(method);
  info.sanFa = Narrow(encryption);
  info.DiR = Narrow(dir_flag);
  return info;
}

// Runs one library call as work the engine's stop waits for; the library's reason, empty when the
// archive was written, becomes the status.
// `listed` (when not empty) is printed after the call, as the files that went in.
template <class Call>
utils::Status RunCall(const std::string& archive, const std::string& listed, const char* (*last_error)(), Call call) {
  // The library's 7zz is a child of this process: the engine's stop ends it and waits for this call.
  if (proc::Stopping()) return utils::Status::Error(utils::Sprintf("archive %s not written: the engine is stopping", archive));
  std::string reason;
  {
    proc::Work work;
    call();
    reason = last_error();
  }
  if (!listed.empty()) logger::Print("[" + listed + "]");
  if (reason.empty()) return utils::Status::Ok();
  logger::Errorf("compressing into %s failed: %s", archive, reason);
  return utils::Status::Error(reason);
}

long ReadStream(void* ctx, char* buf, size_t size) { return (*static_cast<const StreamRead*>(ctx))(buf, size); }

}  // namespace

utils::Status CompressFileWith(const Library& library, const std::string& password, const std::string& archive,
                               const std::vector<std::string>& files, int format, int level, int method,
                               int encryption, int dir_flag) {
  if (files.empty()) return utils::Status::Error(kNoFilesText);
  if (files.size() > std::numeric_limits<uint16_t>::max()) {
    return utils::Status::Error(utils::Sprintf("archive %s: %d files are more than one library call can carry",
                                               archive, files.size()));
  }

  std::vector<CStringPtr> paths;
  paths.reserve(files.size());
  for (const auto& f : files) paths.push_back(Copy(f));
  std::unique_ptr<char*, decltype(&std::free)> array(
      static_cast<char**>(std::calloc(files.size(), sizeof(char*))), &std::free);
  if (!array) throw std::bad_alloc();
  for (size_t i = 0; i < paths.size(); ++i) array.get()[i] = paths[i].get();
  CStringPtr pwd = Copy(password);
  CStringPtr pak = Copy(archive);

  ZipInfo info = Record(pwd.get(), pak.get(), array.get(), files.size(), format, level, method, encryption, dir_flag);
  logger::Infof("compressing %d file(s) into %s", files.size(), archive);
  std::string listed;
  for (size_t i = 0; i < files.size(); ++i) listed += (i ? " " : "") + files[i];
  return RunCall(archive, listed, library.last_error, [&] { library.compress(&info); });
}

utils::Status CompressFile(const std::string& password, const std::string& archive,
                           const std::vector<std::string>& files, int format, int level, int method,
                           int encryption, int dir_flag) {
  return CompressFileWith({&::CompressFile, &::CompressFileLastError}, password, archive, files, format, level, method, encryption, dir_flag);
}

utils::Status CompressStream(const std::string& password, const std::string& archive, const std::string& entry,
                             const StreamRead& read, int format, int level, int method, int encryption) {
  CStringPtr pwd = Copy(password);
  CStringPtr pak = Copy(archive);
  ZipInfo info = Record(pwd.get(), pak.get(), nullptr, 0, format, level, method, encryption, 0);
  logger::Infof("compressing %s into %s while it is written", entry, archive);
  return RunCall(archive, "", &::CompressFileLastError,
                 [&] { ::CompressStream(&info, entry.c_str(), &ReadStream, const_cast<StreamRead*>(&read)); });
}

utils::Status TestArchive(const std::string& password, const std::string& archive) {
  if (proc::Stopping()) return utils::Status::Error(utils::Sprintf("archive %s not tested: the engine is stopping", archive));
  logger::Infof("testing archive %s", archive);
  CStringPtr pwd = Copy(password);
  const char* failed = nullptr;
  {
    proc::Work work;
    failed = ::TestArchive(archive.c_str(), pwd.get());
  }
  if (failed == nullptr) return utils::Status::Ok();
  const std::string reason = utils::Sprintf("archive %s failed its test: %s", archive, failed);
  logger::Errorf("%s", reason);
  return utils::Status::Error(reason);
}

}  // namespace zip7
