// kelvarctl task: the tasks, their schedules and what they run; changes told to the engine, runs
// started and stopped through it.
#include <limits>
#include <ostream>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>

#include "internal/base/utils/format.h"
#include "internal/base/utils/utils.h"
#include "internal/clients/ctlchan/client.h"
#include "internal/operations/mcservice/links.h"
#include "internal/operations/mcservice/restoretests.h"
#include "internal/operations/mcservice/retention.h"
#include "internal/operations/mcservice/taskchecks.h"
#include "internal/operations/mcservice/tasks.h"
#include "internal/store/bakdata.h"
#include "kelvarctl/command.h"
#include "kelvarctl/schedule.h"

namespace kelvarctl {
namespace {

// These codes match the first two of kProtocols on purpose of use: TaskStore compares a type with
// a protocol directly and copies one into the other. Keep the two tables aligned.
const Codes kTaskTypes = {{"backup", 1}, {"sql", 2}};
const Codes kProtocols = {{"backup", 1}, {"sql", 2}, {"http", 3}, {"remote", 4}};
const Codes kHttpMethods = {{"get", 1}, {"post", 2}};
// The editor's notification choices are sent one above the stored value.
const Codes kNotify = {{"none", 1}, {"failure", 2}, {"always", 3}, {"keyword", 4}};
// Also one above the stored value, like kNotify, so both need the + 1 wherever a stored task is
// turned into a name or a form.
const Codes kNotifyTypes = {{"none", 1}, {"mail", 2}, {"slack", 3}, {"webhook", 4}};

// Empty for a disabled task, for a child task, which has no schedule of its own, and for an
// expression that is refused or has no further run.
std::string NextRun(const models::Task& t) {
  if (t.Status != models::Enabled || t.Level != models::TaskLevelParent) return "";
  const auto next = NextRunTexts(t.Spec, std::chrono::system_clock::now(), 1);
  return next.empty() ? "" : next[0];
}

// One task as shown by both list and show. Keys that make sense for some kinds of task only are
// left out elsewhere, so a reader must be ready for them to be missing.
Json TaskJson(const models::Task& t) {
  Json j;
  j["id"] = t.Id;
  j["name"] = t.Name;
  j["status"] = t.Status == models::Enabled ? "enabled" : "disabled";
  j["level"] = t.Level == models::TaskLevelParent ? "main" : "child";
  j["schedule"] = t.Spec;
  j["date_type"] = t.DateType;
  j["next_run"] = NextRun(t);
  j["type"] = NameOf(kTaskTypes, t.TaskType);
  j["protocol"] = NameOf(kProtocols, t.Protocol);
  j["instance"] = t.DhostId;
  // Command holds the URL of an http task and the command line of a remote one, so the protocol
  // decides under which key it appears.
  if (t.Protocol == models::TaskHTTP) {
    j["url"] = t.Command;
    j["method"] = NameOf(kHttpMethods, t.HttpMethod == models::TaskHTTPMethodGet ? 1 : 2);
  }
  if (t.Protocol == models::TaskRPC) j["command"] = t.Command;
  // A remote task shows its nodes even when it has none, as an empty array. Other kinds show the
  // key just when nodes are stored.
  if (t.Protocol == models::TaskRPC || !t.Hosts.empty()) {
    Json nodes = Json::array();
    for (const auto& h : t.Hosts) nodes.push_back(h.HostId);
    j["nodes"] = nodes;
  }
  models::BackupSelection sel;
  // A selection that cannot be decoded leaves out both database keys, and the rest of the task is
  // still shown.
  if (!t.BakData.empty() && models::DecodeBakData(&sel, t.BakData).ok()) {
    j["databases"] = NameOf(kSelections, sel.DBType);
    j["database_names"] = sel.DBnames;
  }
  j["retries"] = t.RetryTimes;
  j["retry_interval"] = t.RetryInterval;
  j["timeout"] = t.Timeout;
  j["parallel"] = t.Multi == 1;
  // The store counts from 0 and the table from 1: a stored 0 becomes 1, which is "none".
  j["notify"] = NameOf(kNotify, t.NotifyStatus + 1);
  j["notify_type"] = NameOf(kNotifyTypes, t.NotifyType + 1);
  j["receivers"] = t.NotifyReceiverId;
  j["keyword"] = t.NotifyKeyword;
  j["tag"] = t.Tag;
  j["remark"] = t.Remark;
  j["created"] = t.Created;
  if (!t.SqlText.empty()) j["sql"] = t.SqlText;
  return j;
}


// Goes through all tasks and returns a copy, so changing the result does not touch the store.
utils::Result<models::Task> FindTask(int64_t id) {
  for (auto& t : mcservice::AllTasks())
    if (t.Id == id) return t;
  return utils::Status::Error(utils::Sprintf("task %d does not exist", id));
}

// The editor's form of a stored task, the base on which an edit lays its options. NodeIds is not
// filled in, so after an edit it is set just when --node was given.
mcservice::TaskForm FormOf(const models::Task& t) {
  mcservice::TaskForm f;
  f.Id = t.Id;
  f.Name = t.Name;
  f.Level = t.Level;
  f.Spec = t.Spec;
  f.Protocol = t.Protocol;
  f.Command = t.Command;
  f.HttpMethod = t.HttpMethod;
  f.Timeout = t.Timeout;
  f.Multi = t.Multi;
  f.RetryTimes = t.RetryTimes;
  f.RetryInterval = t.RetryInterval;
  // The form uses the editor's numbering, one above the stored value; without this, saving an edit
  // would shift both notification settings.
  f.NotifyStatus = t.NotifyStatus + 1;
  f.NotifyType = t.NotifyType + 1;
  f.NotifyReceiverId = t.NotifyReceiverId;
  f.NotifyKeyword = t.NotifyKeyword;
  f.Tag = t.Tag;
  f.Remark = t.Remark;
  f.DhostId = t.DhostId;
  f.TaskType = t.TaskType;
  f.DateType = t.DateType;
  if (!t.BakData.empty()) (void)models::DecodeBakData(&f.BakData, t.BakData);
  f.SqlText = t.SqlText;
  return f;
}

// The schedule options; none given leaves the form's schedule as it is.
utils::Status ApplySchedule(const Parsed& p, mcservice::TaskForm* f) {
  // Pairs each option with its builder. The count and the loop below both run over this list, so a
  // new kind of schedule needs a single entry here, plus its name in the messages and in TaskAdd's
  // check.
  const std::vector<std::pair<const char*, utils::Result<Schedule> (*)(const std::string&)>> kinds = {
      {"every", EverySchedule}, {"daily", DailySchedule}, {"weekly", WeeklySchedule}, {"monthly", MonthlySchedule}};
  int given = p.Has("cron") ? 1 : 0;
  for (const auto& k : kinds) given += p.Has(k.first) ? 1 : 0;
  // Refusing two schedules here means that the loop below applies at most one, and the result does
  // not depend on the order of the list.
  if (given > 1) return utils::Status::Error("give one schedule: --cron, --every, --daily, --weekly or --monthly");
  if (p.Has("cron")) {
    if (auto st = CheckCronFields(p.Get("cron")); !st.ok()) return st;
    f->Spec = p.Get("cron");
    // Kind 0 marks an expression taken as given. An edit from --daily to --cron must clear the old
    // kind, or it would no longer fit the new expression.
    f->DateType = 0;
  }
  for (const auto& [name, build] : kinds) {
    if (!p.Has(name)) continue;
    auto s = build(p.Get(name));
    // Returns before the form is changed, so a refused text leaves the old schedule in place.
    if (!s.ok()) return s.status();
    f->Spec = s->Spec;
    f->DateType = s->DateType;
  }
  return utils::Status::Ok();
}

// Each option replaces the whole selection. An edit to --databases therefore drops the earlier
// names instead of adding to them, and switching to --all-databases clears the list.
utils::Status ApplyDatabases(const Parsed& p, mcservice::TaskForm* f) {
  const int given = (p.Has("all-databases") ? 1 : 0) + (p.Has("user-databases") ? 1 : 0) + (p.Has("databases") ? 1 : 0);
  if (given > 1) return utils::Status::Error("give one of --all-databases, --user-databases and --databases");
  if (p.Has("all-databases")) f->BakData = {{}, models::BakAllDatabases, {}};
  if (p.Has("user-databases")) f->BakData = {{}, models::BakUserDatabases, {}};
  if (p.Has("databases")) {
    f->BakData = {{}, models::BakListedDatabases, {}};
    // Blank pieces are skipped, so "a, b," gives the two names a and b.
    for (const auto& name : utils::Split(p.Get("databases"), ','))
      if (!utils::TrimSpace(name).empty()) f->BakData.DBnames.emplace_back(utils::TrimSpace(name));
  }
  return utils::Status::Ok();
}

// What an HTTP or remote task runs: the URL and method, or the command and nodes.
utils::Status ApplyRequest(const Parsed& p, mcservice::TaskForm* f) {
  // Reads the protocol from the form, so TaskStore must settle it before calling this. On an edit,
  // --url then works without repeating --protocol http.
  const bool http = f->Protocol == models::TaskHTTP;
  const bool remote = f->Protocol == models::TaskRPC;
  if ((p.Has("url") || p.Has("method")) && !http) return utils::Status::Error("--url and --method are for http tasks");
  if ((p.Has("command") || p.Has("node")) && !remote)
    return utils::Status::Error("--command and --node are for remote tasks");
  if (p.Has("url")) {
    const std::string url(utils::TrimSpace(p.Get("url")));
    // The prefix test is case-sensitive and runs on the trimmed text, which is also what gets
    // stored.
    if (!url.starts_with("http://") && !url.starts_with("https://"))
      return utils::Status::Error("--url takes an http:// or https:// address, not \"" + url + "\"");
    f->Command = url;
  }
  if (p.Has("method")) {
    auto method = CodeOf(kHttpMethods, "method", p.Get("method"));
    if (!method.ok()) return method.status();
    f->HttpMethod = *method;
  }
  if (p.Has("command")) f->Command = p.Get("command");
  if (p.Has("node")) {
    // IDs are collected in a local list and moved into the form after the last one has parsed, so
    // an error halfway does not leave a partial list behind.
    std::vector<int64_t> nodes;
    for (const auto& piece : utils::Split(p.Get("node"), ',')) {
      auto id = ParseInt(std::string(utils::TrimSpace(piece)), "node ID", 1, std::numeric_limits<int64_t>::max());
      if (!id.ok()) return id.status();
      nodes.push_back(*id);
    }
    f->NodeIds = std::move(nodes);
  }
  // These checks look at the finished form, not at the options. An edit that changes only the name
  // passes with the stored URL or command, while a new task has nothing stored and must give one.
  if (http && utils::TrimSpace(f->Command).empty()) return utils::Status::Error("an http task needs --url");
  if (remote && utils::TrimSpace(f->Command).empty()) return utils::Status::Error("a remote task needs --command");
  // Limited to new tasks, marked by ID 0, because FormOf does not carry the stored nodes over and
  // an edit would otherwise have to repeat --node.
  if (remote && f->Id == 0 && !f->NodeIds) return utils::Status::Error("a remote task needs --node ID,...");
  return utils::Status::Ok();
}

// "task N saved" and, for a main task, when it runs next: a schedule that means something else than
// intended shows at once.
int TaskSaved(Ctx& ctx, int64_t id) {
  // Reads the task back, so the runs shown come from what was stored. A child task, or one that
  // can no longer be found, gets the plain message instead.
  auto t = FindTask(id);
  if (!t.ok() || t->Level != models::TaskLevelParent) return Saved(ctx, "task", id);
  const std::vector<std::string> next =
      t->Status == models::Enabled ? NextRunTexts(t->Spec, std::chrono::system_clock::now(), 3) : std::vector<std::string>{};
  if (ctx.globals.json) {
    // In JSON a disabled task has an empty next_runs array; the text output gives the reason in
    // words.
    ctx.Print(Json{{"id", id}, {"next_runs", next}});
    return kExitOk;
  }
  ctx.out << "task " << id << " saved\n";
  if (t->Status != models::Enabled) ctx.out << "next runs: none, the task is disabled\n";
  else {
    std::string list;
    for (const auto& n : next) list += (list.empty() ? "" : ", ") + n;
    ctx.out << "next runs: " << (list.empty() ? "none" : list) << "\n";
  }
  return kExitOk;
}

// keep: the task's own retention to store with it (an edit's --keep); none leaves it as stored.
int TaskStore(Ctx& ctx, const Parsed& p, mcservice::TaskForm f,
              const std::optional<std::optional<models::RetentionPolicy>>& keep = std::nullopt) {
  // The common path of add and edit: options are laid over the form, the form is saved and the
  // outcome reported. The current form values serve as fallbacks, so an option not given changes
  // nothing.
  if (p.Has("name")) f.Name = std::string(utils::TrimSpace(p.Get("name")));
  KELVARCTL_TRY(type, CodeOpt(p, "type", kTaskTypes, f.TaskType));
  KELVARCTL_TRY(protocol, CodeOpt(p, "protocol", kProtocols, f.Protocol));
  // Both may be given if they agree, as in --type sql --protocol sql. With --type sql --protocol
  // http the codes are 2 and 3, and the call is refused.
  if (p.Has("type") && p.Has("protocol") && *type != *protocol)
    return ctx.Usage("--type " + p.Get("type") + " and --protocol " + p.Get("protocol") + " disagree");
  if (p.Has("protocol")) {
    // Only backup and script tasks have an execution type in the editor.
    f.Protocol = *protocol;
    // Sets both fields together. --protocol sql gives type sql, while --protocol http gives no
    // execution type.
    f.TaskType = *protocol == models::TaskDataBase || *protocol == models::TaskDoSql ? *protocol : models::TaskExeNone;
  } else if (f.Id == 0 || p.Has("type")) {
    // The editor's execution type decides the handler; other kinds of task keep theirs.
    f.TaskType = *type;
    f.Protocol = f.TaskType;
  }
  // Has to come after the protocol is settled, since it decides which request options are allowed
  // and required.
  if (auto st = ApplyRequest(p, &f); !st.ok()) return ctx.Usage(st.message());
  // The fallback may be 0 on a new task, below the minimum of 1 for a given value; the range
  // concerns what the user types.
  KELVARCTL_TRY(instance, p.Int("instance", f.DhostId, 1, std::numeric_limits<int64_t>::max()));
  f.DhostId = *instance;
  // The option works in one direction: without it the level stays as it is, and an edit cannot
  // make a child a main task.
  if (p.Has("child")) f.Level = models::TaskLevelChild;
  if (auto st = ApplySchedule(p, &f); !st.ok()) return ctx.Usage(st.message());
  if (auto st = ApplyDatabases(p, &f); !st.ok()) return ctx.Usage(st.message());
  if (p.Has("sql") && p.Has("sql-file")) return ctx.Usage("give either --sql or --sql-file");
  if (p.Has("sql")) f.SqlText = p.Get("sql");
  if (p.Has("sql-file")) {
    // Binary mode keeps the script's bytes and line ends as they are in the file on every
    // platform.
    std::ifstream file(p.Get("sql-file"), std::ios::binary);
    if (!file) return ctx.Usage("cannot read --sql-file " + p.Get("sql-file"));
    f.SqlText.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  // Out-of-range retries and intervals go to the operation set, whose messages are the ones shown.
  KELVARCTL_TRY(retries, p.Int("retries", f.RetryTimes, -100000, 100000));
  KELVARCTL_TRY(interval, p.Int("retry-interval", f.RetryInterval, -100000, 100000));
  KELVARCTL_TRY(timeout, p.Int("timeout", f.Timeout, 0, 86400));
  // The fallbacks are already in the form's numbering, from FormOf or from TaskAdd's defaults, so
  // the values are not shifted again.
  KELVARCTL_TRY(notify, CodeOpt(p, "notify", kNotify, f.NotifyStatus));
  KELVARCTL_TRY(notify_type, CodeOpt(p, "notify-type", kNotifyTypes, f.NotifyType));
  f.RetryTimes = static_cast<int>(*retries);
  f.RetryInterval = static_cast<int>(*interval);
  f.Timeout = static_cast<int>(*timeout);
  f.NotifyStatus = *notify;
  f.NotifyType = *notify_type;
  if (p.Has("parallel")) f.Multi = 1;
  // Comes second, so it wins if both options are given.
  if (p.Has("no-parallel")) f.Multi = 0;
  if (p.Has("receivers")) f.NotifyReceiverId = p.Get("receivers");
  if (p.Has("keyword")) f.NotifyKeyword = p.Get("keyword");
  if (p.Has("tag")) f.Tag = p.Get("tag");
  if (p.Has("remark")) f.Remark = p.Get("remark");
  mcservice::TaskSave save;
  // Any one of the three options is enough to load the plan, change it and store it. Without them
  // set_restore_test is not set here.
  if (p.Has("restore-test") || p.Has("restore-test-instance") || p.Has("restore-test-scratch")) {
    // An edit starts from the stored plan, so --restore-test-instance alone keeps its timing and
    // name pattern. A new task has no ID to look up and starts from an empty plan.
    auto plan = f.Id > 0 ? mcservice::TaskRestoreTest(f.Id) : utils::Result<models::RestoreTestPlan>(models::RestoreTestPlan{});
    if (!plan.ok()) return ctx.Fail(plan.message());
    if (p.Has("restore-test")) {
      auto parsed = mcservice::ParseRestoreTestSpec(p.Get("restore-test"));
      if (!parsed.ok()) return ctx.Usage("--restore-test: " + parsed.message());
      // Copies the timing fields alone; the target instance and the name pattern belong to the
      // other two options and must survive.
      plan->Kind = parsed->Kind;
      plan->Day = parsed->Day;
      plan->Time = parsed->Time;
    }
    // 0: the task's own instance.
    KELVARCTL_TRY(target, p.Int("restore-test-instance", plan->InstanceId, 0, std::numeric_limits<int64_t>::max()));
    plan->InstanceId = *target;
    if (p.Has("restore-test-scratch")) plan->ScratchPattern = p.Get("restore-test-scratch");
    save.set_restore_test = true;
    save.restore_test = *plan;
  }
  // The form is moved away here, so everything that reads f, such as the f.Id test above, has to
  // come earlier.
  save.form = std::move(f);
  // Two levels of optional: the outer one says whether --keep was given, the inner one whether the
  // task gets its own policy or follows the global one.
  if (keep) {
    save.set_retention = true;
    save.retention = *keep;
  }
  // SaveTask reports changes through the callback, which passes them on to the engine, so this
  // function does not notify it again.
  const auto saved =
      mcservice::SaveTask(save, [&ctx](mcservice::TaskChange change, int64_t id) { ctx.TellEngine(change, id); });
  // The shared message does not know the option names, so they are added for this one refusal.
  if (saved.refused && *saved.refused == mcservice::kNoDatabaseChosen)
    return ctx.Usage(*saved.refused + " (give --all-databases, --user-databases or --databases NAME,...)");
  // A refusal concerns what the user gave and counts as a usage error; a failed save is reported
  // as a failure.
  if (saved.refused) return ctx.Usage(*saved.refused);
  if (!saved.failed.ok()) return ctx.Fail(saved.failed.message());
  // Names that the instance does not list are only warned about; the task is already saved at this
  // point.
  if (saved.unlisted_databases) ctx.Warn(*saved.unlisted_databases);
  if (const int rc = TaskSaved(ctx, saved.id); rc != kExitOk) return rc;
  // Retention and restore test have their own results. The task itself is stored by now, so the
  // saved message is printed first and a failure here still ends with a failing status.
  if (!saved.retention.ok()) return ctx.Fail(saved.retention.message());
  if (!saved.restore_test.ok()) return ctx.Fail("the restore test was not stored: " + saved.restore_test.message());
  return kExitOk;
}

int TaskAdd(Ctx& ctx, const Parsed& p) {
  // The editor's fixed defaults for what it does not ask.
  mcservice::TaskForm f;
  // Backup is the type unless --type or --protocol says otherwise. The two notification values are
  // in the form's numbering, where 1 means none.
  f.TaskType = models::TaskExeBackup;
  f.Multi = 0;
  f.RetryTimes = 1;
  f.RetryInterval = 1000;
  f.NotifyStatus = 1;
  f.NotifyType = 1;
  // Looks just at whether a schedule was given; its content, and a second one beside it, are
  // checked in ApplySchedule. An edit has no such test because it keeps the stored schedule.
  if (!p.Has("child") && !p.Has("cron") && !p.Has("every") && !p.Has("daily") && !p.Has("weekly") && !p.Has("monthly"))
    return ctx.Usage("a main task needs a schedule: --cron, --every, --daily, --weekly or --monthly");
  return TaskStore(ctx, p, f);
}

int TaskEdit(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "task ID"));
  // Loads the whole task first, since the save takes a complete form and not a list of changes.
  auto t = FindTask(*id);
  if (!t.ok()) return ctx.Fail(t.message());
  std::optional<std::optional<models::RetentionPolicy>> keep;
  if (p.Has("keep")) {
    auto parsed = mcservice::ParseKeep(p.Get("keep"));
    if (!parsed.ok()) return ctx.Usage("--keep: " + parsed.message());
    // Fills the outer optional even when the parsed value is empty. That is how a return to the
    // global policy is told apart from an edit without --keep, which leaves the retention alone.
    keep = *parsed;
  }
  return TaskStore(ctx, p, FormOf(*t), keep);
}

int TaskList(Ctx& ctx, const Parsed&) {
  Json list = Json::array();
  for (const auto& t : mcservice::AllTasks()) list.push_back(TaskJson(t));
  // Prints the columns named here from the full objects built above; a new column must use one of
  // TaskJson's keys.
  Listing(ctx, list, {"id", "name", "status", "level", "schedule", "next_run", "protocol", "type", "instance"});
  return kExitOk;
}

int TaskShow(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "task ID"));
  auto t = FindTask(*id);
  if (!t.ok()) return ctx.Fail(t.message());
  // Starts from the same object as the list and adds what takes further lookups: the links and the
  // restore test.
  Json j = TaskJson(*t);
  Json links = Json::array();
  for (const auto& l : mcservice::TaskLinks(*id))
    links.push_back(Json{{"id", l.Id}, {"kind", NameOf(kLinkKinds, l.Type)}, {"destination", l.DestinationId}});
  j["links"] = links;
  auto test = mcservice::TaskRestoreTest(*id);
  if (!test.ok()) return ctx.Fail(test.message());
  j["restore_test"] = mcservice::RestoreTestSpecText(*test);
  // With the test off, its instance and pattern have no effect and are left out.
  if (test->Kind != models::RestoreTestOff) {
    j["restore_test_instance"] = test->InstanceId;  // 0: the task's own
    j["restore_test_scratch"] = test->ScratchPattern;
  }
  Show(ctx, j);
  return kExitOk;
}

