#include "internal/dbutil/dbutil.h"

namespace dbutil {

utils::Status ExecDb(const utils::Context&, const models::Task& task) {
  return utils::Status::Error("database backup is not available in this build (task " + task.Name + ")");
}

utils::Status ExecDoSql(const utils::Context&, const models::Task& task) {
  return utils::Status::Error("SQL script runs are not available in this build (task " + task.Name + ")");
}

}  // namespace dbutil
