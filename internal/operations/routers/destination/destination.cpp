/*
 * Serves three kinds of destination with one set of templates. Overloads turn a form into its
 * record and a record into a connectable place, while KindOf supplies the messages and link type,
 * so the template bodies hold no branches on the kind. Lists pass through ClearSecrets before they
 * leave; single reads do not. A test connects either with the typed values or with the stored
 * record, depending on the form's Id.
 */
#include "internal/operations/routers/destination/destination.h"

#include "internal/base/utils/utils.h"
#include "internal/connections/destinations/stored.h"
#include "internal/operations/routers/routes/routes.h"

namespace routers::destination {
namespace {

// What tells the kinds apart here: the subject of their messages and log lines, the link kind
// that names them, and the message when a stored one cannot be read for a test.
struct Kind {
  const char* subject;
  models::DestinationType type;
  const char* unreadable;
};

// Declared without a general body, so using it with a record type that has no specialization fails
// at build time instead of picking a wrong subject.
template <class Record>
const Kind& KindOf();
template <>
const Kind& KindOf<models::Ftp>() {
  // Static, so the reference handed out stays valid after the call; Remove's lambda relies on
  // that.
  static const Kind kind{"Ftp", models::DestFtp, routes::kFtpInfoError};
  return kind;
}
template <>
const Kind& KindOf<models::NetShare>() {
  static const Kind kind{"网络共享", models::DestNetShare, routes::kNetShareInfoError};
  return kind;
}
template <>
const Kind& KindOf<models::QiNiu>() {
  static const Kind kind{"七牛云", models::DestQiNiu, routes::kQiNiuInfoError};
  return kind;
}

// The record a form stands for, without its name (a typed test names nothing; a save trims it).
models::Ftp RecordOf(const FtpForm& f) {
  // Filled by position, so the values must follow the member order of models::Ftp. Two strings
  // swapped here would still compile, and a member added in the middle of the record needs its
  // place in this list.
  return {f.Id,      "",          f.IpAddress, f.Port,    f.Path,         f.ConnectType, f.FtpUser,
          f.FtpPass, f.Anonymous, "",          f.Timeout, f.TransferMode, {},            false};
}
models::NetShare RecordOf(const ShareForm& f) { return {f.Id, "", f.Host, f.User, f.Pass, "", {}, false}; }
models::QiNiu RecordOf(const BucketForm& f) { return {f.Id, "", f.SpaceName, f.AccessKey, f.SecretKey, "", {}, false}; }

void ClearSecrets(models::Ftp& f) { f.FtpPass.clear(); }
void ClearSecrets(models::NetShare& s) { s.Pass.clear(); }
// Both keys count as secrets, so a listed bucket keeps its SpaceName but neither key.
void ClearSecrets(models::QiNiu& q) {
  q.AccessKey.clear();
  q.SecretKey.clear();
}

std::unique_ptr<::destinations::Destination> PlaceOf(const models::Ftp& f) {
  return ::destinations::FtpServer(::destinations::ConnectionOf(f));
}
std::unique_ptr<::destinations::Destination> PlaceOf(const models::NetShare& s) {
  return ::destinations::NetworkShare(::destinations::ConnectionOf(s));
}
std::unique_ptr<::destinations::Destination> PlaceOf(const models::QiNiu& q) {
  return ::destinations::Bucket(::destinations::ConnectionOf(q));
}

// What typed values need before a test is tried: a bucket its space and both keys.
template <class Form>
utils::Status Complete(const Form&) {
  // Taken by the FTP and share forms, which have no required values here; for a BucketForm the
  // plain overload below is preferred over the template.
  return utils::Status::Ok();
}
utils::Status Complete(const BucketForm& f) {
  if (f.SpaceName.empty() || f.AccessKey.empty() || f.SecretKey.empty()) return utils::Status::Error(routes::kQiNiuEmpty);
  return utils::Status::Ok();
}

}  // namespace

template <class Record>
std::vector<Record> All() {
  auto all = routes::ListAll<Record>(KindOf<Record>().subject);
  for (auto& r : all) ClearSecrets(r);
  return all;
}

template <class Record>
utils::Result<Record> Info(int64_t id) {
  return routes::Lookup<Record>(id, KindOf<Record>().subject);
}

template <class Record>
utils::Status Remove(int64_t id) {
  const Kind& kind = KindOf<Record>();
  // The link type goes along with the id because the lookup needs both: a link names its
  // destination by kind and id.
  return routes::RemoveUnused<Record>(id, kind.subject,
                                      [&kind](int64_t entry) { return routes::TasksSendingTo(kind.type, entry); });
}

template <class Form>
utils::Result<int64_t> Store(const Form& form) {
  // The form's type alone selects the RecordOf overload, and the record type it returns then
  // selects the subject.
  auto record = RecordOf(form);
  record.Name = std::string(utils::TrimSpace(form.Name));
  return routes::StoreNamed(std::move(record), KindOf<decltype(record)>().subject);
}

template <class Form>
utils::Status Test(const Form& form) {
  using Record = decltype(RecordOf(form));
  // Any other Id ignores the typed values: with Id 7 and a newly typed password, the test still
  // connects with the password stored in record 7.
  if (form.Id == 0) {
    if (auto st = Complete(form); !st.ok()) return st;
    return PlaceOf(RecordOf(form))->Test();
  }
  const Kind& kind = KindOf<Record>();
  auto stored = routes::Lookup<Record>(form.Id, kind.subject, kind.unreadable);
  if (!stored.ok()) return stored.status();
  return PlaceOf(*stored)->Test();
}

// The template bodies are visible only in this file, so each kind needs its instantiations here; a
// kind left out would compile in a caller and then fail to link.
template std::vector<models::Ftp> All<models::Ftp>();
template std::vector<models::NetShare> All<models::NetShare>();
template std::vector<models::QiNiu> All<models::QiNiu>();
template utils::Result<models::Ftp> Info<models::Ftp>(int64_t);
template utils::Result<models::NetShare> Info<models::NetShare>(int64_t);
template utils::Result<models::QiNiu> Info<models::QiNiu>(int64_t);
template utils::Status Remove<models::Ftp>(int64_t);
template utils::Status Remove<models::NetShare>(int64_t);
template utils::Status Remove<models::QiNiu>(int64_t);
template utils::Result<int64_t> Store(const FtpForm&);
template utils::Result<int64_t> Store(const ShareForm&);
template utils::Result<int64_t> Store(const BucketForm&);
template utils::Status Test(const FtpForm&);
template utils::Status Test(const ShareForm&);
template utils::Status Test(const BucketForm&);

}  // namespace routers::destination
