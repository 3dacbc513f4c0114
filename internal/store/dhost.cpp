/*
 * Maps each DHost operation onto the shared table helpers, which take the column layout from
 * DHostTable. List and Total build their conditions with the same IdNameFilters call, so a page
 * and its total count the same rows.
 */
#include "internal/store/dhost.h"

#include "internal/store/schema.h"

namespace models {

utils::Result<int64_t> DHost::Create() { return Insert(DHostTable(), this); }

utils::Result<int64_t> DHost::UpdateRecord(int64_t id) {
  std::vector<std::string_view> cols = {"host",     "name",    "port",    "remark", "databasetype", "user",
                                        "database", "locate",  "version", "sqlpath", "local",        "wmode",
                                        "connect_timeout", "exec_timeout", "sslmode"};
  // An empty Password leaves the column out of the UPDATE, so the stored value isn't touched.
  // Columns missing from the list above, such as charset, keep their stored values too.
  if (!Password.empty()) cols.push_back("password");
  return UpdateColumns(DHostTable(), *this, id, cols);
}

utils::Result<int64_t> DHost::Delete(int64_t id) { return DeleteById(DHostTable().def(), id); }

utils::Status DHost::Find(int64_t id) { return FindById(DHostTable(), id, this, SecretRead::kFlag).status(); }

utils::Result<bool> DHost::NameExists(const std::string& name, int64_t id) {
  return NameTaken(DHostTable().def(), name, id);
}

utils::Result<std::vector<DHost>> DHost::List(const CommonMap& params) {
  return ListPage(DHostTable(), &Base, params, IdNameFilters(params));
}

utils::Result<int64_t> DHost::Total(const CommonMap& params) { return Count(DHostTable().def(), IdNameFilters(params)); }

utils::Result<DHost> DHost::Detail(int64_t id) { return DetailById(DHostTable(), id); }

}  // namespace models
