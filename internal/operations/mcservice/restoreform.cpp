/*
 * Prepares what the restore form offers, checks what was entered and words how the restore ended.
 * Lists of backups, tasks and databases feed the selection, and a log entry can be traced back to
 * its backups through the file names in its output. DefaultsFor then proposes a copy, an instance
 * and a database name for the chosen backup. CheckRestoreForm turns the filled form into an order
 * or a message, and RestoreEnd maps the engine's final state to the text shown.
 */
#include "internal/operations/mcservice/restoreform.h"

#include "internal/operations/mcservice/restoretests.h"

#include <algorithm>
#include <map>
#include <set>

#include "internal/base/utils/format.h"
#include "internal/operations/mcservice/backups.h"
#include "internal/operations/mcservice/destinations.h"
#include "internal/operations/mcservice/instances.h"
#include "internal/operations/mcservice/restores.h"
#include "internal/operations/mcservice/storage.h"
#include "internal/operations/mcservice/tasklogs.h"
#include "internal/operations/mcservice/tasks.h"

namespace mcservice {
namespace {

// MySQL's own limit on a database name, in characters.
constexpr size_t kMaxDatabaseName = 64;
// The line a backup run writes for each file it made, before the file's path.
constexpr std::string_view kWrittenLine = "备份文件：";

std::string DestinationName(models::DestinationType kind, int64_t id) {
  switch (kind) {
    case models::DestFtp:
      if (auto e = LoadFtpServer(id); e.ok()) return e->Name;
      break;
    case models::DestNetShare:
      if (auto e = LoadShare(id); e.ok()) return e->Name;
      break;
    case models::DestQiNiu:
      if (auto e = LoadBucket(id); e.ok()) return e->Name;
      break;
  }
  // An entry that cannot be loaded also ends here; PlaceText takes the empty name as a sign to
  // show the raw place.
  return {};
}

const char* KindText(models::DestinationType kind) {
  switch (kind) {
    case models::DestFtp: return "Ftp";
    case models::DestNetShare: return "共享网络";
    case models::DestQiNiu: return "七牛云";
  }
  return "";
}

// A deleted task has no entry, so callers need a text of their own for an id that is not found.
std::map<int64_t, std::string> TaskNames() {
  std::map<int64_t, std::string> names;
  for (const auto& t : AllTasks()) names[t.Id] = t.Name;
  return names;
}

// A file's name without its folder and its last extension: the plain dump and its archive share it.
std::string Stem(std::string_view path) {
  if (const size_t slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  // "/data/shop_1.sql" and "/data/shop_1.zip" both give "shop_1". Without a dot rfind gives npos,
  // and substr then keeps the whole name.
  return std::string(path.substr(0, path.rfind('.')));
}

// The files a run's output names as written.
std::set<std::string> WrittenStems(const std::string& output) {
  std::set<std::string> stems;
  // The search resumes one byte after the last match, so an output naming several files yields a
  // stem for each line found.
  for (size_t at = output.find(kWrittenLine); at != std::string::npos; at = output.find(kWrittenLine, at + 1)) {
    const size_t from = at + kWrittenLine.size();
    // The path ends where the size in full-width brackets begins, or at the line's end.
    const size_t end = std::min(output.find("（", from), output.find('\n', from));
    // npos is the largest size_t, so min above ignores a terminator that was not found. If both
    // are absent, end stays npos and the rest of the text is taken. "备份文件：/d/a.sql（3KB）" gives
    // "a".
    stems.insert(Stem(std::string_view(output).substr(from, end == std::string::npos ? end : end - from)));
  }
  return stems;
}

// The number of characters of UTF-8 text.
size_t Characters(const std::string& text) {
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "订单库" counts as 3
  // characters although it takes 9 bytes.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Returns the first problem found, or empty text for an acceptable name. The blank check must stay
// first: front() and back() further down need a name that is not empty.
std::string DatabaseNameProblem(const std::string& name) {
  if (name.find_first_not_of(" \t") == std::string::npos) return "请填写还原到的数据库名";
  if (Characters(name) > kMaxDatabaseName) return utils::Sprintf("数据库名最长%d个字符", kMaxDatabaseName);
  if (name.find_first_of("/\\.") != std::string::npos) return "数据库名不能含有 / \\ . 字符";
  if (name.front() == '-' || name.front() == ' ' || name.back() == ' ') return "数据库名不能以 - 开头，也不能以空格开头或结尾";
  return {};
}

}  // namespace

std::string PlaceText(const std::string& place) {
  models::DestinationType kind;
  int64_t id = 0;
  // The local place does not parse as a destination, so it is recognised in this branch; other
  // text that does not parse is shown as it stands.
  if (!models::ParsePlace(place, &kind, &id)) return place == models::kLocalPlace ? "本地" : place;
  const std::string name = DestinationName(kind, id);
  // If the destination's entry is gone, its kind is still shown, followed by the raw place instead
  // of a name.
  return std::string(KindText(kind)) + "：" + (name.empty() ? place : name);
}

// Builds one row per backup and reads its restore tests as it goes. A failure while reading them
// fails the whole list, so no partial list is returned.
utils::Result<std::vector<BackupRow>> BackupRows(const models::BackupFilter& filter) {
  auto backups = mcservice::ListBackups(filter);
  if (!backups.ok()) return backups.status();
  const auto tasks = TaskNames();
  std::vector<BackupRow> rows;
  rows.reserve(backups->size());
  for (const auto& b : *backups) {
    // Values are given by position, so they must follow the order of the fields in BackupRow. The
    // empty ones are filled below: task, places and the two restore-test cells.
    BackupRow row{b.Id, b.BackupTime, "", b.Database, ByteText(b.Size), "", b.File, "", ""};
    const auto task = tasks.find(b.TaskId);
    row.task = task != tasks.end() ? task->second : utils::Sprintf("任务%d", b.TaskId);
    for (const auto& c : b.Copies) row.places += (row.places.empty() ? "" : "、") + PlaceText(c.Place);
    auto tests = RestoreTestReports({0, b.Id});
    if (!tests.ok()) return tests.status();
    // Only the first report counts for the row; a backup without reports keeps both cells empty.
    if (!tests->empty()) {
      row.restore_test = RestoreTestResultText(tests->front().Result);
      row.restore_test_report = RestoreTestReportText(tests->front());
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<BackupChoice> BackupTaskChoices() {
  std::vector<BackupChoice> out = {{"全部任务", 0, ""}};
  auto backups = mcservice::ListBackups({});
  // The entry for all tasks is already in the list, so a failed listing still leaves one choice.
  if (!backups.ok()) return out;
  std::set<int64_t> with_backups;
  for (const auto& b : *backups) with_backups.insert(b.TaskId);
  // Going through the existing tasks keeps their order and leaves out deleted ones, whose backups
  // can then be found only under 全部任务.
  for (const auto& t : AllTasks())
    if (with_backups.count(t.Id)) out.push_back({t.Name, t.Id, ""});
  return out;
}

std::vector<BackupChoice> BackupDatabaseChoices(int64_t task_id) {
  std::vector<BackupChoice> out = {{"全部数据库", task_id, ""}};
  auto backups = mcservice::ListBackups({task_id, ""});
  if (!backups.ok()) return out;
  // The set removes repeated names and also sorts them for the list.
  std::set<std::string> names;
  for (const auto& b : *backups) names.insert(b.Database);
  for (const auto& n : names) out.push_back({n, task_id, n});
  return out;
}

// Finds a run's backups by comparing file stems: the output names the files written, and the
// task's backups are kept when their file has one of those stems. Comparing stems lets an archive
// match the plain dump that the output names.
utils::Result<std::vector<models::Backup>> RunBackups(int64_t run_id) {
  auto run = LoadTaskLog(run_id);
  if (!run.ok()) return run.status().WithMessage(utils::Sprintf("执行记录%d无法读取：%s", run_id, run.message()));
  if (run->Status != models::TaskLogFinish)
    return utils::Status::Refused("只能还原成功的备份执行所做的备份");
  const std::set<std::string> written = WrittenStems(run->Result);
  // Limited to the run's own task, so an equal file name under another task is not picked up.
  auto backups = mcservice::ListBackups({run->TaskId, ""});
  if (!backups.ok()) return backups.status();
  std::vector<models::Backup> made;
  for (auto& b : *backups)
    if (written.count(Stem(b.File))) made.push_back(std::move(b));
  if (made.empty()) return utils::Status::NotFound("这次执行没有留下可还原的备份（不是备份执行，或备份已被删除）");
  return made;
}

RestoreDefaults DefaultsFor(const models::Backup& backup) {
  RestoreDefaults d;
  d.summary = utils::Sprintf("%s  %s（%s）", backup.Database, backup.BackupTime, ByteText(backup.Size));
  for (const auto& c : backup.Copies) d.copies.push_back({PlaceText(c.Place), c.Place, 0});
  const auto local = std::find_if(backup.Copies.begin(), backup.Copies.end(),
                                  [](const models::BackupCopy& c) { return c.Place == models::kLocalPlace; });
  // Prefers the local copy and otherwise takes the first. The index fits d.copies because that
  // list was filled in the order of backup.Copies.
  d.copy = local == backup.Copies.end() ? 0 : static_cast<size_t>(local - backup.Copies.begin());
  for (const auto& h : AllInstances()) {
    if (h.Databasetype != backup.Databasetype) continue;
    // Taken before the push, when size() is the position this entry is about to get: with two
    // matching instances already listed it is 2. Instances of another database type are skipped
    // and do not count.
    if (h.Id == backup.DhostId) d.instance = d.instances.size();
    d.instances.push_back({h.Name, "", h.Id});
  }
  d.database = RestoredName(backup.Database);
  d.encrypted = backup.Encrypted != 0;
  StorepathForm storage;
  // The setting is looked at only if reading succeeded; otherwise no stored password is offered.
  d.stored_password = ReadStorageSettings(&storage).ok() && storage.BHasPaw;
  return d;
}

// Reports one problem at a time, in the order copy, instance, name. The order is filled only after
// all three checks pass, so an empty message is the sign that it can be used.
RestoreCheck CheckRestoreForm(const models::Backup& backup, const RestoreForm& form) {
  RestoreCheck check;
  // The place must be one of this backup's own copies, which also catches a form where none was
  // chosen.
  const bool known_copy = std::any_of(backup.Copies.begin(), backup.Copies.end(),
                                      [&](const models::BackupCopy& c) { return c.Place == form.place; });
  if (!known_copy) {
    check.message = "请选择还原所用的备份副本";
    return check;
  }
  if (form.instance_id <= 0) {
    check.message = "请选择还原到的实例";
    return check;
  }
  if (check.message = DatabaseNameProblem(form.database); !check.message.empty()) return check;
  check.order.from = form.place;
  check.order.instance_id = form.instance_id;
  check.order.database = form.database;
  check.order.replace = form.replace;
  // An empty field counts as no password, and the flag tells the two cases apart for the receiver
  // of the order.
  check.order.password_given = !form.password.empty();
  check.order.password = form.password;
  return check;
}

std::string ReplaceQuestion(const std::string& instance, const std::string& database) {
  return utils::Sprintf("确定覆盖实例 %s 上已有的数据库 %s 吗？其中的表将被删除，换成备份中的内容。", instance, database);
}

// Only success gives ok. A cancellation without a message drops the colon, while a failure without
// one says that the engine gave no reason; a restore still running leaves the switch for the last
// line.
PageSaid RestoreEnd(const ctlchan::RestoreState& state, const std::string& database) {
  switch (state.state) {
    case ctlchan::RestoreState::Phase::kSucceeded: return {true, "还原成功：已还原到数据库 " + database};
    case ctlchan::RestoreState::Phase::kCancelled:
      return {false, "还原已取消" + (state.message.empty() ? std::string() : "：" + state.message)};
    case ctlchan::RestoreState::Phase::kFailed:
      return {false, "还原失败：" + (state.message.empty() ? std::string("引擎未说明原因") : state.message)};
    case ctlchan::RestoreState::Phase::kRunning: break;
  }
  return {false, "还原仍在进行"};
}

}  // namespace mcservice
