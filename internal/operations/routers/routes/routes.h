// What the console's route modules share: the messages the forms show as they are, and the
// list, lookup, store and delete steps that instances and destinations go through alike.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/logger/logger.h"
#include "internal/base/utils/status.h"
#include "internal/store/base.h"

namespace routers::routes {

inline constexpr const char* kParamError = "参数错误";
inline constexpr const char* kNotExist = "实例不存在";
inline constexpr const char* kOperationFailed = "操作失败";
inline constexpr const char* kNameExists = "实例名已存在";
// Instances, destinations, links and servers; a task's save failure has no exclamation mark.
inline constexpr const char* kSaveFailed = "保存失败！";
inline constexpr const char* kLinkExists = "当前备份目标已存在，添加失败";
inline constexpr const char* kTaskNameExists = "任务名称已存在";
inline constexpr const char* kRetryTimesRange = "任务重试次数取值0-10";
inline constexpr const char* kRetryIntervalRange = "任务重试间隔时间取值0-3600";
inline constexpr const char* kCronRejected = "crontab表达式解析失败";
inline constexpr const char* kScheduleNeverRuns = "这个计划永远不会执行";
inline constexpr const char* kScheduleDatePassed = "执行时间已经过去，这个计划不会再执行";
inline constexpr const char* kTaskSaveFailed = "保存失败";
inline constexpr const char* kMonthsRange = "参数取值范围1-12";
inline constexpr const char* kDeleteFailed = "删除失败";
inline constexpr const char* kFtpInfoError = "获取Ftp信息错误！";
inline constexpr const char* kQiNiuInfoError = "获取七牛信息错误！";
inline constexpr const char* kNetShareInfoError = "获取网络共享信息错误！";
inline constexpr const char* kQiNiuEmpty = "空间名或者Key不能为空！";

// The form's message; the cause (a store error, never a secret) goes to the console log with the
// subject and the step, since the message alone does not say what went wrong.
utils::Status Fail(const char* message, std::string_view subject, std::string_view step, const std::string& cause);

// An update that matched no row stored nothing: a failure, not a success.
utils::Status Updated(const utils::Result<int64_t>& rows, int64_t id);

// Every record of a kind, unpaged; a store failure is logged and gives an empty list.
template <class R>
std::vector<R> ListAll(std::string_view subject, const models::CommonMap& params = {}) {
  R query;
  auto rows = query.List(params);
  if (!rows.ok()) {
    logger::Errorf("%s#列表读取失败#%s", subject, rows.message());
    return {};
  }
  return std::move(rows).value();
}

// The record with that id; a missing one fails with `missing`, as does a store failure.
template <class R>
utils::Result<R> Lookup(int64_t id, std::string_view subject, const char* missing = kNotExist) {
  R rec;
  if (auto st = rec.Find(id); !st.ok()) return Fail(missing, subject, "读取", st.message());
  if (rec.Id != id || id == 0) return utils::Status::Error(missing);
  return rec;
}

// Name check, then update (id > 0) or create; returns the record's id.
template <class R>
utils::Result<int64_t> StoreNamed(R rec, std::string_view subject) {
  auto taken = rec.NameExists(rec.Name, rec.Id);
  if (!taken.ok()) return Fail(kOperationFailed, subject, "名称检查", taken.message());
  if (*taken) return utils::Status::Error(kNameExists);
  if (rec.Id > 0) {
    if (auto st = Updated(rec.UpdateRecord(rec.Id), rec.Id); !st.ok())
      return Fail(kSaveFailed, subject, "保存", st.message());
    return int64_t{rec.Id};
  }
  auto id = rec.Create();
  if (!id.ok()) return Fail(kSaveFailed, subject, "保存", id.message());
  return id;
}

// Delete by id: an id of 0 or less, a record that is not there and a failing delete each fail
// with their own message.
template <class R>
utils::Status Remove(int64_t id, std::string_view subject) {
  if (id <= 0) return utils::Status::Error(kParamError);
  auto rec = Lookup<R>(id, subject);
  if (!rec.ok()) return rec.status();
  if (auto rows = rec->Delete(id); !rows.ok()) return Fail(kOperationFailed, subject, "删除", rows.message());
  return utils::Status::Ok();
}

// The names of the tasks that run on the instance, and of those whose backups go to the
// destination (kind: models::DestinationType); a store failure is the error.
utils::Result<std::vector<std::string>> TasksOnInstance(int64_t host_id);
utils::Result<std::vector<std::string>> TasksSendingTo(int kind, int64_t entry_id);

// The refusal of a delete that would leave tasks without what they use (kind kRefused):
// "不能删除实例“shop”：任务“a”、“b”在使用它，请先修改或删除这些任务".
utils::Status InUse(std::string_view subject, const std::string& name, const std::vector<std::string>& tasks);

// Remove, refused while `users` names tasks that use the record.
template <class R>
utils::Status RemoveUnused(int64_t id, std::string_view subject,
                           const std::function<utils::Result<std::vector<std::string>>(int64_t)>& users) {
  if (id <= 0) return utils::Status::Error(kParamError);
  auto rec = Lookup<R>(id, subject);
  if (!rec.ok()) return rec.status();
  auto tasks = users(id);
  if (!tasks.ok()) return Fail(kOperationFailed, subject, "引用检查", tasks.message());
  if (!tasks->empty()) return InUse(subject, rec->Name, *tasks);
  if (auto rows = rec->Delete(id); !rows.ok()) return Fail(kOperationFailed, subject, "删除", rows.message());
  return utils::Status::Ok();
}

}  // namespace routers::routes
