/*
 * Handles FTP destinations from form to store and from form or store to a live connection test.
 * Saves and typed tests share one conversion of the form, while tests by id read the stored
 * record, password included.
 */
#include "internal/operations/routers/myftp/myftp.h"

#include "internal/base/utils/utils.h"
#include "internal/connections/destinations/stored.h"
#include "internal/operations/routers/routes/routes.h"

namespace routers::myftp {
namespace {

constexpr const char* kSubject = "Ftp";

// Leaves Name empty: UIStore adds the trimmed name afterwards, and a test of typed values goes
// without one.
models::Ftp FromForm(const Form& form) {
  models::Ftp f;
  f.Id = form.Id;
  f.IpAddress = form.IpAddress;
  f.Port = form.Port;
  f.Path = form.Path;
  f.ConnectType = form.ConnectType;
  f.FtpUser = form.FtpUser;
  f.FtpPass = form.FtpPass;
  f.Anonymous = form.Anonymous;
  f.Timeout = form.Timeout;
  f.TransferMode = form.TransferMode;
  return f;
}

}  // namespace

std::vector<models::Ftp> UIAll() {
  auto all = routes::ListAll<models::Ftp>(kSubject);
  // Clears the copies in the list only; nothing is written back to the store.
  for (auto& f : all) f.FtpPass.clear();
  return all;
}

utils::Result<models::Ftp> UIInfo(int64_t id) { return routes::Lookup<models::Ftp>(id, kSubject); }

utils::Result<int64_t> UIStore(const Form& form) {
  models::Ftp f = FromForm(form);
  f.Name = std::string(utils::TrimSpace(form.Name));
  return routes::StoreNamed(std::move(f), kSubject);
}

utils::Status UIRemove(int64_t id) {
  return routes::RemoveUnused<models::Ftp>(
      id, kSubject, [](int64_t entry) { return routes::TasksSendingTo(models::DestFtp, entry); });
}

utils::Status UITest(const Form& form) {
  // Only 0 means typed values; a negative Id goes to the lookup like a positive one.
  if (form.Id == 0) return destinations::FtpServer(destinations::ConnectionOf(FromForm(form)))->Test();
  auto stored = routes::Lookup<models::Ftp>(form.Id, kSubject, routes::kFtpInfoError);
  if (!stored.ok()) return stored.status();
  return destinations::FtpServer(destinations::ConnectionOf(*stored))->Test();
}

}  // namespace routers::myftp
