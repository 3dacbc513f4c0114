// kelvarctl restore-test: the reports of the restore tests, newest first.
#include <limits>
#include <ostream>

#include "internal/operations/mcservice/restoretests.h"
#include "kelvarctl/command.h"

namespace kelvarctl {

Json RestoreTestJson(const models::RestoreTest& test) {
  Json tables = Json::array();
  for (const auto& t : test.Tables) {
    tables.push_back(Json{{"name", t.TableName},
                          {"rows_expected", t.Expected},
                          {"rows_found", t.Found},
                          {"check", t.CheckResult}});
  }
  return Json{{"id", test.Id},
              {"task_id", test.TaskId},
              {"backup_id", test.BackupId},
              {"run_id", test.RunId},
              {"time", test.StartTime},
              {"database", test.Database},
              {"copy", test.Place},
              {"instance_id", test.InstanceId},
              {"scratch", test.Scratch},
              {"seconds", test.Seconds},
              {"result", test.Result == models::RestoreTestPassed   ? "passed"
                         : test.Result == models::RestoreTestFailed ? "failed"
                                                                    : "running"},
              {"message", test.Message},
              {"tables", tables}};
}

namespace {

int RestoreTestList(Ctx& ctx, const Parsed& p) {
  models::RestoreTestFilter filter;
  if (p.Has("task")) {
    KELVARCTL_TRY(task, ParseInt(p.Get("task"), "--task", 1, std::numeric_limits<int64_t>::max()));
    filter.task_id = *task;
  }
  auto reports = mcservice::RestoreTestReports(filter);
  if (!reports.ok()) return ctx.Fail(reports.message());
  if (ctx.globals.json) {
    Json list = Json::array();
    for (const auto& t : *reports) list.push_back(RestoreTestJson(t));
    ctx.Print(list);
    return kExitOk;
  }
  for (const auto& t : *reports) ctx.out << mcservice::RestoreTestReportText(t);
  return kExitOk;
}

const std::vector<OptionSpec> kRestoreTestListOptions = {
    {"task", "ID", "only the tests of task ID"},
};

}  // namespace

const std::vector<Command>& RestoreTestCommands() {
  static const std::vector<Command> kCommands = {
      {"restore-test", "list", "", "list the restore tests with their tables, newest first", kRestoreTestListOptions,
       RestoreTestList},
  };
  return kCommands;
}

}  // namespace kelvarctl