// Delete, enable and disable: the store first, then the engine, as the task panel does.
int TaskChange(Ctx& ctx, const Parsed& p, utils::Status (*op)(int64_t),
               mcservice::TaskChange change, const char* done) {
  KELVARCTL_TRY(id, IdArg(p, 0, "task ID"));
  // The lookup comes before the operation, so an unknown ID fails with a clear message and neither
  // the store nor the engine is touched.
  if (auto t = FindTask(*id); !t.ok()) return ctx.Fail(t.message());
  if (auto st = op(*id); !st.ok()) return ctx.Fail(st.message());
  // Reached only after the store has accepted the change, so the engine is not told of one that
  // did not happen.
  ctx.TellEngine(change, *id);
  return Done(ctx, "task", *id, done);
}
int TaskDelete(Ctx& ctx, const Parsed& p) {
  return TaskChange(ctx, p, mcservice::DeleteTask, mcservice::TaskChange::kDeleted, "deleted");
}
int TaskEnable(Ctx& ctx, const Parsed& p) {
  return TaskChange(ctx, p, mcservice::EnableTask, mcservice::TaskChange::kEnabled, "enabled");
}
int TaskDisable(Ctx& ctx, const Parsed& p) {
  return TaskChange(ctx, p, mcservice::DisableTask, mcservice::TaskChange::kDisabled, "disabled");
}

