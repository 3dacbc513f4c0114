// What the scheduler and the job pipeline read and write in the store: enabled and dependent
// tasks, a task's status and record, and task-log rows. An interface, so that tests can watch
// the rows and make the store fail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/store/base.h"
#include "internal/store/task.h"
#include "internal/store/task_log.h"

namespace service {

class Store {
 public:
  virtual ~Store() = default;
  // Enabled tasks with ids above after_id, at most limit of them in id order, with their instances.
  virtual utils::Result<std::vector<models::Task>> ActiveListAfter(int64_t after_id, int64_t limit) = 0;
  // The child tasks among the comma-separated ids, with their instances.
  virtual utils::Result<std::vector<models::Task>> GetDependencyTaskList(const std::string& ids) = 0;
  // A missing task is the error "not exist".
  virtual utils::Result<int> GetTaskStatus(int64_t id) = 0;
  // A missing task is a zero task, not an error.
  virtual utils::Result<models::Task> TaskDetail(int64_t id) = 0;
  // Returns the new row's id.
  virtual utils::Result<int64_t> CreateTaskLog(models::TaskLog log) = 0;
  virtual utils::Status UpdateTaskLog(int64_t id, const models::CommonMap& columns) = 0;
};

// The process's store (the record operations of models); lives for the whole process.
Store& ModelsStore();

}  // namespace service
