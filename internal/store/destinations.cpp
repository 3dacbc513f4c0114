/*
 * Stores and reads the three kinds of backup destination and the links from tasks to them. Each
 * method hands its table's description and the record to shared helpers, so what differs between
 * the types is mainly which columns an update writes and how an unreadable secret is treated.
 * Lists and totals of a destination type build their filters from the same parameters, so the two
 * agree on which rows count.
 */
#include "internal/store/destinations.h"

#include "internal/store/schema.h"

namespace models {

utils::Result<int64_t> Ftp::Create() { return Insert(FtpTable(), this); }

utils::Result<int64_t> Ftp::UpdateRecord(int64_t id) {
  // An update writes the columns named here, so a new editable field has to be added to this list
  // as well as to the table. The password joins it only when one was given.
  std::vector<std::string_view> cols = {"name",     "ip_address", "port",   "path",
                                        "connect_type", "ftp_user", "anonymous",  "timeout", "transfer_mode"};
  if (!FtpPass.empty()) cols.push_back("ftp_pass");
  return UpdateColumns(FtpTable(), *this, id, cols);
}

utils::Result<int64_t> Ftp::Delete(int64_t id) { return DeleteById(FtpTable().def(), id); }
// kFlag lets a row whose password cannot be decrypted still load, so it can be shown and edited.
// Detail leaves the flag out and fails on such a row instead.
utils::Status Ftp::Find(int64_t id) { return FindById(FtpTable(), id, this, SecretRead::kFlag).status(); }
utils::Result<bool> Ftp::NameExists(const std::string& name, int64_t id) { return NameTaken(FtpTable().def(), name, id); }
utils::Result<std::vector<Ftp>> Ftp::List(const CommonMap& params) {
  return ListPage(FtpTable(), &Base, params, IdNameFilters(params));
}
utils::Result<int64_t> Ftp::Total(const CommonMap& params) { return Count(FtpTable().def(), IdNameFilters(params)); }
utils::Result<Ftp> Ftp::Detail(int64_t id) { return DetailById(FtpTable(), id); }

utils::Result<int64_t> NetShare::Create() { return Insert(NetShareTable(), this); }

utils::Result<int64_t> NetShare::UpdateRecord(int64_t id) {
  std::vector<std::string_view> cols = {"host", "name", "user"};
  // With an empty Pass three columns are written and the stored password stays; with a new one,
  // four.
  if (!Pass.empty()) cols.push_back("pass");
  return UpdateColumns(NetShareTable(), *this, id, cols);
}

utils::Result<int64_t> NetShare::Delete(int64_t id) { return DeleteById(NetShareTable().def(), id); }
utils::Status NetShare::Find(int64_t id) { return FindById(NetShareTable(), id, this, SecretRead::kFlag).status(); }
utils::Result<bool> NetShare::NameExists(const std::string& name, int64_t id) {
  return NameTaken(NetShareTable().def(), name, id);
}
utils::Result<std::vector<NetShare>> NetShare::List(const CommonMap& params) {
  return ListPage(NetShareTable(), &Base, params, IdNameFilters(params));
}
utils::Result<int64_t> NetShare::Total(const CommonMap& params) {
  return Count(NetShareTable().def(), IdNameFilters(params));
}
utils::Result<NetShare> NetShare::Detail(int64_t id) { return DetailById(NetShareTable(), id); }

utils::Result<int64_t> QiNiu::Create() { return Insert(QiNiuTable(), this); }

// Each key is written only when given, so an edit that leaves one empty keeps the stored value.
utils::Result<int64_t> QiNiu::UpdateRecord(int64_t id) {
  std::vector<std::string_view> cols = {"name", "space_name"};
  // The two keys are tested separately, so one can be replaced alone: a new SecretKey with an
  // empty AccessKey writes name, space_name and secret_key.
  if (!AccessKey.empty()) cols.push_back("access_key");
  if (!SecretKey.empty()) cols.push_back("secret_key");
  return UpdateColumns(QiNiuTable(), *this, id, cols);
}

utils::Result<int64_t> QiNiu::Delete(int64_t id) { return DeleteById(QiNiuTable().def(), id); }
utils::Status QiNiu::Find(int64_t id) { return FindById(QiNiuTable(), id, this, SecretRead::kFlag).status(); }
utils::Result<bool> QiNiu::NameExists(const std::string& name, int64_t id) { return NameTaken(QiNiuTable().def(), name, id); }
utils::Result<std::vector<QiNiu>> QiNiu::List(const CommonMap& params) {
  return ListPage(QiNiuTable(), &Base, params, IdNameFilters(params));
}
utils::Result<int64_t> QiNiu::Total(const CommonMap& params) { return Count(QiNiuTable().def(), IdNameFilters(params)); }
utils::Result<QiNiu> QiNiu::Detail(int64_t id) { return DetailById(QiNiuTable(), id); }

utils::Result<int64_t> ControlCenter::Create() { return Insert(ControlCenterTable(), this); }
utils::Result<int64_t> ControlCenter::UpdateRecord(int64_t id) {
  // A link holds no secret, so its three columns are written unconditionally; a field left at 0 is
  // stored as 0. The caller should therefore fill in the whole record first.
  return UpdateColumns(ControlCenterTable(), *this, id, {"xid", "type", "tid"});
}
utils::Result<int64_t> ControlCenter::Delete(int64_t id) { return DeleteById(ControlCenterTable().def(), id); }
utils::Status ControlCenter::Find(int64_t id) { return FindById(ControlCenterTable(), id, this).status(); }

utils::Result<std::vector<ControlCenter>> ControlCenter::List(const CommonMap& params) {
  return ListPage(ControlCenterTable(), &Base, params, Where().IntParam(params, "Xid", "xid = ?", 1));
}

utils::Result<bool> ControlCenter::CenterTargetExists(int64_t xid, int type, int64_t tid) {
  // The type is part of the match because destination ids are unique only within their own table:
  // FTP server 3 and share 3 are different targets, so task 5 may be linked to both. The values
  // are bound in the order of the question marks.
  auto n = Count(ControlCenterTable().def(),
                 Where().And("xid = ? AND type = ? AND tid = ?", {{int64_t{xid}}, {int64_t{type}}, {int64_t{tid}}}));
  // A failed count is passed on as an error, so that it is not mistaken for "no such link", which
  // could lead a caller to add a duplicate.
  if (!n.ok()) return n.status();
  return *n > 0;
}

}  // namespace models
