/*
 * Turns store failures into the short messages the forms show, keeping the cause for the log, and
 * makes an update that touched no row count as failed.
 */
#include "internal/routers/routes/routes.h"

namespace routers::routes {

utils::Status Fail(const char* message, std::string_view subject, std::string_view step, const std::string& cause) {
  logger::Errorf("%s#%s失败#%s", subject, step, cause);
  return utils::Status::Error(message);
}

utils::Status Updated(const utils::Result<int64_t>& rows, int64_t id) {
  if (!rows.ok()) return rows.status();
  if (*rows == 0) return utils::Status::Error(utils::Sprintf("no record with id %d", id));
  return utils::Status::Ok();
}

}  // namespace routers::routes
