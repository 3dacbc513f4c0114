/*
 * Passes instance records between the console and the store through the shared route helpers. A
 * save rebuilds the record from chosen members of the form, and a delete hands over the lookup of
 * tasks on the instance.
 */
#include "internal/operations/routers/dhost/dhost.h"

#include "internal/operations/routers/routes/routes.h"

namespace routers::dhost {
namespace {
constexpr const char* kSubject = "实例";
}  // namespace

std::vector<models::DHost> UIAll() { return routes::ListAll<models::DHost>(kSubject); }

utils::Result<models::DHost> UIInfo(int64_t id) { return routes::Lookup<models::DHost>(id, kSubject); }

utils::Result<int64_t> UIStore(const models::DHost& form) {
  // Starts from a fresh record, so a member not copied below keeps its default whatever the form
  // holds; a new editable member must be added here to be saved.
  models::DHost h;
  h.Id = form.Id;
  h.Name = form.Name;
  h.Host = form.Host;
  h.Port = form.Port;
  h.Remark = form.Remark;
  h.Databasetype = form.Databasetype;
  h.User = form.User;
  h.Password = form.Password;
  h.Database = form.Database;
  h.Locate = form.Locate;
  h.Version = form.Version;
  h.Sqlpath = form.Sqlpath;
  h.Local = form.Local;
  h.Wmode = form.Wmode;
  h.ConnectTimeout = form.ConnectTimeout;
  h.ExecTimeout = form.ExecTimeout;
  h.Sslmode = form.Sslmode;
  return routes::StoreNamed(std::move(h), kSubject);
}

utils::Status UIRemove(int64_t id) {
  return routes::RemoveUnused<models::DHost>(id, kSubject, routes::TasksOnInstance);
}

}  // namespace routers::dhost
