/*
 * Turns what the task editor collected into a refusal or a form to save, and turns stored data
 * back into what the editor shows. An edit goes through CheckTaskEdit first, then MakeTaskSave,
 * which wraps MakeTaskForm; the form builder reports no errors itself, so it relies on that order.
 * A retention choice makes a round trip: ShowKeep turns the stored policy into a choice and
 * KeepOverride turns the choice back into a policy. The remaining functions load a script file and
 * build the rows and picker entries from the store and the server.
 */
#include "internal/operations/mcservice/taskedit.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "internal/base/utils/format.h"
#include "internal/base/utils/utils.h"
#include "internal/operations/mcservice/destinations.h"
#include "internal/operations/mcservice/links.h"
#include "internal/operations/mcservice/retention.h"
#include "internal/operations/mcservice/taskchecks.h"
#include "internal/store/settings.h"

namespace mcservice {
namespace {

// The Part's fixed values of a saved task that the editor has no field for.
constexpr int kMultiOff = 5;  // stored as 0

// {4, 9} becomes "4,9" and an empty list becomes "", the form AdvancedOf splits again.
std::string JoinIds(const std::vector<int64_t>& ids) {
  std::string out;
  for (int64_t id : ids) out += (out.empty() ? "" : ",") + std::to_string(id);
  return out;
}

// UTF-8 without NUL bytes: what the memo can show and the server will take as a script.
bool IsText(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0) return false;
    // The lead byte's high bits tell how many continuation bytes follow: 0xE5 >> 4 is 0xE, so two.
    // SIZE_MAX marks a byte that cannot start a character, such as a stray continuation byte.
    const size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : SIZE_MAX;
    // Must come before the loop below, which reads s[i + extra]; a character cut off at the end of
    // the text is refused here.
    if (extra == SIZE_MAX || s.size() - i - 1 < extra) return false;
    for (size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

TaskAdvanced AdvancedOf(const models::Task& task) {
  TaskAdvanced a;
  a.timeout = task.Timeout;
  a.retry_times = task.RetryTimes;
  a.retry_interval = task.RetryInterval;
  // Any stored value but 1 reads as off.
  a.multi = task.Multi == 1;
  a.notify_when = task.NotifyStatus;
  a.notify_how = task.NotifyType;
  for (const auto& id : utils::Split(task.NotifyReceiverId, ',')) {
    // At most 18 digits, which always fit in 64 bits, so std::stoll cannot throw on what gets
    // through.
    if (!id.empty() && id.find_first_not_of("0123456789") == std::string::npos && id.size() < 19)
      a.receivers.push_back(std::stoll(id));
  }
  a.keyword = task.NotifyKeyword;
  return a;
}

std::optional<std::string> CheckTaskEdit(const TaskEdit& e) {
  // Index 0 is the "请选择" entry. A task kind that needs no instance passes whatever the index is.
  if (auto refused = CheckTaskEssentials(e.name, e.exe_type > 0, NeedsInstance(e.exe_type) && e.instance_index <= 0))
    return refused;
  if (auto refused = CheckRequest(e.exe_type, e.request)) return refused;
  // Built before the schedule is known to be good. If BuildSchedule fails, the form's Spec is
  // merely empty, and the next step returns that error before the Spec is judged.
  const TaskForm form = MakeTaskForm(e);
  if (e.schedule) {
    if (auto built = BuildSchedule(*e.schedule); !built.ok()) return built.message();
    // An expression kept as it was is not judged again; a chosen schedule must still run.
    if (auto st = CheckTaskSchedule(form, std::chrono::system_clock::now()); !st.ok()) return st.message();
  }
  if (auto refused = CheckTaskDatabases(form)) return refused;
  const TaskAdvanced& a = e.advanced;
  if (a.timeout < 0 || a.timeout > kMaxTimeout) return "超时时间必须在 0 到 86400 秒之间！";
  // With notifications off, a half-filled method, receiver list or keyword does not block the
  // save.
  if (a.notify_when != kNotifyNever) {
    if (a.notify_how < kNotifyMail || a.notify_how > kNotifyWebhook) return "请选择通知方式！";
    if (a.notify_how != kNotifyWebhook && a.receivers.empty()) return "请选择通知接收人！";
    if (a.notify_when == kNotifyOnKeyword && utils::TrimSpace(a.keyword).empty()) return "请填写通知关键字！";
  }
  // Only numbers that will be used are judged: a -1 left behind under the global choice passes,
  // and so does any policy on a script task.
  if (e.exe_type == models::TaskExeBackup && e.keep && e.keep->choice == kKeepOwn) {
    if (auto st = CheckRetention(e.keep->own); !st.ok()) return st.message();
    // All zero is "本任务不自动删除" under another name; asked for, it is more likely a slip.
    if (e.keep->own.DeletesNothing()) return "请至少设置一项保留规则，或选择“本任务不自动删除”！";
  }
  return std::nullopt;
}

TaskForm MakeTaskForm(const TaskEdit& e) {
  TaskForm f;
  f.Id = e.id;
  f.Name = std::string(utils::TrimSpace(e.name));
  // A schedule that cannot be built leaves Spec empty without a word; CheckTaskEdit has to refuse
  // it beforehand.
  if (e.schedule) {
    auto built = BuildSchedule(*e.schedule);
    if (built.ok()) {
      f.Spec = built->spec;
      f.DateType = built->date_type;
    }
  } else {
    f.Spec = e.kept_spec;
    f.DateType = e.kept_date_type;
  }
  f.TaskType = e.exe_type;
  // Other kinds start with 0 here and are handed to ApplyRequest at the end.
  f.Protocol = e.exe_type == models::TaskExeBackup ? models::TaskDataBase
               : e.exe_type == models::TaskExeSql  ? models::TaskDoSql
                                                   : 0;
  f.DhostId = e.instance_id;
  f.BakData.DBType = e.selection;
  // Ticks left over from the listed mode are dropped under another selection, so the form never
  // carries names that do not apply.
  if (e.selection == models::BakListedDatabases) f.BakData.DBnames = e.ticked;
  f.SqlText = e.sql;
  f.Level = models::TaskLevelParent;
  f.HttpMethod = models::TaskHTTPMethodGet;
  const TaskAdvanced& a = e.advanced;
  f.Timeout = a.timeout;
  f.Multi = a.multi ? 1 : kMultiOff;
  f.RetryTimes = a.retry_times;
  f.RetryInterval = a.retry_interval;
  // The form's codes are one higher than the editor's: never is 0 here and 1 in the form, on
  // failure is 1 and becomes 2.
  f.NotifyStatus = a.notify_when + 1;
  f.NotifyType = a.notify_how + 1;
  // A webhook has no receivers, so ids picked earlier for mail or Slack are not sent along.
  f.NotifyReceiverId = a.notify_how == kNotifyWebhook ? "" : JoinIds(a.receivers);
  f.NotifyKeyword = a.notify_when == kNotifyOnKeyword ? std::string(utils::TrimSpace(a.keyword)) : a.keyword;
  // Runs last, so whatever it sets wins over the common values above.
  ApplyRequest(e.exe_type, e.request, &f);
  return f;
}

TaskSave MakeTaskSave(const TaskEdit& edit) {
  TaskSave save;
  save.form = MakeTaskForm(edit);
  // The flag is needed because an empty retention already has a meaning, namely to follow the
  // global policy. Without the flag, a choice that could not be read would look the same and could
  // wipe the task's own policy.
  if (edit.keep) {
    save.set_retention = true;
    save.retention = KeepOverride(*edit.keep);
  }
  if (edit.restore_test) {
    save.set_restore_test = true;
    save.restore_test = *edit.restore_test;
  }
  return save;
}

std::string TaskNotSavedText(const TaskSaveOutcome& outcome) {
  if (outcome.refused) return *outcome.refused;
  return "保存任务失败：" + outcome.failed.message();
}

// Two kinds of nothing: an all-zero policy is the task's own and deletes nothing, while nullopt
// means there is none and the global one applies.
std::optional<models::RetentionPolicy> KeepOverride(const TaskKeep& keep) {
  if (keep.choice == kKeepOff) return models::RetentionPolicy{};
  if (keep.choice == kKeepOwn) return keep.own;
  return std::nullopt;
}

KeepShown ShowKeep(const std::optional<models::RetentionPolicy>& own, const models::RetentionPolicy& global) {
  KeepShown out;
  out.global_item = "使用全局策略（" + RetentionSummary(global) + "）";
  // The global numbers stay in place for a task without a policy and for one that deletes nothing,
  // so switching to own numbers starts from them instead of zeros.
  out.keep.own = global;
  if (!own) return out;
  out.keep.choice = own->DeletesNothing() ? kKeepOff : kKeepOwn;
  if (out.keep.choice == kKeepOwn) out.keep.own = *own;
  return out;
}

utils::Result<KeepShown> ReadTaskKeep(int64_t task_id) {
  const auto failed = [](const std::string& why) { return utils::Status::Error("读取自动删除设置失败：" + why); };
  // Needed even for a task with its own policy, since the first item's text always summarises the
  // global one.
  auto global = GetGlobalRetention();
  if (!global.ok()) return failed(global.message());
  if (task_id <= 0) return ShowKeep(std::nullopt, *global);
  auto task = GetTaskRetention(task_id);
  if (!task.ok()) return failed(task.message());
  return ShowKeep(task->Own, *global);
}

std::string KeepSummary(const TaskKeep& keep) { return keep.choice == kKeepOwn ? RetentionSummary(keep.own) : ""; }

utils::Status KeepNotSaved(const utils::Status& failed) {
  // Success passes through unchanged, so the result of a save can be wrapped without testing it
  // first.
  if (failed.ok()) return failed;
  return failed.WithMessage("保存自动删除设置失败：" + failed.message());
}

utils::Result<std::string> LoadScriptFile(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Asked before reading, so an oversized file is refused without being loaded into memory. The
  // error_code overload reports a missing file instead of throwing.
  const auto size = fs::file_size(path, ec);
  if (ec) return utils::Status::Error(utils::Sprintf("无法读取脚本文件 %s：%s", path, ec.message()));
  // Exactly 10 MiB (10485760 bytes) is still accepted.
  if (size > kMaxScriptBytes) return utils::Status::Error(utils::Sprintf("脚本文件 %s 超过 10 MiB，未载入", path));
  std::ifstream in(path, std::ios::binary);
  // A file's size can be read without permission to read its content, so opening can fail even
  // after the check above.
  if (!in.is_open()) return utils::Status::Error(utils::Sprintf("无法读取脚本文件 %s：无法打开", path));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return utils::Status::Error(utils::Sprintf("无法读取脚本文件 %s：读取出错", path));
  if (!IsText(text)) return utils::Status::Error(utils::Sprintf("脚本文件 %s 不是文本文件，未载入", path));
  return text;
}

utils::Result<std::vector<DatabaseRow>> DatabaseRows(int64_t instance_id, int mode,
                                                     const std::vector<std::string>& stored) {
  std::vector<DatabaseRow> rows;
  if (mode <= 0) return rows;
  auto dbs = ListDatabases(instance_id, mode);
  if (!dbs.ok()) return utils::Status::Error("读取数据库列表失败：" + dbs.message());
  for (auto& info : *dbs) {
    // info is moved from here, so the name must be compared through row.info below. Stored names
    // the server does not list get no row.
    DatabaseRow row{std::move(info), false};
    if (mode == models::BakListedDatabases)
      for (const auto& name : stored) row.ticked = row.ticked || name == row.info.Dbname;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<Receiver> NotifyReceivers(int how) {
  std::vector<Receiver> out;
  if (how == kNotifyMail) {
    models::Mail mail;
    // Settings that cannot be read give the same empty list as settings without receivers.
    if (!models::Setting::MailSettings(&mail).ok()) return out;
    for (const auto& u : mail.MailUsers) out.push_back({u.Id, utils::Sprintf("%s <%s>", u.Username, u.Email)});
  } else if (how == kNotifySlack) {
    auto slack = models::Setting::Slack();
    if (!slack.ok()) return out;
    for (const auto& ch : slack->Channels) out.push_back({ch.Id, ch.Name});
  }
  return out;
}

std::vector<DestinationChoice> DestinationChoices(int kind) {
  std::vector<DestinationChoice> out;
  const auto add = [&out](int64_t id, const std::string& name, const std::string& detail) {
    out.push_back({id, name + " (" + detail + ")"});
  };
  if (kind == models::DestNetShare)
    for (const auto& e : AllShares()) add(e.Id, e.Name, e.Host);
  if (kind == models::DestFtp)
    for (const auto& e : AllFtpServers()) add(e.Id, e.Name, e.IpAddress);
  if (kind == models::DestQiNiu)
    for (const auto& e : AllBuckets()) add(e.Id, e.Name, e.SpaceName);
  return out;
}

std::vector<DestinationRow> DestinationRows(int64_t task_id) {
  std::vector<DestinationRow> rows;
  for (const auto& link : TaskLinks(task_id)) {
    DestinationRow row;
    row.link_id = link.Id;
    if (link.Type == models::DestNetShare) {
      row.kind = "共享网络";
      // When the entry cannot be loaded the row is still added with its link id, leaving name and
      // detail empty.
      if (auto e = LoadShare(link.DestinationId); e.ok()) {
        row.name = e->Name;
        row.detail = e->Host;
      }
    } else if (link.Type == models::DestFtp) {
      row.kind = "Ftp";
      if (auto e = LoadFtpServer(link.DestinationId); e.ok()) {
        row.name = e->Name;
        row.detail = e->IpAddress;
      }
    } else if (link.Type == models::DestQiNiu) {
      row.kind = "七牛云";
      if (auto e = LoadBucket(link.DestinationId); e.ok()) {
        row.name = e->Name;
        row.detail = e->SpaceName;
      }
    } else {
      // Leaves before push_back, so neither this link nor those after it get a row.
      break;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

utils::Result<int64_t> AddDestination(int64_t task_id, int kind, int64_t entry_id) {
  ControlCenterForm form;
  form.TaskId = task_id;
  form.Type = kind;
  form.DestinationId = entry_id;
  auto id = LinkDestination(form);
  if (!id.ok()) return utils::Status::Error(id.message() + ",保存失败");
  return id;
}

}  // namespace mcservice
