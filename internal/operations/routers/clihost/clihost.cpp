/*
 * Lists and saves server rows through the shared route helpers, which also word the failure
 * messages. A save picks update or create by the id alone.
 */
#include "internal/operations/routers/clihost/clihost.h"

#include "internal/operations/routers/routes/routes.h"

namespace routers::clihost {
namespace {
constexpr const char* kSubject = "服务器";
}  // namespace

std::vector<models::CliHost> UIAll() { return routes::ListAll<models::CliHost>(kSubject); }

utils::Result<int64_t> UIStore(int64_t id, const std::string& ip, int port, const std::string& alias) {
  models::CliHost h;
  h.Ip = ip;
  h.Port = port;
  h.Alias = alias;
  // An update hands back the id it was given; with 0 or below the id comes from Create.
  if (id > 0) {
    if (auto st = routes::Updated(h.UpdateRecord(id), id); !st.ok())
      return routes::Fail(routes::kSaveFailed, kSubject, "保存", st.message());
    return int64_t{id};
  }
  auto created = h.Create();
  if (!created.ok()) return routes::Fail(routes::kSaveFailed, kSubject, "保存", created.message());
  return created;
}

}  // namespace routers::clihost
