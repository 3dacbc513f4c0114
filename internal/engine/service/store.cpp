/*
 * Passes each Store call straight on to the record operations of models, keeping no state and
 * adding no checks.
 */
#include "internal/engine/service/store.h"

namespace service {
namespace {

class ModelsStoreImpl final : public Store {
 public:
  utils::Result<std::vector<models::Task>> ActiveListAfter(int64_t after_id, int64_t limit) override {
    return models::Task::ActiveListAfter(after_id, limit);
  }
  utils::Result<std::vector<models::Task>> GetDependencyTaskList(const std::string& ids) override {
    return models::Task::GetDependencyTaskList(ids);
  }
  utils::Result<int> GetTaskStatus(int64_t id) override { return models::Task().GetStatus(id); }
  utils::Result<models::Task> TaskDetail(int64_t id) override { return models::Task::Detail(id); }
  utils::Result<int64_t> CreateTaskLog(models::TaskLog log) override { return log.Create(); }
  // The result of Update is cut down to its status, so callers learn only whether the write
  // succeeded.
  utils::Status UpdateTaskLog(int64_t id, const models::CommonMap& columns) override {
    return models::TaskLog().Update(id, columns).status();
  }
};

}  // namespace

// The object is built on the first call; C++ makes concurrent first calls wait for that one
// construction.
Store& ModelsStore() {
  static ModelsStoreImpl* store = new ModelsStoreImpl();  // never destroyed: detached jobs may outlive main
  return *store;
}

}  // namespace service