int TaskRun(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "task ID"));
  // Goes straight to the engine without a lookup in the store, unlike delete, enable and disable.
  auto started = mcservice::RunTaskNow(ctx.EngineAddress(), *id);
  if (!started.ok()) return ctx.Fail("kelvarctl: " + started.message());
  // A run that was waiting for its next attempt is woken instead of a second one being started,
  // and the user is told which of the two happened.
  if (*started == ctlchan::kRetryWoken) return Done(ctx, "task", *id, "was waiting to retry and retries now (see kelvarctl log list)");
  return Done(ctx, "task", *id, "started (see kelvarctl log list)");
}

int TaskCancel(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "task ID"));
  // Changes nothing about the task itself: it stays enabled and its schedule goes on. Disabling is
  // a separate command.
  auto cancelled = mcservice::CancelTaskRuns(ctx.EngineAddress(), *id);
  if (!cancelled.ok()) return ctx.Fail("kelvarctl: " + cancelled.message());
  return Done(ctx, "task", *id, "cancelled (its run is recorded as 已取消)");
}


// Used as it is by add and as the base of edit's list. The defaults named in the texts are
// TaskAdd's, so change both together; on an edit, an option not given keeps the stored value.
const std::vector<OptionSpec> kTaskOptions = {
    {"name", "NAME", "task name (unique among enabled tasks; also a folder name of the backups)"},
    {"type", "TYPE", "backup (back up databases, the default) or sql (run an SQL script)"},
    {"protocol", "KIND", "backup|sql|http|remote: what the task runs (default backup)"},
    {"instance", "ID", "the instance a backup or sql task works on (kelvarctl instance list)"},
    {"url", "URL", "the http:// or https:// address an http task calls"},
    {"method", "get|post", "an http task's request: get (default) or post (the URL's query part as the form)"},
    {"command", "TEXT", "the command a remote task runs on each of its nodes"},
    {"node", "ID,...", "the nodes a remote task runs on, replacing its nodes (kelvarctl node list)"},
    {"cron", "EXPR", "schedule as a cron expression with seconds: \"S M H DOM MON DOW\""},
    {"every", "N{m|h|d}[@HH:MM]", "every N minutes, hours or days (days at HH:MM, default 00:00)"},
    {"daily", "HH:MM", "every day at HH:MM"},
    {"weekly", "DAYS[@HH:MM]", "on mon,tue,wed,thu,fri,sat,sun at HH:MM (default midnight)"},
    {"monthly", "DAYS[@HH:MM]", "on days 1-31 (L: the last) of every month at HH:MM (default 00:00)"},
    {"all-databases", nullptr, "back up every database of the instance"},
    {"user-databases", nullptr, "back up every database but the system ones"},
    {"databases", "NAME,...", "back up these databases"},
    {"sql", "TEXT", "the SQL script of an sql task"},
    {"sql-file", "FILE", "read the SQL script from FILE"},
    {"retries", "N", "retries after a failed run, 0-10 (default 1)"},
    {"retry-interval", "SECONDS", "pause between attempts, 0-3600 (default 1000; 0: attempt x 60)"},
    {"timeout", "SECONDS", "run time limit (0: one day)"},
    {"parallel", nullptr, "runs may overlap (default: a firing during a run is skipped)"},
    {"no-parallel", nullptr, "one run at a time"},
    {"notify", "WHEN", "none|failure|always|keyword (default none)"},
    {"notify-type", "CHANNEL", "none|mail|slack|webhook"},
    {"receivers", "ID,...", "mail receiver or Slack channel ids"},
    {"keyword", "TEXT", "the keyword of --notify keyword"},
    {"child", nullptr, "a child task: runs only as a dependency, has no schedule"},
    {"restore-test", "WHEN", "test its backups by restoring them: off, after (every successful backup), weekly:mon@04:00 or monthly:1@04:00"},
    {"restore-test-instance", "ID", "the instance the restore test restores into (default 0: the task's own)"},
    {"restore-test-scratch", "PATTERN", "the scratch database's name, <database> the backup's (default <database>_verify)"},
    {"tag", "TEXT", "free label"},
    {"remark", "TEXT", "free remark"},
};

