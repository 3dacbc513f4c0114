// Tasks: what to run, when, against which instance, and whom to tell.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/store/base.h"
#include "internal/store/dhost.h"
#include "internal/store/task_host.h"

namespace models {

enum TaskLevel : int { TaskLevelParent = 1, TaskLevelChild = 2 };
enum TaskDependencyStatus : int { TaskDependencyStatusStrong = 1, TaskDependencyStatusWeak = 2 };
enum TaskProtocol : int { TaskDataBase = 1, TaskDoSql = 2, TaskHTTP = 3, TaskRPC = 4 };
enum TaskHTTPMethod : int { TaskHTTPMethodGet = 1, TaskHttpMethodPost = 2 };
enum TaskExeType : int { TaskExeNone = 0, TaskExeBackup = 1, TaskExeSql = 2 };
enum Status : int { Disabled = 0, Enabled = 1 };
enum TaskLogStatus : int { TaskLogFailure = 0, TaskLogRunning = 1, TaskLogFinish = 2, TaskLogCancel = 3 };

struct Task {
  int64_t Id = 0;
  std::string Name;
  int Level = TaskLevelParent;
  std::string DependencyTaskId;
  int DependencyStatus = TaskDependencyStatusStrong;
  std::string Spec;
  int Protocol = 0;
  std::string Command;
  int HttpMethod = TaskHTTPMethodGet;
  int Timeout = 0;
  int Multi = 1;
  int RetryTimes = 0;
  int RetryInterval = 0;
  int NotifyStatus = 1;
  int NotifyType = 0;
  std::string NotifyReceiverId;
  std::string NotifyKeyword;
  std::string Tag;
  std::string Remark;
  int Status = 0;
  std::string Created;  // "YYYY-MM-DD HH:MM:SS", set on insert
  std::string Deleted;  // never written
  int64_t DhostId = 0;
  int TaskType = TaskExeNone;
  int DateType = 0;
  std::string BakData;  // encoded BackupSelection (bytes)
  std::string SqlText;  // UTF-8 SQL (bytes)
  std::string ResOne, ResTwo, ResThree, ResFour;
  int IdOne = 0, IdTwo = 0, IdThree = 0, IdFour = 0;

  // Not stored.
  BaseModel Base;
  std::vector<TaskHostDetail> Hosts;  // the linked nodes, filled by every read below
  models::DHost DHost;  // attached by ActiveList and GetDependencyTaskList
  std::chrono::system_clock::time_point NextRunTime{};  // epoch = no next run

  utils::Result<int64_t> Create();
  utils::Result<int64_t> UpdateRecord(int64_t id);
  utils::Result<int64_t> Update(int64_t id, const CommonMap& data);
  utils::Result<int64_t> Delete(int64_t id);
  // "name = ? AND status = 1" (and "id != ?" when id > 0).
  utils::Result<bool> NameExist(const std::string& name, int64_t id);
  // Loads the task; a missing one gives status 0 and the error "not exist".
  utils::Result<int> GetStatus(int64_t id);
  static utils::Result<Task> Detail(int64_t id);
  // Enabled tasks in store order, one page, with their instances attached.
  static utils::Result<std::vector<Task>> ActiveList(int64_t page, int64_t page_size);
  // Enabled tasks with ids above after_id, at most limit of them in id order, with their
  // instances. Paging by the last id read costs the same for every page, where an offset makes
  // the store walk all the rows before it.
  static utils::Result<std::vector<Task>> ActiveListAfter(int64_t after_id, int64_t limit);
  // Every task, id descending, no instance.
  static utils::Result<std::vector<Task>> ListAll();
  // Child tasks (level 2) among the comma-separated ids, with their instances attached.
  static utils::Result<std::vector<Task>> GetDependencyTaskList(const std::string& ids);
};

}  // namespace models
