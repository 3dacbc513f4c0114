/*
 * Checks, stores and words the retention policies that decide which backups are kept. A task
 * either has its own policy or follows the global one, and an empty optional means the latter
 * throughout. Both save functions run CheckRetention before they write, and the task functions
 * first make sure the task exists. ParseKeep and KeepText are the two directions of one text form,
 * while RetentionSummary writes a sentence for display.
 */
#include "internal/operations/mcservice/retention.h"

#include "internal/base/utils/format.h"
#include "internal/base/utils/utils.h"
#include "internal/store/task.h"

namespace mcservice {
namespace {

// A lookup can succeed and still find nothing, which shows as an Id of 0; that case becomes an
// error of its own.
utils::Status TaskExists(int64_t task_id) {
  auto t = models::Task::Detail(task_id);
  if (!t.ok()) return t.status();
  if (t->Id == 0) return utils::Status::Error(utils::Sprintf("任务 %d 不存在", task_id));
  return utils::Status::Ok();
}

bool Number(const std::string& text, int max, int* out) {
  // At most nine digits, so the largest value, 999999999, fits an int and stoi cannot throw. A
  // sign or a blank is refused as well.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::stoi(text);
  // The number is already written when it turns out too large, so a caller must drop its result on
  // false.
  return *out <= max;
}

}  // namespace

utils::Status CheckRetention(const models::RetentionPolicy& p) {
  const struct {
    const char* name;
    int value;
    int max;
  } fields[] = {{"保留最近份数", p.KeepLast, kMaxKeepLast}, {"保留天数", p.KeepDays, kMaxKeepDays},
                {"每日保留", p.Daily, kMaxGfs},            {"每周保留", p.Weekly, kMaxGfs},
                {"每月保留", p.Monthly, kMaxGfs}};
  // Stops at the first number out of range; 0 is accepted for each of them.
  for (const auto& f : fields) {
    if (f.value < 0 || f.value > f.max) {
      return utils::Status::Error(utils::Sprintf("%s必须在0到%d之间，不是%d", f.name, f.max, f.value));
    }
  }
  return utils::Status::Ok();
}

utils::Result<models::RetentionPolicy> GetGlobalRetention() { return models::Retention::Global(); }

utils::Status SaveGlobalRetention(const models::RetentionPolicy& policy) {
  MORVIK_RETURN_IF_ERROR(CheckRetention(policy));
  return models::Retention::SetGlobal(policy);
}

utils::Result<TaskRetention> GetTaskRetention(int64_t task_id) {
  MORVIK_RETURN_IF_ERROR(TaskExists(task_id));
  auto own = models::Retention::OfTask(task_id);
  if (!own.ok()) return own.status();
  TaskRetention out{*own, {}};
  // The global policy is read only when the task has none of its own, so a failure there does not
  // affect tasks with their own policy.
  if (out.Own) {
    out.InForce = *out.Own;
  } else {
    auto global = models::Retention::Global();
    if (!global.ok()) return global.status();
    out.InForce = *global;
  }
  return out;
}

utils::Status SaveTaskRetention(int64_t task_id, const std::optional<models::RetentionPolicy>& own) {
  MORVIK_RETURN_IF_ERROR(TaskExists(task_id));
  // Without an own policy there are no numbers to check.
  if (own) MORVIK_RETURN_IF_ERROR(CheckRetention(*own));
  return models::Retention::SetTask(task_id, own);
}

utils::Result<std::optional<models::RetentionPolicy>> ParseKeep(const std::string& text) {
  // The result holds an empty optional here, which is a valid answer and not an error; "off" below
  // gives a policy with its default values instead.
  if (text == "global") return std::optional<models::RetentionPolicy>();
  models::RetentionPolicy p;
  if (text == "off") return std::optional<models::RetentionPolicy>(p);
  const auto bad = [&](const std::string& why) {
    return utils::Status::Error("\"" + text + "\" is no retention choice (" + why +
                                "); give global, off, or last=N,days=D,gfs=DAYS/WEEKS/MONTHS");
  };
  if (text.empty()) return bad("empty");
  for (const auto& part : utils::Split(text, ',')) {
    const size_t eq = part.find('=');
    const std::string key = part.substr(0, eq);
    // A part without "=" gets an empty value, which Number refuses, so "last" alone is answered
    // with the range it takes. When a key is repeated, the later part wins.
    const std::string value = eq == std::string::npos ? "" : part.substr(eq + 1);
    if (key == "last") {
      if (!Number(value, kMaxKeepLast, &p.KeepLast)) return bad(utils::Sprintf("last takes 0 to %d", kMaxKeepLast));
    } else if (key == "days") {
      if (!Number(value, kMaxKeepDays, &p.KeepDays)) return bad(utils::Sprintf("days takes 0 to %d", kMaxKeepDays));
    } else if (key == "gfs") {
      // "7/4/3" sets daily 7, weekly 4 and monthly 3; all three numbers have to be given.
      const auto n = utils::Split(value, '/');
      if (n.size() != 3 || !Number(n[0], kMaxGfs, &p.Daily) || !Number(n[1], kMaxGfs, &p.Weekly) ||
          !Number(n[2], kMaxGfs, &p.Monthly)) {
        return bad(utils::Sprintf("gfs takes three numbers 0 to %d", kMaxGfs));
      }
    } else {
      return bad("unknown part \"" + part + "\"");
    }
  }
  return std::optional<models::RetentionPolicy>(p);
}

std::string KeepText(const std::optional<models::RetentionPolicy>& own) {
  if (!own) return "global";
  if (own->DeletesNothing()) return "off";
  std::vector<std::string> parts;
  if (own->KeepLast > 0) parts.push_back(utils::Sprintf("last=%d", own->KeepLast));
  if (own->KeepDays > 0) parts.push_back(utils::Sprintf("days=%d", own->KeepDays));
  // One positive number is enough to write all three, zeros included, because ParseKeep accepts
  // nothing shorter: daily 7 alone gives "gfs=7/0/0".
  if (own->Daily > 0 || own->Weekly > 0 || own->Monthly > 0) {
    parts.push_back(utils::Sprintf("gfs=%d/%d/%d", own->Daily, own->Weekly, own->Monthly));
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ",") + p;
  return out;
}

std::string RetentionSummary(const models::RetentionPolicy& p) {
  if (p.DeletesNothing()) return "不自动删除：保留全部备份";
  std::vector<std::string> parts;
  if (p.KeepLast > 0) parts.push_back(utils::Sprintf("最近 %d 份", p.KeepLast));
  if (p.KeepDays > 0) parts.push_back(utils::Sprintf("最近 %d 天内的全部备份", p.KeepDays));
  std::string gfs;
  // Unlike KeepText, this leaves out the periods that are 0, since the text is for reading and is
  // not parsed back.
  for (const auto& [n, unit] : {std::pair{p.Daily, "每日"}, std::pair{p.Weekly, "每周"}, std::pair{p.Monthly, "每月"}}) {
    if (n > 0) gfs += (gfs.empty() ? "" : "、") + utils::Sprintf("%s %d 份", unit, n);
  }
  if (!gfs.empty()) parts.push_back(gfs);
  std::string out = "保留";
  // With KeepLast 7, Daily 7 and Weekly 4 the result is "保留最近 7 份；每日 7 份、每周 4 份，其余删除".
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "；" : "") + parts[i];
  return out + "，其余删除";
}

}  // namespace mcservice