// Copies the add options and appends --keep, which add does not offer. The copy relies on
// kTaskOptions standing earlier in the same file, as such constants are initialised in order of
// definition.
const std::vector<OptionSpec> kTaskEditOptions = [] {
  std::vector<OptionSpec> o = kTaskOptions;
  o.push_back({"keep", "POLICY", "retention of its backups: global, off, or last=N,days=D,gfs=DAYS/WEEKS/MONTHS"});
  return o;
}();

}  // namespace

// Handlers that read an ID take it as the first argument through IdArg, so their rows name ID as
// the argument. Run and cancel need a running engine; the other changes are made in the store and
// the engine is told afterwards.
const std::vector<Command>& TaskCommands() {
  static const std::vector<Command> kCommands = {
      {"task", "list", "", "list the tasks", {}, TaskList},
      {"task", "show", "ID", "show one task with its destination links and restore test", {}, TaskShow},
      {"task", "add", "", "add a task, enabled, and tell the engine", kTaskOptions, TaskAdd},
      {"task", "edit", "ID", "change the options given and tell the engine", kTaskEditOptions, TaskEdit},
      {"task", "delete", "ID", "delete a task and tell the engine", {}, TaskDelete},
      {"task", "enable", "ID", "enable a task and tell the engine", {}, TaskEnable},
      {"task", "disable", "ID", "disable a task and tell the engine", {}, TaskDisable},
      {"task", "run", "ID", "make the engine run the task now, or retry now a run waiting to retry (needs the engine)", {}, TaskRun},
      {"task", "cancel", "ID", "make the engine stop the task's run under way: no retry, recorded as 已取消 (needs the engine)", {}, TaskCancel},
  };
  return kCommands;
}

}  // namespace kelvarctl
